#include "sync/client_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <vector>

namespace orvanta {

#ifdef _WIN32

namespace {

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::string client_os() {
    return "Windows";
}

std::string client_hostname() {
    DWORD size = 0;
    // The first call only reports the size needed, terminator included.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::vector<wchar_t> name(size);
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
    return to_utf8(name.data(), static_cast<int>(size));
}

#else

std::string client_os() {
    utsname system{};
    if (uname(&system) != 0) return {};
    return system.sysname;
}

std::string client_hostname() {
    // POSIX leaves the result unterminated when the name is truncated, hence the extra byte.
    std::vector<char> name(256 + 1, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

#endif

}  // namespace orvanta
