// Keeps update tokens in the platform's per-user secret store. The configuration file holds, in
// each token's place, a JSON object naming the vault and a handle: {"vault": KIND, HANDLE_KEY:
// "…"}. The Windows vault (DPAPI) puts the whole protected blob in the handle; the Secret Service
// vault keeps the secret in the keyring and the handle is the item's id.
//
// Implementations use only the standard library and their platform's API, so the Windows one can
// be cross-built and tested under Wine.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {

class VaultError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether recovering a token may show the user a prompt (an unlock dialog of the keyring).
enum class Unlock {
    ask,    // the start and "Sincronizar todo ahora": the user expects the keyring to ask
    never,  // retries in the background: a locked store simply answers nothing yet
};

class TokenVault {
  public:
    virtual ~TokenVault() = default;

    // "dpapi" or "secret-service": the "vault" member of the protected form.
    virtual std::string kind() const = 0;
    // "blob" or "id": the member that holds the handle.
    virtual std::string handle_key() const = 0;

    // Protects a token and returns its handle. `label` names the secret where the store shows
    // names. Throws VaultError with a Spanish text the user can act on when the token cannot be
    // protected.
    virtual std::string seal(const std::string& token, const std::string& label) = 0;

    // Recovers many tokens at once (one round-trip where the store allows it). The result has one
    // element per handle, nullopt where that token cannot be recovered now. Never throws.
    virtual std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                           Unlock unlock) = 0;

    // Deletes every secret of this vault's scope whose handle is not in `keep`. Never throws.
    virtual void forget_all_except(const std::vector<std::string>& keep) = 0;
    // Deletes the secrets of these handles, and no other. Never throws.
    virtual void forget(const std::vector<std::string>& handles) = 0;
};

// True where recovering a token can keep the caller waiting on the user (a keyring's unlock
// prompt): the program then reads tokens after its window shows. False where the answer comes at
// once (DPAPI).
bool platform_vault_may_wait();

// What a row says while the platform's vault cannot give its token back, in words that say what
// the user can do.
const char* token_unreadable_text();

// The vault of the platform the program was built for. `scope` tells apart the secrets of two
// configuration files of one user (the configuration file's path).
std::unique_ptr<TokenVault> make_platform_vault(const std::string& scope);

}  // namespace orvanta
