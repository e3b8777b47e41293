// Reading members of a JSON object that came from outside, where any member may be missing or of
// another kind than expected. Works for nlohmann::json and nlohmann::ordered_json alike.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvanta {

// The member's text; nothing when it is missing or not a string (or `object` is no object).
template <class Json>
std::optional<std::string> text_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->template get<std::string>();
}

// The same, empty when it is missing or not a string.
template <class Json>
std::string text_or_empty(const Json& object, const char* name) {
    return text_member(object, name).value_or(std::string());
}

// The service's success mark: `ok` is there and is the boolean true. A missing `ok`, or one of
// any other kind ("true", 1), counts as a failure.
template <class Json>
bool says_ok(const Json& reply) {
    const auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && ok->template get<bool>();
}

}  // namespace orvanta
