// Starts one test program under Wine with a private application-data directory. Wine sets APPDATA
// from its own user profile whatever the Linux environment says, and it drops every QT_* variable
// on the way in, so both come in under other names and are put in place here, in the Windows
// environment that the test inherits:
//   ORVANTA_TEST_APPDATA=dir          → APPDATA and LOCALAPPDATA
//   ORVANTA_TEST_SET_<NAME>=value     → <NAME>=value
//   wine_test_launcher.exe <program.exe> [arguments…]   exit code: the program's
#include <windows.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// The command line after its first argument, quoted or not, as CreateProcessW expects it.
const wchar_t* after_first_argument(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

bool copy_variable(const wchar_t* from, const wchar_t* to) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(from, value.data(), DWORD(value.size()));
    if (length == 0 || length >= value.size()) return false;
    value.resize(length);
    return SetEnvironmentVariableW(to, value.c_str()) != 0;
}

// Puts every ORVANTA_TEST_SET_<NAME> in place as <NAME>.
void apply_renamed_variables() {
    static const std::wstring PREFIX = L"ORVANTA_TEST_SET_";
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return;
    std::vector<std::pair<std::wstring, std::wstring>> renamed;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const auto equals = text.find(L'=', 1);
        if (text.rfind(PREFIX, 0) != 0 || equals == std::wstring::npos) continue;
        renamed.emplace_back(text.substr(PREFIX.size(), equals - PREFIX.size()),
                             text.substr(equals + 1));
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : renamed) SetEnvironmentVariableW(name.c_str(), value.c_str());
}

}  // namespace

int main() {
    std::wstring command = after_first_argument(GetCommandLineW());
    if (command.empty()) return 2;
    if (!copy_variable(L"ORVANTA_TEST_APPDATA", L"APPDATA")) return 3;
    copy_variable(L"ORVANTA_TEST_APPDATA", L"LOCALAPPDATA");
    apply_renamed_variables();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return 4;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}
