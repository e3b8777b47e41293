// The service's state folder: config.json in the desktop's format, the status file beside it and
// the service vault's tokens. Every call works on the files alone, as the store does.
#pragma once

#include <filesystem>
#include <memory>

#include "state/subdomain_store.h"
#include "state/token_vault.h"

namespace orvanta {

class ServiceState {
  public:
    // Creates the folder when it is missing (state_dir.h); throws std::runtime_error as
    // prepare_state_dir does.
    explicit ServiceState(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return _where.dir; }
    const ConfigLocation& where() const { return _where; }
    std::filesystem::path status_path() const;

    // As load_config: never fails; an unreadable file gives an empty list.
    SubdomainList load();
    // As save_config (throws SaveError); what root wrote then goes to the folder's owner.
    void save(const SubdomainList& list);

  private:
    ConfigLocation _where;
    std::unique_ptr<TokenVault> _vault;
};

}  // namespace orvanta
