/*
 * Works out the configuration directory from environment variables alone, without touching the
 * disk: the result may not exist, and without HOME it is the relative path .config.
 */
#include "state/xdg_config_home.h"

#include <cstdlib>

namespace orvanta {

std::filesystem::path xdg_config_home() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home != nullptr) {
        std::filesystem::path given(config_home);
        if (given.is_absolute()) {
            return given;
        }
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config";
}

}  // namespace orvanta
