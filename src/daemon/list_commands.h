// `list`, `pause`, `remove` and `resume`: the saved list, read and edited on its own. A running
// service sees the change on its own (service_runner.h).
#pragma once

#include <string>

#include "daemon/service_state.h"
#include "daemon/status_file.h"
#include "state/subdomain_entry.h"

namespace orvanta {

// One line of `list`: the fqdn, whether it is synced or paused, and its last result with the
// local time the service recorded it, or that there is none yet.
std::string list_line(const SubdomainEntry& entry, const LastResults& results);

// Each returns the process's exit status and says what happened on the console.
int list_command(ServiceState& state);
int set_enabled_command(ServiceState& state, const std::string& fqdn, bool enabled);
int remove_command(ServiceState& state, const std::string& fqdn);

}  // namespace orvanta
