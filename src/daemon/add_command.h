// `add`: signs in to the account (password or Google), lists its subdomains and saves the chosen
// ones, enabled, in the service's state folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/service_state.h"

namespace orvanta {

// Both return the process's exit status and say what happened on the console.
int add_with_password(ServiceState& state, const std::string& user,
                      const std::vector<std::string>& fqdns);
// `resource_dir` holds google_client.json.
int add_with_google(ServiceState& state, const std::filesystem::path& resource_dir,
                    const std::vector<std::string>& fqdns);

}  // namespace orvanta
