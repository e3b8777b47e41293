/*
 * Wraps the Win32 registry, text, path and process calls that the tests use to set up a state and
 * then look at the result. The registry helpers open the Run key for a single call, let a guard
 * close it, and pass the work to two shared functions that read or write one value. Failures of
 * these registry and process calls come back as an empty optional or false, so a test can assert
 * on them. Two classes undo their changes on destruction: one puts back a removed Run key, the
 * other deletes its directory.
 */
#include "win_test_support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wintest {
namespace {

// Closes a key on every path out of a helper.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

// Asks for the size first, then for the data. A value without data succeeds with an empty vector,
// which differs from nullopt for a missing one.
std::optional<RegistryValue> query_value(HKEY key, const wchar_t* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value{type, std::vector<BYTE>(size)};
    if (RegQueryValueExW(key, name, nullptr, &type, value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    return value;
}

// The bytes are stored exactly as given and no terminator is added, so tests can also write
// malformed strings.
bool set_value(HKEY key, const wchar_t* name, const RegistryValue& value) {
    return RegSetValueExW(key, name, 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

}  // namespace

// The explicit length keeps embedded NULs and adds no terminator. Empty text returns early because
// the API rejects a zero length, and invalid UTF-8 gives an empty string.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

std::wstring own_executable_path() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return buffer;
}

std::vector<BYTE> reg_sz_bytes(const std::wstring& text) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    // The extra unit takes in the NUL behind c_str(): "ab" becomes (2 + 1) * 2 = 6 bytes.
    return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

std::wstring data_as_text(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Five bytes give two whole units plus this marker, so a stray byte shows up in a comparison.
    if (data.size() % sizeof(wchar_t) != 0) text += L"<odd byte>";
    return text;
}

bool run_key_exists() {
    KeyCloser run;
    return RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, KEY_READ, &run.key) == ERROR_SUCCESS;
}

std::optional<RegistryValue> read_run_value() {
    KeyCloser run;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, KEY_QUERY_VALUE, &run.key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return query_value(run.key, RUN_VALUE_NAME);
}

bool write_run_value(DWORD type, const std::vector<BYTE>& data) {
    KeyCloser run;
    // Opens but never creates the key, so this returns false while the Run key is absent.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, KEY_SET_VALUE, &run.key) !=
        ERROR_SUCCESS) {
        return false;
    }
    return set_value(run.key, RUN_VALUE_NAME, RegistryValue{type, data});
}

void delete_run_value() {
    KeyCloser run;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, KEY_SET_VALUE, &run.key) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(run.key, RUN_VALUE_NAME);
    }
}

RunKeyRemoved::RunKeyRemoved() {
    {
        KeyCloser run;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, KEY_READ, &run.key) !=
            ERROR_SUCCESS) {
            return;
        }
        std::vector<wchar_t> name(16384);
        for (DWORD index = 0;; ++index) {
            // Reset on each pass, because RegEnumValueW overwrites it with the length of the name
            // it found.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumValueW(run.key, index, name.data(), &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            const std::wstring value_name(name.data(), length);
            if (auto value = query_value(run.key, value_name.c_str())) {
                _values.push_back({value_name, *value});
            }
        }
    }
    // The inner scope has closed the key by now. RegDeleteKeyW refuses a key with subkeys; the
    // flag then stays false and the destructor leaves the registry alone.
    _removed = RegDeleteKeyW(HKEY_CURRENT_USER, RUN_KEY_PATH) == ERROR_SUCCESS;
}

RunKeyRemoved::~RunKeyRemoved() {
    if (!_removed) return;
    KeyCloser run;
    // Also opens a key that was created again meanwhile; saved values overwrite those of the same
    // name, and others stay.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY_PATH, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &run.key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const Saved& saved : _values) set_value(run.key, saved.name.c_str(), saved.value);
}

TempDir::TempDir(const std::wstring& prefix) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    // The long form, so that paths built here compare equal to what Windows reports later.
    std::wstring long_form(32768, L'\0');
    long_form.resize(
        GetLongPathNameW(temp.c_str(), long_form.data(), static_cast<DWORD>(long_form.size())));
    const std::filesystem::path base = long_form.empty() ? temp : long_form;
    for (unsigned attempt = 0;; ++attempt) {
        _path = base / (prefix + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(attempt));
        // Returns false if the directory already exists, so a second object with the same prefix
        // moves from "-0" to "-1". Other errors throw, which ends the loop.
        if (std::filesystem::create_directory(_path)) return;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::optional<DWORD> run_program(const std::filesystem::path& program,
                                 const std::vector<std::wstring>& arguments) {
    std::wstring command_line = quoted(program.wstring());
    for (const std::wstring& argument : arguments) command_line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    std::optional<DWORD> result;
    if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result = code;
    } else {
        // The exit code 1 set here is not reported; the result stays empty.
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return result;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    // Binary mode keeps CR LF visible to the tests. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace wintest
