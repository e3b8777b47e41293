// The saved list of subdomains: config.json in the configuration directory. The store keeps
// nothing in memory; each call works on the file alone.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/subdomain_entry.h"
#include "state/token_vault.h"

namespace orvanta {

struct ConfigLocation {
    std::filesystem::path dir;   // CONFIG_DIR
    std::filesystem::path path;  // CONFIG_PATH
};

// Fixed from the environment at the first call: APPDATA wins when set (Windows, and anywhere it
// is set); otherwise $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; then
// "orvanta" below it.
const ConfigLocation& config_location();

// A save's failure. Its text is Spanish and says what the user can do (it follows "No se pudo
// guardar la configuración: ").
class SaveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Never fails: a missing, unreadable or malformed file gives an empty list. Only a regular file
// of at most 16 MiB, nested at most JSON_MAX_DEPTH levels, is read.
SubdomainList load_config();
// Writes the whole list, tokens protected, atomically and durably; a file that is a link is
// written through it. A regular file there that load_config cannot read is first moved aside as
// "config.json.unreadable-YYYYMMDD-HHMMSS" and never read again; anything but a regular file is
// never replaced. Throws SaveError with a readable detail.
void save_config(const SubdomainList& list);
// Deletes the file (what it leads to, when it is a link) and the secrets it referred to. Files
// moved aside stay, and so do the secrets they may refer to. Never fails.
void clear_config();

// The list without asking the vault: tokens the file keeps sealed are left unrecovered, to be
// asked for with recover_sealed_tokens off the UI thread. Never fails, like load_config.
SubdomainList load_config_without_vault();
// Asks the vault again for sealed tokens: `stored` holds the "token" members of entries whose
// token was not recovered; the result has one element per form, nullopt where it still cannot
// be recovered (and for anything that is not a sealed form). Never throws.
std::vector<std::optional<std::string>> recover_sealed_tokens(
    const std::vector<nlohmann::ordered_json>& stored, Unlock unlock);

// What a keyring shows as a token's name.
std::string keyring_label(const std::string& fqdn);
// The vault scope of a configuration file: its canonical path, so that another spelling of the
// same path (a link, a moved home) finds the same secrets.
std::string vault_scope(const ConfigLocation& where);

// The same operations on an explicit location and vault, for tests and tools.
SubdomainList load_config(const ConfigLocation& where, TokenVault& vault);
void save_config(const SubdomainList& list, const ConfigLocation& where, TokenVault& vault);
void clear_config(const ConfigLocation& where, TokenVault& vault);
SubdomainList load_config_without_vault(const ConfigLocation& where);
std::vector<std::optional<std::string>> recover_sealed_tokens(
    const std::vector<nlohmann::ordered_json>& stored, TokenVault& vault, Unlock unlock);

}  // namespace orvanta
