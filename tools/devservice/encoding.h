// Text encodings at the service's edges: form bodies in, URLs and HTML out.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace devservice {

// application/x-www-form-urlencoded: pairs split at '&', '+' is a space, %XX escapes decoded
// (a malformed escape stays as written). For a repeated name the first value counts.
std::map<std::string, std::string> parse_form(std::string_view body);

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string url_encode(std::string_view value);

// Safe inside element text and quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace devservice
