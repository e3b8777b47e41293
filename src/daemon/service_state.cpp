/*
 * Binds one folder to the loading and saving of the list: the constructor prepares the folder
 * before it derives the config path and the vault from it, and load and save use that same pair.
 */
#include "daemon/service_state.h"

#include "daemon/state_dir.h"
#include "daemon/status_file.h"
#include "state/service_vault.h"

namespace orvanta {

ServiceState::ServiceState(std::filesystem::path dir) {
    prepare_state_dir(dir);
    _where.dir = std::move(dir);
    _where.path = _where.dir / "config.json";
    _vault = make_service_vault(_where.dir);
}

std::filesystem::path ServiceState::status_path() const {
    return _where.dir / STATUS_FILE_NAME;
}

SubdomainList ServiceState::load() {
    return load_config(_where, *_vault);
}

void ServiceState::save(const SubdomainList& list) {
    save_config(list, _where, *_vault);
    // Comes after the save, so that the files just written are handed over too.
    hand_to_state_owner(_where.dir);
}

}  // namespace orvanta
