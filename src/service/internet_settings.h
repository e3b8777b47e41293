// The manual proxy of Windows' Internet settings, read from the registry itself. Qt asks WinHTTP,
// which reads the settings the control panel keeps in one binary value; the values users, their
// administrators' policies and scripts set (ProxyEnable, ProxyServer, ProxyOverride under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings) can stand alone, and WinHTTP
// then answers "no proxy".
#pragma once

#include <optional>
#include <string>

namespace orvanta {

struct InternetSettings {
    bool proxy_enabled = false;  // ProxyEnable
    // ProxyServer: "host:port" for every scheme, or "http=host:port;https=host:port;…".
    std::string proxy_server;
    // ProxyOverride: the hosts that go direct, ';'-separated, '*' as a wildcard, "<local>" for
    // every name without a dot.
    std::string proxy_override;
};

// Windows: the current user's values (nothing when the key is absent). Elsewhere: nothing.
std::optional<InternetSettings> read_internet_settings();

}  // namespace orvanta
