// How the store keeps tokens in the entries of its file: as plain text when an older file held
// them so, otherwise sealed by the vault as {"vault": KIND, HANDLE_KEY: "…"}. Used by
// subdomain_store.cpp only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "state/config_file.h"
#include "state/subdomain_entry.h"
#include "state/token_vault.h"

namespace orvanta {

// One token per entry: a plain text token as it is, a sealed one recovered through a single
// vault call for all of them, anything else nullopt. With `vault` null, sealed tokens are left
// for later.
std::vector<std::optional<std::string>> recover_tokens(
    const std::vector<nlohmann::ordered_json>& entries, TokenVault* vault, Unlock unlock);

// The entries of `list` as the file keeps them, their tokens sealed by `vault`. A token that
// `existing` (the file being replaced) already keeps sealed gets that same form back. Throws
// SaveError when the vault cannot seal a token.
nlohmann::ordered_json stored_entries(const SubdomainList& list, ConfigFile& existing,
                                      TokenVault& vault);

// The handles of the tokens that `entries` keep sealed by `vault`.
std::vector<std::string> handles_in(const nlohmann::ordered_json& entries, const TokenVault& vault);

}  // namespace orvanta
