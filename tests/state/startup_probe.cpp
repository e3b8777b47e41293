// Turns start at login on for the program at whatever path this copy of the probe was started
// from, so that a test can see the entry written for an unusual path.
#include <iostream>

#include "state/startup.h"

int main() {
    try {
        orvanta::StartupRegistration::set_startup_enabled(true);
    } catch (const orvanta::StartupError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
