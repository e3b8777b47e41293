// The saved list of subdomains: config.json in the configuration directory. The store keeps
// nothing in memory; each call works on the file alone.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "state/subdomain_entry.h"

namespace orvanta {

class TokenVault;

struct ConfigLocation {
    std::filesystem::path dir;   // CONFIG_DIR
    std::filesystem::path path;  // CONFIG_PATH
};

// Fixed from the environment at the first call: APPDATA wins when set (Windows, and anywhere it
// is set); otherwise $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; then
// "orvanta" below it.
const ConfigLocation& config_location();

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
// moved aside stay. Never fails.
void clear_config();

// The same operations on an explicit location and vault, for tests and tools.
SubdomainList load_config(const ConfigLocation& where, TokenVault& vault);
void save_config(const SubdomainList& list, const ConfigLocation& where, TokenVault& vault);
void clear_config(const ConfigLocation& where, TokenVault& vault);

}  // namespace orvanta
