/*
 * Answers the service's HTTP routes: JSON under /api, a few HTML pages, and a local OAuth flow
 * under /google. Either login path ends in _start_session, whose cookie _list_subdomains later
 * requires. In the Google path, _google_authorize puts a code into the consent page, _google_token
 * trades it for an ID token, and _google_login accepts that token. Update calls need no session
 * and are judged by their token alone. The handlers share the account, sessions, update registry
 * and OAuth state held by one DevService object.
 */
#include "dev_service.h"

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "encoding.h"
#include "pages.h"

namespace devservice {
namespace {

using nlohmann::json;

constexpr const char* INVALID_REQUEST = "Petición no válida.";
// One text for both an unknown user and a wrong password, so the reply does not tell them apart.
constexpr const char* WRONG_CREDENTIALS = "Usuario o contraseña incorrectos.";
constexpr const char* GOOGLE_NOT_VERIFIED = "No se pudo verificar la cuenta de Google.";
// Also the answer when a request carries no session cookie at all.
constexpr const char* SESSION_EXPIRED = "Sesión caducada. Vuelve a entrar.";

void send_json(httplib::Response& response, int status, const json& body) {
    response.status = status;
    // Echoed request texts (the OAuth scope) may be invalid UTF-8; replace rather than throw.
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

// The failure shape of the /api routes. The OAuth token endpoint builds its own body, because
// OAuth clients look for "error" and "error_description".
void send_failure(httplib::Response& response, int status, const std::string& error) {
    send_json(response, status, {{"ok", false}, {"error", error}});
}

// Sends the markup exactly as given; nothing is escaped at this point.
void send_html(httplib::Response& response, int status, const std::string& html) {
    response.status = status;
    response.set_content(html, "text/html; charset=utf-8");
}

// The string members of a JSON object body, or false when the body is anything else.
bool read_text_members(const std::string& body, std::initializer_list<const char*> names,
                       std::vector<std::string>& values) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, so bad input
    // ends in the caller's 400 reply instead of a throw.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    for (const char* name : names) {
        auto member = parsed.find(name);
        if (member == parsed.end() || !member->is_string()) return false;
        // Values are appended in the order of names, and callers index them by that order. After a
        // false return the vector may already hold some of them, so it must not be used.
        values.push_back(member->get<std::string>());
    }
    return true;
}

// Joins the account's own tokens with the extra ones, in that order. Duplicates are not removed
// here.
std::vector<std::string> all_tokens(const std::vector<ListedSubdomain>& subdomains,
                                    const std::vector<std::string>& extra_tokens) {
    std::vector<std::string> tokens;
    for (const ListedSubdomain& subdomain : subdomains) tokens.push_back(subdomain.token);
    tokens.insert(tokens.end(), extra_tokens.begin(), extra_tokens.end());
    return tokens;
}

AuthorizationRequest authorization_request(const httplib::Request& request) {
    // Filled by position, so this order must match the fields of AuthorizationRequest. They are
    // all strings, and a swapped pair would still compile. An absent parameter arrives as an empty
    // string, which check_authorization then judges.
    return {
        request.get_param_value("client_id"),      request.get_param_value("redirect_uri"),
        request.get_param_value("response_type"),  request.get_param_value("scope"),
        request.get_param_value("code_challenge"), request.get_param_value("code_challenge_method"),
        request.get_param_value("state")};
}

TokenRequest token_request(const std::string& form_body) {
    auto fields = parse_form(form_body);
    auto field = [&](const char* name) {
        auto found = fields.find(name);
        // A missing field becomes an empty string, leaving _check_exchange to choose the error.
        return found == fields.end() ? std::string() : found->second;
    };
    // Positional as well: the order has to follow the fields of TokenRequest.
    return {field("client_id"),     field("client_secret"), field("code"),
            field("code_verifier"), field("grant_type"),    field("redirect_uri")};
}

}  // namespace

// The tokens for _updates are read back from _account rather than generated again: without a seed,
// a second make_demo_subdomains call would produce different ones, and listed tokens would not
// match those registered for updates. This relies on _account being declared before _updates.
DevService::DevService(const DevServiceOptions& options,
                       const std::vector<std::string>& extra_tokens, std::string base_url,
                       ShutdownGate& gate)
    : _options(options),
      _base_url(std::move(base_url)),
      _gate(gate),
      _account(options.user, options.password,
               make_demo_subdomains(options.subdomains, options.seed)),
      _updates(all_tokens(_account.subdomains(), extra_tokens), options.accept_any_token),
      _google(options.google_client_id, options.google_client_secret) {}

void DevService::install(httplib::Server& server) {
    // Turns a member function into a server handler. The inner lambda copies this and method
    // because route itself is gone once install returns. The handlers keep pointing at this
    // object, so it must stay in place for as long as the server serves.
    auto route = [this](void (DevService::*method)(const httplib::Request&, httplib::Response&)) {
        return [this, method](const httplib::Request& q, httplib::Response& r) {
            (this->*method)(q, r);
        };
    };
    server.Post("/api/login", _api(route(&DevService::_login)));
    server.Post("/api/auth/google", _api(route(&DevService::_google_login)));
    server.Get("/api/subdomains", _api(route(&DevService::_list_subdomains)));
    server.Get("/api/update", _api(route(&DevService::_update)));
    server.Get("/api/desktop-app/version", _api(route(&DevService::_version)));

    server.Get("/register", [](const httplib::Request&, httplib::Response& r) {
        send_html(r, 200, register_page());
    });
    server.Get("/panel", [](const httplib::Request&, httplib::Response& r) {
        send_html(r, 200, panel_page());
    });
    server.Get("/download", [this](const httplib::Request&, httplib::Response& r) {
        send_html(r, 200, download_page(_options.published_version));
    });

    // The OAuth routes are not wrapped in _api, so the configured delay does not slow them down.
    // The same holds for the HTML pages.
    server.Get("/google/o/oauth2/v2/auth", route(&DevService::_google_authorize));
    server.Post("/google/token", route(&DevService::_google_token));
}

