/*
 * Plays the server side of an OAuth code flow with PKCE, entirely in memory. A request goes
 * through check_authorization and then issue_code, which stores its redirect_uri, challenge and
 * scope under a new code. Later exchange takes that entry out, verifies the caller against it and
 * records an ID token that issued_id_token can recognise. The mutex guards both the codes and the
 * ID tokens, as requests arrive on several threads.
 */
#include "google_stand_in.h"

#include <charconv>
#include <optional>

#include "crypto.h"

namespace devservice {

bool is_loopback_redirect(std::string_view uri) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    // substr clips a shorter text, so it simply fails the comparison.
    if (uri.substr(0, prefix.size()) != prefix) return false;
    std::string_view port = uri.substr(prefix.size());
    // Refusing a leading zero leaves one spelling per port, and five digits cannot overflow the
    // unsigned value.
    if (port.empty() || port.size() > 5 || port.front() == '0') return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Parsing must consume the whole rest, so "8080/" fails at the slash; "70000" parses but is
    // out of range.
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool is_valid_code_verifier(std::string_view verifier) {
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    for (char c : verifier) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
        if (!allowed) return false;
    }
    return true;
}

std::string s256_challenge(std::string_view verifier) {
    // A 32-byte digest always encodes to 43 characters, so a stored challenge of any other length
    // can never match.
    return base64url(sha256(verifier));
}

GoogleStandIn::GoogleStandIn(std::string client_id, std::string client_secret)
    : _client_id(std::move(client_id)), _client_secret(std::move(client_secret)) {}

// Reports the first failed check only. Insisting on S256 here is what lets _check_exchange hash
// every verifier without asking for the method.
std::string GoogleStandIn::check_authorization(const AuthorizationRequest& request) const {
    if (request.client_id != _client_id) return "client_id desconocido.";
    if (!is_loopback_redirect(request.redirect_uri)) {
        return "redirect_uri debe ser http://127.0.0.1:<puerto>, sin ruta.";
    }
    if (request.response_type != "code") return "response_type debe ser «code».";
    if (request.code_challenge_method != "S256") return "code_challenge_method debe ser «S256».";
    if (request.code_challenge.empty()) return "Falta code_challenge.";
    return {};
}

std::string GoogleStandIn::issue_code(const AuthorizationRequest& request) {
    // The random part is made before locking, so other requests do not wait for it. 32 bytes give
    // 43 characters, 45 with the prefix.
    std::string code = "4/" + random_token(32);
    std::lock_guard lock(_mutex);
    _codes.emplace(code, PendingCode{request.redirect_uri, request.code_challenge, request.scope});
    return code;
}

TokenExchange GoogleStandIn::exchange(const TokenRequest& request) {
    std::optional<PendingCode> pending;
    {
        // A code is spent by the first exchange that names it, whatever its outcome, so a
        // wrong verifier cannot be retried against the same code.
        std::lock_guard lock(_mutex);
        if (auto found = _codes.find(request.code); found != _codes.end()) {
            // Moved out of the map so that the checks below can run without holding the lock.
            pending = std::move(found->second);
            _codes.erase(found);
        }
    }
    TokenExchange result;
    // An unknown or spent code is passed as null, letting the check report client errors first.
    result.error_description = _check_exchange(request, pending ? &*pending : nullptr);
    if (!result.error_description.empty()) return result;

    result.ok = true;
    result.id_token = random_token(48);
    // pending is certain to hold a value here, because a null one has already produced an error.
    result.scope = pending->scope;
    std::lock_guard lock(_mutex);
    // Must be recorded before the token is returned, or a login following at once would not find
    // it.
    _id_tokens.insert(result.id_token);
    return result;
}

// Returns an empty text when everything matches. By now the code has left the map, so even a
// mistyped client_secret means starting again from the consent page.
std::string GoogleStandIn::_check_exchange(const TokenRequest& request,
                                           const PendingCode* pending) const {
    if (request.grant_type != "authorization_code") return "grant_type no admitido.";
    if (!same_secret(request.client_id, _client_id) ||
        !same_secret(request.client_secret, _client_secret)) {
        return "Cliente OAuth no válido.";
    }
    if (pending == nullptr) return "El código de autorización no es válido o ya se usó.";
    // The exchange must repeat the redirect_uri of the authorization exactly, character for
    // character.
    if (request.redirect_uri != pending->redirect_uri) {
        return "redirect_uri no coincide con la de la autorización.";
    }
    if (!is_valid_code_verifier(request.code_verifier) ||
        !same_secret(s256_challenge(request.code_verifier), pending->code_challenge)) {
        return "code_verifier no corresponde al code_challenge.";
    }
    return {};
}

bool GoogleStandIn::issued_id_token(const std::string& id_token) const {
    std::lock_guard lock(_mutex);
    // Looks the token up without removing it, so it stays valid for as long as this object lives.
    return !id_token.empty() && _id_tokens.count(id_token) > 0;
}

}  // namespace devservice
