// Only the standard library and nlohmann here: this file is also cross-built for Windows.
#include "state/sealed_tokens.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/subdomain_store.h"
#include "state/wipe.h"

namespace orvanta {

namespace {

using nlohmann::ordered_json;

void wipe_if_text(ordered_json& value) {
    if (value.is_string()) {
        wipe(value.get_ref<std::string&>());
    }
}

// {"vault": KIND, HANDLE_KEY: "…"} of this vault.
bool is_sealed_by(const ordered_json& token, const TokenVault& vault) {
    if (!token.is_object()) {
        return false;
    }
    const auto kind = token.find("vault");
    const auto handle = token.find(vault.handle_key());
    return kind != token.end() && kind->is_string() && kind->get<std::string>() == vault.kind() &&
           handle != token.end() && handle->is_string();
}

std::string handle_of(const ordered_json& token, const TokenVault& vault) {
    return token.at(vault.handle_key()).get<std::string>();
}

ordered_json sealed_form(const std::string& handle, const TokenVault& vault) {
    ordered_json form = ordered_json::object();
    form["vault"] = vault.kind();
    form[vault.handle_key()] = handle;
    return form;
}

// Turns plain tokens into sealed forms. A token that the file being replaced already keeps
// sealed gets that same form back, so saving a list again does not add a keyring item for an
// entry created earlier in this run.
class TokenSealer {
  public:
    // `existing` is the file being replaced, when it is readable; its entries are taken from it.
    TokenSealer(ConfigFile& existing, TokenVault& vault) : _existing(existing), _vault(vault) {}
    TokenSealer(const TokenSealer&) = delete;
    TokenSealer& operator=(const TokenSealer&) = delete;
    ~TokenSealer() {
        for (auto& known : _known) {
            wipe(known.first);
        }
    }

    ordered_json seal(const std::string& token, const std::string& label) {
        _learn_existing();
        for (const auto& known : _known) {
            if (known.first == token) {
                return known.second;
            }
        }
        try {
            ordered_json form = sealed_form(_vault.seal(token, label), _vault);
            _known.emplace_back(token, form);
            return form;
        } catch (const VaultError& error) {
            // The vault's text says what the user can do; the token's name would add nothing.
            throw SaveError(error.what());
        }
    }

  private:
    // Only once a token needs sealing: recovering asks the vault, which may have to be unlocked.
    void _learn_existing() {
        if (_learned) {
            return;
        }
        _learned = true;
        if (_existing.state != ConfigFile::State::Readable) {
            return;
        }
        std::vector<ordered_json> entries = take_entries(_existing.document);
        std::vector<std::optional<std::string>> tokens =
            recover_tokens(entries, &_vault, Unlock::ask);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!tokens[i]) {
                continue;
            }
            const auto stored = entries[i].find("token");
            if (stored != entries[i].end() && is_sealed_by(*stored, _vault)) {
                _known.emplace_back(*tokens[i], std::move(*stored));
            }
            wipe(*tokens[i]);
        }
    }

    ConfigFile& _existing;
    TokenVault& _vault;
    bool _learned = false;
    std::vector<std::pair<std::string, ordered_json>> _known;
};

// The entry as the file keeps it. An entry whose token could not be recovered, or is already
// sealed by this vault, is written exactly as it was read: rewriting it would destroy a token
// that may well be recoverable later (another session, an unlocked keyring).
ordered_json stored_entry(const SubdomainEntry& entry, TokenSealer& sealer,
                          const TokenVault& vault) {
    ordered_json stored = entry.members();
    if (!entry.token_recovered()) {
        return stored;
    }
    ordered_json& token = stored["token"];
    if (is_sealed_by(token, vault)) {
        return stored;
    }
    wipe_if_text(token);
    token = sealer.seal(entry.token(), keyring_label(entry.fqdn()));
    return stored;
}

}  // namespace

std::vector<std::optional<std::string>> recover_tokens(const std::vector<ordered_json>& entries,
                                                       TokenVault* vault, Unlock unlock) {
    std::vector<std::optional<std::string>> tokens(entries.size());
    std::vector<std::string> handles;
    std::vector<std::size_t> sealed_at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto token = entries[i].find("token");
        if (token == entries[i].end()) {
            continue;
        }
        if (token->is_string()) {
            tokens[i] = token->get<std::string>();
        } else if (vault != nullptr && is_sealed_by(*token, *vault)) {
            handles.push_back(handle_of(*token, *vault));
            sealed_at.push_back(i);
        }
    }
    if (handles.empty()) {
        return tokens;
    }
    std::vector<std::optional<std::string>> recovered = vault->unseal(handles, unlock);
    for (std::size_t k = 0; k < sealed_at.size() && k < recovered.size(); ++k) {
        tokens[sealed_at[k]] = std::move(recovered[k]);
    }
    for (auto& leftover : recovered) {
        if (leftover) {
            wipe(*leftover);
        }
    }
    return tokens;
}

ordered_json stored_entries(const SubdomainList& list, ConfigFile& existing, TokenVault& vault) {
    ordered_json entries = ordered_json::array();
    TokenSealer sealer(existing, vault);
    for (const SubdomainEntry& entry : list) {
        entries.push_back(stored_entry(entry, sealer, vault));
    }
    return entries;
}

std::vector<std::string> handles_in(const ordered_json& entries, const TokenVault& vault) {
    std::vector<std::string> handles;
    for (const ordered_json& entry : entries) {
        const auto token = entry.find("token");
        if (token != entry.end() && is_sealed_by(*token, vault)) {
            handles.push_back(handle_of(*token, vault));
        }
    }
    return handles;
}

}  // namespace orvanta
