// One saved subdomain. Entries read from the file are carried as the objects they are: unknown
// members and their order survive a save, and an entry without "enabled" stays without it until
// the user pauses or resumes it. In memory the token is plain; the file holds it protected.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class SubdomainEntry {
  public:
    // A new entry with exactly name, fqdn, token and enabled (true), in that order.
    static SubdomainEntry create(const std::string& name, const std::string& fqdn,
                                 const std::string& token);

    // An entry as found in the file. `plain_token` is the recovered token, or nullopt when the
    // stored form could not be recovered now (then the stored form is written back unchanged).
    // A "token" that is a plain string is its own recovered form, whatever `plain_token` says.
    // Anything but an object reads as an empty object.
    static SubdomainEntry from_file(nlohmann::ordered_json members,
                                    std::optional<std::string> plain_token);

    // Members that are missing or not texts read as empty texts.
    std::string name() const;
    std::string fqdn() const;
    // The plain token; empty when it could not be recovered.
    std::string token() const;
    bool token_recovered() const { return _plain_token.has_value(); }
    // The token as the file keeps it while it is not recovered: a sealed form to ask the vault
    // for again; null when the entry has no token to wait for.
    nlohmann::ordered_json sealed_token() const;
    // Whether sealed_token() holds a form to ask for (without copying it).
    bool awaits_token() const;
    // The token recovered later from sealed_token(). Does nothing once a token is recovered.
    void set_recovered_token(std::string token);

    // A missing "enabled" (or one that is not a boolean) counts as enabled.
    bool enabled() const;
    void set_enabled(bool enabled);

    // Every member as read or created. "token" holds the stored (protected or plain) form for
    // entries read from the file and the plain token for created ones.
    const nlohmann::ordered_json& members() const { return _members; }

  private:
    std::string _text_member(const char* key) const;

    nlohmann::ordered_json _members = nlohmann::ordered_json::object();
    std::optional<std::string> _plain_token;
};

using SubdomainList = std::vector<SubdomainEntry>;

}  // namespace orvanta
