// Reading from the person at the terminal, or from standard input when there is none (a script,
// `echo … | orvanta-syncd add`).
#pragma once

#include <optional>
#include <string>

namespace orvanta {

// Whether standard input is a terminal someone types at.
bool input_is_terminal();

// On a terminal: shows `prompt` on standard error and reads one line without echoing it.
// Otherwise: the first line of standard input, without its line end. Everything else on the
// line, spaces included, is kept. Nothing at the end of the input gives nullopt.
std::optional<std::string> read_secret_line(const std::string& prompt);

// One line typed at the terminal after `prompt` (shown on standard error), echoed as usual.
std::optional<std::string> read_answer_line(const std::string& prompt);

}  // namespace orvanta
