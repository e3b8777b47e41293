// orvanta-syncd [--state-dir DIR] COMMAND …: what the user asked for, read from the arguments
// without side effects.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

enum class Command { add, list, pause, resume, remove, run, install, uninstall, help };

struct CommandLine {
    Command command = Command::help;
    std::optional<std::string> state_dir;
    // add: --user NAME, or --google.
    std::optional<std::string> user;
    bool google = false;
    // add: the fqdns to save (may be empty); pause, resume, remove: exactly one.
    std::vector<std::string> fqdns;
    // Non-empty when the arguments cannot be used: the Spanish reason.
    std::string error;
};

// `args` without the program's name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help, in Spanish; `windows` adds install and uninstall.
std::string usage_text(bool windows);

}  // namespace orvanta
