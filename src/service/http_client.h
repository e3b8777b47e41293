// One small wrapper over libcurl that serves every call of the program. Calls block: they are
// made on background threads only. Nothing here prints or logs; a failure is a value.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "service/system_proxy.h"

namespace orvanta {

class ServiceSession;

using FormFields = std::vector<std::pair<std::string, std::string>>;

// HTML-form encoding (application/x-www-form-urlencoded): letters, digits and "-._~" stay,
// a space becomes "+", every other byte is %XX with upper-case hex digits. Pairs keep their order.
std::string form_encode(const FormFields& fields);

struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;   // without a query
    FormFields query;  // appended form-encoded, in order
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;          // POST only
    std::string content_type;  // POST only
    std::chrono::milliseconds connect_timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    // A call fails once this long passes without a new byte of reply data. The clock starts when
    // the connection exists, so a slow connection set-up and a slow first byte each get their
    // own limit.
    std::chrono::milliseconds idle_timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    // The whole call, from its start to the last byte: a server that trickles its reply byte by
    // byte never resets this one.
    std::chrono::milliseconds call_limit{SERVICE_CALL_LIMIT_SECONDS * 1000};
    // A longer reply body fails the call, or, with `cut_long_reply`, completes it with only its
    // first `max_reply_bytes` (the transfer ends there and the rest is never read). Each call has
    // its own buffer, freed when the call ends.
    std::size_t max_reply_bytes = MAX_JSON_REPLY_BYTES;
    bool cut_long_reply = false;
    // How the call reaches its server. Unset: as the platform says, asked per call
    // (system_proxy_route); tests name a route of their own.
    std::optional<ProxyRoute> proxy;
};

struct HttpResult {
    bool completed = false;  // false: the call failed, `error` says why
    long status = 0;
    std::string body;     // raw bytes as received
    std::string charset;  // the charset the reply declared, empty when none
    bool cut = false;     // the body is the first max_reply_bytes of a longer one
    // The client's description of the failure: Spanish words of our own for the failures users
    // meet (service/failure_text.h), curl's text for the rest. It never contains the request's
    // query.
    std::string error;

    // The body decoded from its declared charset to UTF-8 (as is when none or UTF-8 is declared,
    // or when the charset is unknown).
    std::string text() const;
};

// A plain call: no cookies are sent or kept. Only http and https are spoken, also when a redirect
// points elsewhere. Blocks, also for the proxy look-up: background threads only.
HttpResult http_perform(const HttpRequest& request);

HttpRequest get_request(std::string url, FormFields query = {});
HttpRequest post_json_request(std::string url, std::string json_body);
HttpRequest post_form_request(std::string url, const FormFields& fields);

// Removes every URL query from a text meant for the user: from each '?' up to the next white
// space or the end. Failure details pass through it so that a token in a query never shows.
std::string without_url_queries(std::string_view text);

// The charset parameter of a Content-Type value ("text/plain; charset=utf-8" → "utf-8"),
// unquoted; empty when there is none.
std::string charset_of(std::string_view content_type);

namespace detail {
// The one transfer behind http_perform and ServiceSession::perform. `curl_share` is a CURLSH*
// whose cookies the call sends and keeps, or null for a call without cookies.
HttpResult perform_transfer(const HttpRequest& request, void* curl_share);
}  // namespace detail

}  // namespace orvanta
