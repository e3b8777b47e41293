// Sign-in with Google for an installed application: the authorization-code flow with PKCE and a
// loopback redirect. The browser goes to Google's authorization page, a one-shot listener on
// 127.0.0.1 receives the redirect, and the code is exchanged at the token endpoint. The result
// is Google's ID token, which goes to the caller only: nothing of an attempt is kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/settings.h"
#include "service/google_login.h"

namespace orvanta {

// Where the flow goes and how long it waits; the defaults are the program's settings.
struct GoogleLoginOptions {
    std::string auth_endpoint = GOOGLE_AUTH_ENDPOINT;
    std::string token_endpoint = GOOGLE_TOKEN_ENDPOINT;
    std::chrono::milliseconds wait_limit{GOOGLE_LOGIN_TIMEOUT_SECONDS * 1000};
    // The exchange at the token endpoint: connection set-up and every wait for reply data, and
    // the whole call.
    std::chrono::milliseconds token_timeout{GOOGLE_TOKEN_TIMEOUT_SECONDS * 1000};
    std::chrono::milliseconds token_call_limit{GOOGLE_TOKEN_CALL_LIMIT_SECONDS * 1000};
};

// The real GoogleLogin. Its client values are fixed when it is made and never change, so one
// object serves any number of attempts on any threads.
class GoogleSignIn final : public GoogleLogin {
  public:
    GoogleSignIn(std::string client_id, std::string client_secret, GoogleLoginOptions options = {});

    // With the client values of google_client.json in the resource directory; both are empty
    // (and sign-in is not offered) when that file is missing or unusable. Never fails.
    static GoogleSignIn load_client(const std::filesystem::path& resource_dir,
                                    GoogleLoginOptions options = {});

    // Sign-in is offered exactly when both texts are non-empty.
    const std::string GOOGLE_CLIENT_ID;
    const std::string GOOGLE_CLIENT_SECRET;
    const bool GOOGLE_LOGIN_AVAILABLE;
    const GoogleLoginOptions options;

    bool available() const override { return GOOGLE_LOGIN_AVAILABLE; }

    // The whole flow; blocks for up to options.wait_limit while the user is in the browser, plus
    // the exchange. Fails at once, opening nothing, without client values.
    std::string google_login(BrowserOpener open_browser) const override;
};

}  // namespace orvanta
