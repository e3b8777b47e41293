// The commands of orvanta-syncd, each from its parsed command line to the process's exit status.
#pragma once

#include <filesystem>

#include "daemon/command_line.h"
#include "daemon/service_host.h"

namespace orvanta {

// The state folder the command line names, else the default one.
std::filesystem::path chosen_state_dir(const CommandLine& line);

// add, list, pause, resume, remove, install, uninstall. Needs the QCoreApplication.
int run_command(const CommandLine& line);

// run: the service until it is told to stop. Needs the QCoreApplication, whose event loop it
// runs.
int run_service(const std::filesystem::path& state_dir, const LogLine& log, const ReadyCall& ready);

}  // namespace orvanta
