// Helpers for the Windows tests: text conversion, the Run value read and written straight through
// the registry API (never through the code under test), temporary directories and child processes.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wintest {

inline constexpr const wchar_t* RUN_KEY_PATH = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* RUN_VALUE_NAME = L"OrvantaSync";

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// This process's executable, read with one buffer large enough for any Windows path.
std::wstring own_executable_path();

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The bytes of a REG_SZ holding `text`, with its one terminating NUL.
std::vector<BYTE> reg_sz_bytes(const std::wstring& text);
// Registry data read back as UTF-16 units, every NUL kept, so that a comparison shows the text.
std::wstring data_as_text(const std::vector<BYTE>& data);

bool run_key_exists();
std::optional<RegistryValue> read_run_value();
// Writes the value with any type and data; returns false when the registry refuses.
bool write_run_value(DWORD type, const std::vector<BYTE>& data);
void delete_run_value();

// Removes the Run key for the lifetime of the object and puts it back, with every value it held,
// when the object goes, so that a failing test still leaves the prefix as it found it.
class RunKeyRemoved {
  public:
    RunKeyRemoved();
    ~RunKeyRemoved();
    RunKeyRemoved(const RunKeyRemoved&) = delete;
    RunKeyRemoved& operator=(const RunKeyRemoved&) = delete;

    bool removed() const { return _removed; }

  private:
    struct Saved {
        std::wstring name;
        RegistryValue value;
    };
    std::vector<Saved> _values;
    bool _removed = false;
};

// A fresh directory under the user's temporary directory, deleted with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::wstring& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

// Runs `program` with `arguments` (each quoted) and returns its exit code, or nullopt when it
// could not be started or did not end within a minute.
std::optional<DWORD> run_program(const std::filesystem::path& program,
                                 const std::vector<std::wstring>& arguments);

// The whole content of a file as bytes.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace wintest
