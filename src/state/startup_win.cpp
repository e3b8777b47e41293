// Start at login on Windows: the REG_SZ value RUN_KEY_NAME under HKCU\...\CurrentVersion\Run.
// Only the value is ever touched: the Run key belongs to Windows, so it is opened, never created,
// and it is closed again on every path.
#include <windows.h>

#include <string>

#include "base/win_text.h"
#include "state/startup.h"

namespace orvanta {
namespace {

constexpr const wchar_t* RUN_KEY_PATH = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Owns one open registry key and closes it whichever way the caller leaves.
class RegistryKey {
  public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (_key != nullptr) RegCloseKey(_key);
    }

    // Opens an existing key below HKEY_CURRENT_USER; returns the registry's error code.
    LSTATUS open(const wchar_t* path, REGSAM access) {
        return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &_key);
    }
    HKEY get() const { return _key; }

  private:
    HKEY _key = nullptr;
};

// The executable's full path as the process reports it, however long. The buffer starts small
// and doubles until the path fits, so the growing path is the one nearly every install takes.
std::wstring executable_path() {
    std::wstring buffer(32, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            throw StartupError("No se pudo obtener la ruta del programa (error " +
                               std::to_string(GetLastError()) + ")");
        }
        // A result that fills the whole buffer means it was cut short.
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring launch_command() {
    return L"\"" + executable_path() + L"\"";
}

void write_run_value(HKEY key, const std::wstring& name) {
    const std::wstring command = launch_command();
    // REG_SZ data carries its terminating NUL, counted in bytes.
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        throw StartupError("No se pudo escribir el valor de inicio automático (error " +
                           std::to_string(status) + ")");
    }
}

}  // namespace

std::string PlatformStartupRegistration::_exe_command() {
    return win::to_utf8(launch_command());
}

bool PlatformStartupRegistration::is_startup_enabled() const {
    RegistryKey run;
    if (run.open(RUN_KEY_PATH, KEY_READ) != ERROR_SUCCESS) return false;
    // Only the value's existence matters; its type and data are not looked at.
    const std::wstring name = win::to_wide(RUN_KEY_NAME);
    return RegQueryValueExW(run.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

void PlatformStartupRegistration::set_startup_enabled(bool enabled) {
    RegistryKey run;
    const LSTATUS status = run.open(RUN_KEY_PATH, KEY_SET_VALUE);
    if (status != ERROR_SUCCESS) {
        throw StartupError("No se pudo abrir la clave Run del registro (error " +
                           std::to_string(status) + ")");
    }
    const std::wstring name = win::to_wide(RUN_KEY_NAME);
    if (enabled) {
        write_run_value(run.get(), name);
    } else {
        // A value that is already gone is what the caller asked for.
        RegDeleteValueW(run.get(), name.c_str());
    }
}

const char* PlatformStartupRegistration::switch_text() const {
    return "Iniciar automáticamente con Windows";
}

}  // namespace orvanta
