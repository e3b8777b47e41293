// The edits the commands make to the saved list, apart from the file: tests call them alone.
#pragma once

#include <string>
#include <vector>

#include "service/subdomain_list.h"
#include "state/subdomain_entry.h"

namespace orvanta {

struct AddOutcome {
    std::vector<std::string> added;
    std::vector<std::string> already_saved;
    // Asked for but not in the account: then nothing at all is added.
    std::vector<std::string> not_in_account;
};

// Adds, enabled and in the order asked for, each wanted fqdn that the account lists and the list
// does not hold yet (an fqdn asked for twice is added once). Fqdns compare exactly, as the
// desktop's picker compares them.
AddOutcome add_listed_subdomains(SubdomainList& list, const std::vector<ListedSubdomain>& listed,
                                 const std::vector<std::string>& wanted);

// False when no entry has that fqdn. Every entry of that fqdn changes.
bool set_enabled(SubdomainList& list, const std::string& fqdn, bool enabled);
bool remove_entry(SubdomainList& list, const std::string& fqdn);

}  // namespace orvanta
