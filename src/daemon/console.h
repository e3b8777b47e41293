// What the commands tell the person who ran them: results on standard output, failures on
// standard error after the program's name. Texts are UTF-8 and never hold a token or password.
#pragma once

#include <cstdio>
#include <string>

namespace orvanta {

inline constexpr int EXIT_USAGE = 2;

inline void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

inline void complain(const std::string& line) {
    std::fputs(("orvanta-syncd: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace orvanta
