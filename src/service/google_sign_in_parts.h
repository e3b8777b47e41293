// The steps of GoogleSignIn's flow, each on its own so that tests and fuzz harnesses can reach
// it. Only google_sign_in.cpp, the tests and the fuzz harnesses include this header.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "service/google_sign_in.h"

namespace orvanta {

struct CallbackCapture;
struct HttpResult;

struct GoogleSignInParts {
    // (client ID, client secret) from the member "installed" of a client file. Both are empty
    // when the file is missing, unreadable, no regular file or larger than 1 MiB, is not UTF-8
    // JSON or nests deeper than MAX_JSON_NESTING, its top level or "installed" is not an object;
    // a member that is missing or not a text counts as empty. Never fails.
    static std::pair<std::string, std::string> _load_google_client(
        const std::filesystem::path& client_file);

    // (code verifier, code challenge): 64 fresh secure random bytes as unpadded base64url, and
    // the S256 challenge of that verifier.
    static std::pair<std::string, std::string> _google_pkce_pair();
    static std::string _pkce_challenge(const std::string& verifier);
    // 16 fresh secure random bytes as unpadded base64url.
    static std::string _new_state();

    static std::string _redirect_uri(int port);
    static std::string _authorization_url(const std::string& auth_endpoint,
                                          const std::string& client_id,
                                          const std::string& redirect_uri,
                                          const std::string& challenge, const std::string& state);

    // False when the opener reports failure or throws.
    static bool _open_browser(const BrowserOpener& opener, const std::string& url);

    // The checks on what the listener captured, in their order; throws the first that applies.
    static void _check_callback(const std::optional<CallbackCapture>& captured,
                                const std::string& sent_state);

    // The code for an ID token at the token endpoint; throws GoogleLoginError when none comes.
    static std::string _exchange_code(const GoogleSignIn& flow, const std::string& code,
                                      const std::string& verifier, const std::string& redirect_uri);
    // The ID token of a token-endpoint reply, or the GoogleLoginError that the reply means.
    static std::string _id_token_from_reply(const HttpResult& reply);
};

}  // namespace orvanta
