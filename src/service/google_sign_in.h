// Sign-in with Google for an installed application: the authorization-code flow with PKCE and a
// loopback redirect. The browser goes to Google's authorization page, a one-shot listener on
// 127.0.0.1 receives the redirect, and the code is exchanged at the token endpoint. The result
// is Google's ID token, which goes to the caller only: nothing of an attempt is kept.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/settings.h"

namespace orvanta {

struct CallbackCapture;
struct HttpResult;
struct GoogleLoginOptions;

// Every foreseen failure of the flow. what() is the Spanish text (UTF-8) that the login view
// shows unchanged.
class GoogleLoginError : public std::exception {
  public:
    explicit GoogleLoginError(std::string message) : _message(std::move(message)) {}
    const char* what() const noexcept override { return _message.c_str(); }

  private:
    std::string _message;
};

// Opens a URL in the user's browser. False, or an exception, when it could not. The flow calls it
// on its own thread; the opener that the login view hands in carries the opening over to the UI
// thread, where the desktop's shell expects it.
using BrowserOpener = std::function<bool(const std::string& url)>;

class GoogleSignIn {
  public:
    // From google_client.json, set once at start by load_client and read-only afterwards.
    // Sign-in is offered exactly when both texts are non-empty.
    static const std::string& GOOGLE_CLIENT_ID;
    static const std::string& GOOGLE_CLIENT_SECRET;
    static const bool& GOOGLE_LOGIN_AVAILABLE;

    // Reads google_client.json in the resource directory. Call once, before any thread starts.
    static void load_client(const std::filesystem::path& resource_dir);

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

    // The checks on what the listener captured, in their order; throws the first that applies.
    static void _check_callback(const std::optional<CallbackCapture>& captured,
                                const std::string& sent_state);
    // The ID token of a token-endpoint reply, or the GoogleLoginError that the reply means.
    static std::string _id_token_from_reply(const HttpResult& reply);

    // The whole flow; blocks for up to GOOGLE_LOGIN_TIMEOUT_SECONDS while the user is in the
    // browser, plus the exchange. Never call it on the UI thread. Returns the ID token or
    // throws GoogleLoginError. The program's settings and client values, and `open_browser` to
    // send the user to Google.
    static std::string google_login(BrowserOpener open_browser);
    static std::string google_login(const GoogleLoginOptions& options);

  private:
    static bool _open_browser(const BrowserOpener& opener, const std::string& url);
    static std::string _exchange_code(const GoogleLoginOptions& options, const std::string& code,
                                      const std::string& verifier, const std::string& redirect_uri);

    static std::string _client_id;
    static std::string _client_secret;
    static bool _login_available;
};

// What google_login works with; the defaults are the program's settings and client values.
struct GoogleLoginOptions {
    std::string auth_endpoint = GOOGLE_AUTH_ENDPOINT;
    std::string token_endpoint = GOOGLE_TOKEN_ENDPOINT;
    std::string client_id = GoogleSignIn::GOOGLE_CLIENT_ID;
    std::string client_secret = GoogleSignIn::GOOGLE_CLIENT_SECRET;
    std::chrono::milliseconds wait_limit{GOOGLE_LOGIN_TIMEOUT_SECONDS * 1000};
    // The exchange at the token endpoint: connection set-up and every wait for reply data, and
    // the whole call.
    std::chrono::milliseconds token_timeout{GOOGLE_TOKEN_TIMEOUT_SECONDS * 1000};
    std::chrono::milliseconds token_call_limit{GOOGLE_TOKEN_CALL_LIMIT_SECONDS * 1000};
    // Given by the caller; without one the browser cannot be opened and the flow fails so.
    BrowserOpener open_browser;
};

}  // namespace orvanta
