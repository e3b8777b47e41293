// Letting the running copy take the keyboard focus when a later start asks for its window.
// Windows gives the foreground only to a process the user just worked with, such as the one they
// just started; that process can pass the right on (foreground_win.cpp). Elsewhere the window
// manager decides, and this does nothing (foreground_none.cpp).
#pragma once

#include <cstdint>

namespace orvanta {

// Lets the process `pid` bring its window to the foreground once. False when the system refused
// (this process had no such right to give) or has no such rule.
bool allow_foreground(std::int64_t pid);

}  // namespace orvanta
