#include "sync/client_identity.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win_text.h"
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <vector>

namespace orvanta {

#ifdef _WIN32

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
    return win::to_utf8(std::wstring_view(name.data(), size));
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
