// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include <cstdio>

#include "daemon/terminal.h"
#include "daemon/terminal_echo.h"

namespace orvanta {

struct EchoOff::Saved {
    HANDLE input;
    DWORD mode;
};

bool input_is_terminal() {
    return _isatty(_fileno(stdin)) != 0;
}

EchoOff::EchoOff() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a file or a pipe; _saved then stays null and the destructor changes
    // nothing.
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
    _saved.reset(new Saved{input, mode});
    // Clears the echo bit alone; the other input modes, such as line input, stay as they were.
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

EchoOff::~EchoOff() {
    if (_saved == nullptr) return;
    SetConsoleMode(_saved->input, _saved->mode);
}

}  // namespace orvanta
