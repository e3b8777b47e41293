// What the dashboard model asks of whoever brings back the tokens the keyring did not give at
// start (TokenRecovery, model/token_recovery.h, on the desktop): rounds of asking the vault,
// each on a thread of its own, whose answers come back on the UI thread.
#pragma once

#include <functional>
#include <string>

#include "state/subdomain_entry.h"
#include "state/token_vault.h"

namespace orvanta {

class TokenRounds {
  public:
    virtual ~TokenRounds() = default;

    // An entry's token came back (on the UI thread; the entry holds it now).
    std::function<void(const std::string& fqdn)> on_recovered;
    // A round ended and this entry's token is still missing.
    std::function<void(const std::string& fqdn)> on_missing;

    // Asks for every missing token now. A round already running is followed by one more, with
    // the prompt if either asked for it.
    virtual void request(Unlock unlock) = 0;
    // No more rounds; an answer still on its way is dropped.
    virtual void stop() = 0;
    // Whether this entry still waits for the first answer about its token.
    virtual bool waiting_for_first_answer(const SubdomainEntry& entry) const = 0;
};

}  // namespace orvanta
