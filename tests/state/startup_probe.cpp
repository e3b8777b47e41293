// Turns start at login on for the program at whatever path this copy of the probe was started
// from, so that a test can see the entry written for an unusual path. Started with
// STARTUP_PROBE_MARK set (as the entry's launch is), it only writes its own path to that file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "state/startup.h"

int main() {
    if (const char* mark = std::getenv("STARTUP_PROBE_MARK")) {
        // Whole or not at all: the test reads it as soon as it is there.
        const std::string part = std::string(mark) + ".part";
        std::ofstream(part) << std::filesystem::read_symlink("/proc/self/exe").string();
        std::filesystem::rename(part, mark);
        return 0;
    }
    try {
        orvanta::PlatformStartupRegistration().set_startup_enabled(true);
    } catch (const orvanta::StartupError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
