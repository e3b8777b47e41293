// A TokenVault that keeps its secrets in a map, with handles "ref-1", "ref-2", … in the order of
// sealing, so that written files can be compared byte for byte. It can play a locked store (the
// secrets exist but cannot be read) and a store that refuses to seal.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/token_vault.h"

namespace orvanta::testing {

class MemoryVault : public TokenVault {
  public:
    std::string kind() const override { return "memory"; }
    std::string handle_key() const override { return "ref"; }

    std::string seal(const std::string& token, const std::string& label) override {
        if (refuse_seal) {
            throw VaultError("no secret store here");
        }
        ++seal_calls;
        const std::string handle = "ref-" + std::to_string(++_last_number);
        secrets[handle] = token;
        labels[handle] = label;
        return handle;
    }

    std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                   Unlock unlock) override {
        ++unseal_calls;
        last_unlock = unlock;
        std::vector<std::optional<std::string>> tokens;
        for (const std::string& handle : handles) {
            const auto found = secrets.find(handle);
            if (locked || found == secrets.end()) {
                tokens.emplace_back(std::nullopt);
            } else {
                tokens.emplace_back(found->second);
            }
        }
        return tokens;
    }

    void forget_all_except(const std::vector<std::string>& keep) override {
        std::erase_if(secrets, [&](const auto& secret) {
            return std::find(keep.begin(), keep.end(), secret.first) == keep.end();
        });
    }

    void forget(const std::vector<std::string>& handles) override {
        for (const std::string& handle : handles) secrets.erase(handle);
    }

    // Adds a secret as if an earlier run had sealed it.
    void put(const std::string& handle, const std::string& token) { secrets[handle] = token; }

    std::map<std::string, std::string> secrets;
    std::map<std::string, std::string> labels;
    bool locked = false;
    bool refuse_seal = false;
    int seal_calls = 0;
    int unseal_calls = 0;
    Unlock last_unlock = Unlock::ask;

  private:
    int _last_number = 0;
};

}  // namespace orvanta::testing
