// Prints the configuration location as the process sees it at its first call, then again after
// the environment has changed (it must not move).
#include <cstdlib>
#include <iostream>

#include "state/subdomain_store.h"

int main() {
    const orvanta::ConfigLocation& first = orvanta::config_location();
    std::cout << first.dir.string() << '\n' << first.path.string() << '\n';
    setenv("APPDATA", "/moved/elsewhere", 1);
    std::cout << orvanta::config_location().path.string() << '\n';
    return 0;
}
