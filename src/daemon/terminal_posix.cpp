/*
 * Checks for a terminal and switches its echo through termios; the constructor copies the mode
 * before changing it, and the destructor puts that copy back.
 */
#include <termios.h>
#include <unistd.h>

#include "daemon/terminal.h"
#include "daemon/terminal_echo.h"

namespace orvanta {

struct EchoOff::Saved {
    termios mode;
};

bool input_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

EchoOff::EchoOff() {
    termios mode{};
    // Without a terminal this fails, and _saved stays null, which tells the destructor to do
    // nothing.
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
    _saved.reset(new Saved{mode});
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
}

EchoOff::~EchoOff() {
    if (_saved == nullptr) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &_saved->mode);
}

}  // namespace orvanta
