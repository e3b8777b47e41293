// Win32 only, no Qt.
#include <windows.h>

#include "app/foreground.h"

namespace orvanta {

bool allow_foreground(std::int64_t pid) {
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) return false;
    return AllowSetForegroundWindow(static_cast<DWORD>(pid)) != FALSE;
}

}  // namespace orvanta
