// The service's two login calls and what their replies mean for the login view. Only the body
// decides; the HTTP status code is never looked at. Nothing here keeps, prints or logs the
// password or the ID token: they travel only in the body of the one request that needs them.
#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "service/http_client.h"

namespace orvanta {

class ServiceSession;

inline constexpr const char* LOGIN_FORM_INCOMPLETE_TEXT = "Rellena usuario y contraseña.";
// Followed by the HTTP client's or the JSON reader's own description of the failure.
inline constexpr const char* LOGIN_UNREACHABLE_PREFIX = "No se pudo conectar con Orvanta: ";
inline constexpr const char* PASSWORD_LOGIN_FAILED_TEXT = "No se pudo entrar.";
inline constexpr const char* GOOGLE_LOGIN_FAILED_TEXT = "No se pudo entrar con Google.";

inline constexpr const char* PASSWORD_LOGIN_PATH = "/api/login";
inline constexpr const char* GOOGLE_LOGIN_PATH = "/api/auth/google";

struct LoginOutcome {
    bool ok = false;
    // When not ok: the text for the view's status line. It may be empty (the service's `error`
    // was ""). Empty when ok.
    std::string message;
};

struct LoginCallOptions {
    std::string base_url = BASE_URL;
    // Connection set-up and every wait for reply data.
    std::chrono::milliseconds timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    // The whole call.
    std::chrono::milliseconds call_limit{SERVICE_CALL_LIMIT_SECONDS * 1000};
};

// What a password attempt sends: the user name without the white space around it, the password
// exactly as typed.
struct PasswordCredentials {
    std::string username;
    std::string password;
};

// The form check of a password attempt. Nothing when either field is empty once the user name is
// trimmed (a password of blanks only counts as filled).
std::optional<PasswordCredentials> read_login_form(const QString& username_field,
                                                   const QString& password_field);

// Reads a finished (or failed) login call:
// - the call failed, or the body is not JSON text (also JSON nested deeper than
//   MAX_JSON_NESTING): LOGIN_UNREACHABLE_PREFIX with the client's or the reader's detail
//   (without the reader's quote of the body);
// - the body is JSON but not an object: `default_failure`;
// - `ok` is not the boolean true: `error` when it is a text, unchanged, even an empty one;
//   otherwise (missing, null, a number, …: nothing meant for the user) `default_failure`;
// - otherwise success, whatever else the reply holds.
LoginOutcome read_login_reply(const HttpResult& result, std::string_view default_failure);

// POST base_url + "/api/login" with {"username", "password"} through `session`, whose cookie
// store keeps the session cookie of a successful login. Blocks: background threads only.
LoginOutcome password_login(ServiceSession& session, const std::string& username,
                            const std::string& password, const LoginCallOptions& options = {});

// POST base_url + "/api/auth/google" with {"credential": id_token}, like password_login.
LoginOutcome google_credential_login(ServiceSession& session, const std::string& id_token,
                                     const LoginCallOptions& options = {});

}  // namespace orvanta
