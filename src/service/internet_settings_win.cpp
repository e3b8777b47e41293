/*
 * Reads the current user's proxy values from the registry into one InternetSettings.
 * read_internet_settings opens the key, passes it to one helper for the number and another for the
 * two texts, then closes it. A value that is missing or of the wrong type counts as off or empty,
 * so only a key that cannot be opened gives nullopt.
 */
#include <windows.h>

#include <vector>

#include "base/win_text.h"
#include "service/internet_settings.h"

namespace orvanta {
namespace {

constexpr const wchar_t* INTERNET_SETTINGS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<DWORD> read_number(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    // The query succeeds for other types that fit in four bytes too, hence the type check.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return value;
}

std::string read_text(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
        return {};
    }
    // The size counts bytes, and the extra zeroed element ends a text stored without its null: 10
    // bytes give 5 + 1 elements.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return win::to_utf8(text.data());  // up to its terminating null, which may be missing
}

}  // namespace

std::optional<InternetSettings> read_internet_settings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    InternetSettings settings;
    settings.proxy_enabled = read_number(key, L"ProxyEnable").value_or(0) != 0;
    settings.proxy_server = read_text(key, L"ProxyServer");
    settings.proxy_override = read_text(key, L"ProxyOverride");
    RegCloseKey(key);
    return settings;
}

}  // namespace orvanta
