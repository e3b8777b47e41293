// Why the JSON reader refused a text, in Spanish and fit to show after a caller's "…: " prefix.
// It says where the text went wrong (line and column) and never quotes it: a reply cut off inside
// an echo of what was sent, or inside a list element, would otherwise put a password, an ID token
// or an update token on the screen. A page that is no JSON at all (a captive portal's, a proxy's
// error page) is named as such, since that is what users behind one meet.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvanta {

// `text` is what the reader was given, `error` what it threw for it, `max_nesting` the nesting
// limit it was read with.
std::string json_reader_detail(std::string_view text, const nlohmann::json::exception& error,
                               std::size_t max_nesting);

}  // namespace orvanta
