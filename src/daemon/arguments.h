// The program's arguments as UTF-8, whatever the system's code page: a user name or an fqdn with
// "í" must reach the service as the desktop program would send it. On Windows this also sets the
// console to UTF-8, both ways, so that the Spanish messages show and typed answers arrive as
// UTF-8.
#pragma once

#include <string>
#include <vector>

namespace orvanta {

// Without the program's name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace orvanta
