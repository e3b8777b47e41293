// Where the service keeps config.json, its status file and its tokens, and how that folder is
// made private to the service's account.
#pragma once

#include <filesystem>

namespace orvanta {

// Linux: $STATE_DIRECTORY when systemd sets it (its first entry), /var/lib/orvanta-sync for
// root, otherwise $XDG_STATE_HOME/orvanta-sync (default ~/.local/state/orvanta-sync).
// Windows: %ProgramData%\Orvanta\service.
std::filesystem::path default_state_dir();

// Creates the folder when it is missing, private to its owner: mode 0700 on Linux; on Windows an
// access list of SYSTEM, Administrators and LocalService only. An existing folder is used as it
// is. Throws std::runtime_error with a Spanish text naming the folder.
void prepare_state_dir(const std::filesystem::path& dir);

// Linux, run as root on a folder that belongs to another account (the service's, which systemd
// gave it): hands what root just wrote there to that account, so that the running service can
// read it before its next start. Keeps every mode. Elsewhere does nothing. Never throws.
void hand_to_state_owner(const std::filesystem::path& dir);

}  // namespace orvanta
