#include "daemon/arguments.h"

namespace orvanta {

// Linux passes the bytes as typed, and terminals type UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace orvanta
