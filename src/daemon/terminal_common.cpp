// What reading a line means on every system; echo control is terminal_posix.cpp's and
// terminal_win.cpp's.
#include <cstdio>
#include <iostream>

#include "daemon/terminal.h"
#include "daemon/terminal_echo.h"

namespace orvanta {

namespace {

std::optional<std::string> read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        if (line.empty()) return std::nullopt;
    }
    // A file written on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> read_secret_line(const std::string& prompt) {
    if (!input_is_terminal()) return read_line();
    std::optional<std::string> line;
    {
        // Echo goes off before the prompt shows: a password typed (or pasted) as soon as the
        // prompt appears must neither show nor be thrown away by the switch.
        const EchoOff quiet;
        std::cerr << prompt << std::flush;
        line = read_line();
    }
    // The Enter that ended the line was not echoed either.
    std::cerr << '\n' << std::flush;
    return line;
}

std::optional<std::string> read_answer_line(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    return read_line();
}

}  // namespace orvanta
