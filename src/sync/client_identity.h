// What the update call tells the service about this machine. Standard library and OS API only,
// so that the Windows build of this file can be tested on its own.
#pragma once

#include <string>

namespace orvanta {

// "Windows" on Windows builds, the system's own name from uname ("Linux") elsewhere.
std::string client_os();
// The host name as the system reports it at the time of the call, UTF-8; empty when it cannot
// tell.
std::string client_hostname();

}  // namespace orvanta
