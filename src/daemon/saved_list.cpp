/*
 * Edits a saved list in memory, matching entries by exact fqdn; loading and saving are left to the
 * callers. Adding works in two passes, first sorting every wanted fqdn into an outcome and then
 * appending, so that one unknown name leaves the list untouched. Pausing and removing go through
 * the whole list and tell whether anything matched.
 */
#include "daemon/saved_list.h"

#include <algorithm>

namespace orvanta {

namespace {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool is_saved(const SubdomainList& list, const std::string& fqdn) {
    return std::any_of(list.begin(), list.end(),
                       [&](const SubdomainEntry& entry) { return entry.fqdn() == fqdn; });
}

// The pointer leads into `listed` itself, so it is valid only while that vector is unchanged.
const ListedSubdomain* find_listed(const std::vector<ListedSubdomain>& listed,
                                   const std::string& fqdn) {
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const ListedSubdomain& s) { return s.fqdn == fqdn; });
    return found == listed.end() ? nullptr : &*found;
}

}  // namespace

AddOutcome add_listed_subdomains(SubdomainList& list, const std::vector<ListedSubdomain>& listed,
                                 const std::vector<std::string>& wanted) {
    AddOutcome outcome;
    std::vector<const ListedSubdomain*> chosen;
    for (const std::string& fqdn : wanted) {
        // An fqdn already sorted into one of the three groups is a repeat. Wanting a, b, a with b
        // saved gives added = {a} and already_saved = {b}.
        if (contains(outcome.added, fqdn) || contains(outcome.already_saved, fqdn) ||
            contains(outcome.not_in_account, fqdn)) {
            continue;
        }
        const ListedSubdomain* found = find_listed(listed, fqdn);
        // The account is asked first: an fqdn that is saved but no longer listed there counts as
        // not in the account and blocks the whole add.
        if (found == nullptr) {
            outcome.not_in_account.push_back(fqdn);
        } else if (is_saved(list, fqdn)) {
            outcome.already_saved.push_back(fqdn);
        } else {
            outcome.added.push_back(fqdn);
            chosen.push_back(found);
        }
    }
    if (!outcome.not_in_account.empty()) {
        // Cleared because nothing was appended; already_saved is kept, as it is still true.
        outcome.added.clear();
        return outcome;
    }
    for (const ListedSubdomain* subdomain : chosen) {
        list.push_back(SubdomainEntry::create(subdomain->name, subdomain->fqdn, subdomain->token));
    }
    return outcome;
}

// True means that an entry matched, even if it already had the wanted state.
bool set_enabled(SubdomainList& list, const std::string& fqdn, bool enabled) {
    bool found = false;
    for (SubdomainEntry& entry : list) {
        if (entry.fqdn() != fqdn) continue;
        entry.set_enabled(enabled);
        found = true;
    }
    return found;
}

bool remove_entry(SubdomainList& list, const std::string& fqdn) {
    const auto kept = std::remove_if(list.begin(), list.end(),
                                     [&](const SubdomainEntry& e) { return e.fqdn() == fqdn; });
    // Worked out before the erase, which invalidates `kept` and changes the end.
    const bool found = kept != list.end();
    list.erase(kept, list.end());
    return found;
}

}  // namespace orvanta
