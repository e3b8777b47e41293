// Where the service finds google_client.json: the same rule as the desktop program's
// (app/resource_dir.h), which this layer may not include: <exe dir>/../share/orvanta-sync on
// Linux, the executable's own folder on Windows. Both programs sit in one bin/ folder (Linux) or
// one installation folder (Windows), so they read the same file, in a build tree as installed.
#pragma once

#include <filesystem>

namespace orvanta {

// Needs the QCoreApplication.
std::filesystem::path daemon_resource_dir();

}  // namespace orvanta