DevService::Handler DevService::_api(Handler handler) {
    // With no delay configured the handler is returned unwrapped.
    if (_options.delay_ms <= 0) return handler;
    return [this, handler = std::move(handler)](const httplib::Request& q, httplib::Response& r) {
        // The wait comes before the handler, so error replies are delayed too, and it occupies the
        // worker thread serving the request.
        _gate.wait_for(std::chrono::milliseconds(_options.delay_ms));
        handler(q, r);
    };
}

void DevService::_login(const httplib::Request& request, httplib::Response& response) {
    std::vector<std::string> values;
    // On success values[0] is the username and values[1] the password. A body of the wrong shape
    // gets 400, while well-formed but wrong credentials get 401.
    if (!read_text_members(request.body, {"username", "password"}, values)) {
        send_failure(response, 400, INVALID_REQUEST);
    } else if (!_account.accepts(values[0], values[1])) {
        send_failure(response, 401, WRONG_CREDENTIALS);
    } else {
        _start_session(response);
    }
}

void DevService::_google_login(const httplib::Request& request, httplib::Response& response) {
    std::vector<std::string> values;
    if (!read_text_members(request.body, {"credential"}, values)) {
        send_failure(response, 400, INVALID_REQUEST);
    } else if (!_google.issued_id_token(values[0])) {
        send_failure(response, 401, GOOGLE_NOT_VERIFIED);
    } else {
        _start_session(response);
    }
}

void DevService::_start_session(httplib::Response& response) {
    // Opens a new session at each login; sessions opened earlier are not touched here.
    response.set_header("Set-Cookie", session_set_cookie(_sessions.open()));
    send_json(response, 200, {{"ok", true}});
}

bool DevService::_has_session(const httplib::Request& request) const {
    // A request may carry several Cookie headers. Each is tried in turn, and one open session is
    // enough.
    std::size_t count = request.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = session_id_from_cookie_header(request.get_header_value("Cookie", i));
        if (_sessions.is_open(id)) return true;
    }
    return false;
}

void DevService::_list_subdomains(const httplib::Request& request, httplib::Response& response) {
    if (!_has_session(request)) {
        send_failure(response, 401, SESSION_EXPIRED);
        return;
    }
    // Created explicitly as an array so that an account without subdomains yields [] and not null.
    json list = json::array();
    for (const ListedSubdomain& subdomain : _account.subdomains()) {
        list.push_back(
            {{"name", subdomain.name}, {"fqdn", subdomain.fqdn}, {"token", subdomain.token}});
    }
    send_json(response, 200, {{"ok", true}, {"subdomains", std::move(list)}});
}

void DevService::_update(const httplib::Request& request, httplib::Response& response) {
    if (_options.hang_update) {
        // Held until the service stops; then the caller, if still there, learns it failed.
        _gate.wait_until_closed();
        response.status = 503;
        response.set_content("dnserr", "text/plain; charset=utf-8");
        return;
    }
    // No status is set, so the library's default of 200 applies whatever the answer says; the
    // caller has to read the body to learn the outcome.
    response.set_content(_updates.answer(request.get_param_value("token")),
                         "text/plain; charset=utf-8");
}

void DevService::_version(const httplib::Request&, httplib::Response& response) {
    send_json(response, 200,
              {{"ok", true},
               {"version", _options.published_version},
               {"download_url", _base_url + "/download"}});
}

void DevService::_google_authorize(const httplib::Request& request, httplib::Response& response) {
    AuthorizationRequest authorization = authorization_request(request);
    // A refused request gets an error page here and no redirect, since its redirect_uri may be the
    // very thing that failed the check.
    if (std::string reason = _google.check_authorization(authorization); !reason.empty()) {
        send_html(response, 400, authorization_error_page(reason));
        return;
    }
    const std::string state = "&state=" + url_encode(authorization.state);
    // Appending "?code=" directly is right only because the check admits a redirect_uri with no
    // path or query. The code is issued while the page is built, before the user decides, so every
    // page load adds a pending one. Its "4/" prefix appears as "4%2F" in the URL.
    const std::string continue_url = authorization.redirect_uri +
                                     "?code=" + url_encode(_google.issue_code(authorization)) +
                                     state;
    const std::string cancel_url = authorization.redirect_uri + "?error=access_denied" + state;
    // The page carries a single-use code, and a cached copy could offer one already spent.
    response.set_header("Cache-Control", "no-store");
    send_html(response, 200, consent_page(DEMO_GOOGLE_EMAIL, continue_url, cancel_url));
}

void DevService::_google_token(const httplib::Request& request, httplib::Response& response) {
    TokenExchange exchange = _google.exchange(token_request(request.body));
    response.set_header("Cache-Control", "no-store");
    if (!exchange.ok) {
        // Every refusal uses the same error code, including a wrong client or grant type; only the
        // description tells them apart.
        send_json(response, 400,
                  {{"error", "invalid_grant"}, {"error_description", exchange.error_description}});
        return;
    }
    send_json(response, 200,
              {{"id_token", exchange.id_token},
               {"access_token", random_token()},
               {"token_type", "Bearer"},
               {"expires_in", 3599},
               {"scope", exchange.scope}});
}

}  // namespace devservice
