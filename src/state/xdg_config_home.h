// The user's configuration directory under the XDG base-directory rules, one rule for every file
// the program keeps there (the configuration file, the autostart entry).
#pragma once

#include <filesystem>

namespace orvanta {

// $XDG_CONFIG_HOME when it holds an absolute path; otherwise $HOME/.config. An empty or relative
// value is invalid and ignored, as the rules require. Read afresh at every call.
std::filesystem::path xdg_config_home();

}  // namespace orvanta
