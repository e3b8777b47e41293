// The Spanish words for a call that did not complete. Every caller puts them after its own
// "…: " prefix, so each starts in lower case (unless it starts with a host) and ends without a
// full stop. A failure the user is not expected to meet keeps curl's own text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// What curl reported for a transfer that failed.
struct CurlFailure {
    int code = 0;       // the CURLcode
    long os_error = 0;  // the system's error number behind a failed connection, 0 when none
    // "host" or "host:port" (the port only when the URL names one) of the URL the transfer was
    // at when it failed; empty when unknown. Never a path or a query.
    std::string host;
    // "host:port" of the proxy the call was sent through, empty when none was chosen for it.
    std::string proxy;
    std::string curl_text;  // curl's description, already without any URL query
};

std::string curl_failure_text(const CurlFailure& failure);

// The texts of the limits the client keeps itself.
std::string connect_limit_text(std::string_view host, std::chrono::milliseconds limit);
std::string idle_limit_text(std::string_view host, std::chrono::milliseconds limit);
std::string call_limit_text(std::string_view host, std::chrono::milliseconds limit);
std::string reply_too_large_text(std::string_view host, std::size_t max_bytes);

// "host" or "host:port" of an absolute URL, as curl parses it; empty when it cannot be parsed.
std::string url_host(const std::string& url);

}  // namespace orvanta
