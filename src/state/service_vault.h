// The token vault of the headless service (orvanta-syncd), which runs at boot with no user
// session: no keyring, no per-user DPAPI key. On Linux each token is a file of mode 0600 in
// "<state dir>/tokens", a folder of mode 0700 owned by the service's account, the way system
// daemons keep their credentials (token_vault_file.cpp). On Windows DPAPI with the machine's key
// seals it, and the state folder's access list keeps everyone but SYSTEM, Administrators and
// the service's account out (token_vault_win_machine.cpp).
#pragma once

#include <filesystem>
#include <memory>

#include "state/token_vault.h"

namespace orvanta {

// `state_dir` is the service's state folder, which holds config.json.
std::unique_ptr<TokenVault> make_service_vault(const std::filesystem::path& state_dir);

}  // namespace orvanta
