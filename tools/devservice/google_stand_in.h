// A local stand-in for Google's OAuth 2.0 endpoints for installed applications: the
// authorization step (one consent page, one code per page) and the code exchange with PKCE.
// The ID tokens it issues are opaque random texts that /api/auth/google checks against this
// object; they are not JWTs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace devservice {

struct AuthorizationRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string response_type;
    std::string scope;
    std::string code_challenge;
    std::string code_challenge_method;
    std::string state;
};

struct TokenRequest {
    std::string client_id;
    std::string client_secret;
    std::string code;
    std::string code_verifier;
    std::string grant_type;
    std::string redirect_uri;
};

struct TokenExchange {
    bool ok = false;
    std::string id_token;
    std::string scope;
    std::string error_description;  // Spanish, for the developer who reads it in the program
};

// "http://127.0.0.1:<port>" exactly: no other host, no path, no trailing slash.
bool is_loopback_redirect(std::string_view uri);

// RFC 7636: 43 to 128 characters from letters, digits and "-._~".
bool is_valid_code_verifier(std::string_view verifier);

// base64url(SHA-256(verifier)), the S256 challenge.
std::string s256_challenge(std::string_view verifier);

class GoogleStandIn {
  public:
    GoogleStandIn(std::string client_id, std::string client_secret);

    // Empty when the request may go to the consent page, otherwise why not.
    std::string check_authorization(const AuthorizationRequest& request) const;

    // Remembers a new single-use code for a checked request.
    std::string issue_code(const AuthorizationRequest& request);

    TokenExchange exchange(const TokenRequest& request);

    bool issued_id_token(const std::string& id_token) const;

  private:
    struct PendingCode {
        std::string redirect_uri;
        std::string code_challenge;
        std::string scope;
    };

    std::string _check_exchange(const TokenRequest& request, const PendingCode* pending) const;

    const std::string _client_id;
    const std::string _client_secret;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, PendingCode> _codes;
    std::unordered_set<std::string> _id_tokens;
};

}  // namespace devservice
