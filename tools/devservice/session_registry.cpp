/*
 * Hands out random session ids, remembers them in a set and carries them in a cookie. An id from
 * open goes out through session_set_cookie, comes back through session_id_from_cookie_header and
 * is checked with is_open; one mutex guards the set.
 */
#include "session_registry.h"

#include "crypto.h"

namespace devservice {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string SessionRegistry::open() {
    std::string id = random_token(32);
    std::lock_guard lock(_mutex);
    _ids.insert(id);
    return id;
}

bool SessionRegistry::is_open(const std::string& id) const {
    std::lock_guard lock(_mutex);
    return !id.empty() && _ids.count(id) > 0;
}

std::string session_set_cookie(const std::string& id) {
    return std::string(SESSION_COOKIE) + "=" + id + "; HttpOnly; Path=/";
}

std::string session_id_from_cookie_header(std::string_view header) {
    const std::string_view name = SESSION_COOKIE;
    while (!header.empty()) {
        std::size_t semicolon = header.find(';');
        std::string_view pair = trimmed(header.substr(0, semicolon));
        // Moves past this pair before it is examined; with no semicolon left, the header becomes
        // empty and the loop ends.
        header =
            semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon + 1);
        std::size_t eq = pair.find('=');
        // The first match wins, and the name comparison is case-sensitive.
        if (eq != std::string_view::npos && trimmed(pair.substr(0, eq)) == name) {
            return std::string(trimmed(pair.substr(eq + 1)));
        }
    }
    return {};
}

}  // namespace devservice
