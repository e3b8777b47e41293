#include "service/login_call.h"

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "service/reply_json.h"
#include "service/service_session.h"

namespace orvanta {
namespace {

using nlohmann::json;

LoginOutcome failed(std::string message) {
    return {false, std::move(message)};
}

// A text the service meant for the user; any other kind of `error` carries nothing to show.
std::optional<std::string> error_text(const json& reply) {
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

// A body the JSON writer cannot take as it is (bytes that are not UTF-8) is sent with those bytes
// replaced rather than not at all; the login then fails at the service like any wrong password.
std::string json_text(const json& body) {
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

LoginOutcome post_login(ServiceSession& session, const char* path, const json& body,
                        const LoginCallOptions& options, std::string_view default_failure) {
    HttpRequest request = post_json_request(options.base_url + path, json_text(body));
    request.connect_timeout = options.timeout;
    request.idle_timeout = options.timeout;
    request.call_limit = options.call_limit;
    return read_login_reply(session.perform(request), default_failure);
}

}  // namespace

std::optional<PasswordCredentials> read_login_form(const QString& username_field,
                                                   const QString& password_field) {
    const QString username = username_field.trimmed();
    if (username.isEmpty() || password_field.isEmpty()) return std::nullopt;
    return PasswordCredentials{username.toStdString(), password_field.toStdString()};
}

LoginOutcome read_login_reply(const HttpResult& result, std::string_view default_failure) {
    if (!result.completed) return failed(LOGIN_UNREACHABLE_PREFIX + result.error);
    const LimitedJson parsed = read_json_text(result.text());
    if (!parsed.value) return failed(LOGIN_UNREACHABLE_PREFIX + parsed.error);
    const json& reply = *parsed.value;
    if (!reply.is_object()) return failed(std::string(default_failure));
    if (says_ok(reply)) return {true, {}};
    return failed(error_text(reply).value_or(std::string(default_failure)));
}

LoginOutcome password_login(ServiceSession& session, const std::string& username,
                            const std::string& password, const LoginCallOptions& options) {
    const json body = {{"username", username}, {"password", password}};
    return post_login(session, PASSWORD_LOGIN_PATH, body, options, PASSWORD_LOGIN_FAILED_TEXT);
}

LoginOutcome google_credential_login(ServiceSession& session, const std::string& id_token,
                                     const LoginCallOptions& options) {
    const json body = {{"credential", id_token}};
    return post_login(session, GOOGLE_LOGIN_PATH, body, options, GOOGLE_LOGIN_FAILED_TEXT);
}

}  // namespace orvanta
