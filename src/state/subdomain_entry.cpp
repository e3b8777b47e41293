/*
 * Holds an entry in two parts: the JSON object and, beside it, an optional plain token. Both
 * factories fill the two, and the accessors look members up in the object at each call. A token
 * recovered later changes only the second part, so the sealed form stays in the object.
 */
#include "state/subdomain_entry.h"

#include <utility>

#include "base/json_members.h"

namespace orvanta {

using nlohmann::ordered_json;

SubdomainEntry SubdomainEntry::create(const std::string& name, const std::string& fqdn,
                                      const std::string& token) {
    SubdomainEntry entry;
    entry._members = ordered_json::object();
    entry._members["name"] = name;
    entry._members["fqdn"] = fqdn;
    entry._members["token"] = token;
    entry._members["enabled"] = true;
    entry._plain_token = token;
    return entry;
}

SubdomainEntry SubdomainEntry::from_file(ordered_json members,
                                         std::optional<std::string> plain_token) {
    SubdomainEntry entry;
    // Anything else leaves the default empty object, on which the lookups below still work.
    if (members.is_object()) {
        entry._members = std::move(members);
    }
    const auto stored = entry._members.find("token");
    if (stored != entry._members.end() && stored->is_string()) {
        entry._plain_token = stored->get<std::string>();
    } else {
        entry._plain_token = std::move(plain_token);
    }
    return entry;
}

std::string SubdomainEntry::_text_member(const char* key) const {
    return text_or_empty(_members, key);
}

std::string SubdomainEntry::name() const {
    return _text_member("name");
}

std::string SubdomainEntry::fqdn() const {
    return _text_member("fqdn");
}

// An empty stored token and an unrecovered one look alike here; token_recovered() tells them
// apart.
std::string SubdomainEntry::token() const {
    return _plain_token.value_or(std::string{});
}

bool SubdomainEntry::awaits_token() const {
    if (_plain_token) return false;
    const auto stored = _members.find("token");
    return stored != _members.end() && stored->is_object();
}

nlohmann::ordered_json SubdomainEntry::sealed_token() const {
    // at() cannot throw here: awaits_token() has just found the member.
    return awaits_token() ? _members.at("token") : nlohmann::ordered_json();
}

void SubdomainEntry::set_recovered_token(std::string token) {
    if (!_plain_token) _plain_token = std::move(token);
}

bool SubdomainEntry::enabled() const {
    const auto found = _members.find("enabled");
    // The order matters: get<bool>() throws on another type, so "enabled": 0 stops at the type
    // test and gives true.
    return found == _members.end() || !found->is_boolean() || found->get<bool>();
}

void SubdomainEntry::set_enabled(bool enabled) {
    // An existing member keeps its place; a missing one is appended last.
    _members["enabled"] = enabled;
}

}  // namespace orvanta
