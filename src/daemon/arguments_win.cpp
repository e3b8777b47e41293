// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "base/win_text.h"
#include "daemon/arguments.h"

namespace orvanta {

// main's argv is in the ANSI code page, which cannot hold every name; the wide command line can.
std::vector<std::string> utf8_arguments(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(win::to_utf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    return arguments;
}

}  // namespace orvanta
