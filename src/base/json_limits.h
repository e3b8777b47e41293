// Reading JSON from outside (a file, a reply) with a bound on its nesting. The JSON library builds
// values without recursion, but copying, comparing or writing one recurses once per level, so a
// small file nested a hundred thousand levels deep would end the process when it is used. Text
// nested deeper than the limit is refused as a parse error before any value is built.
//
// Only the standard library and nlohmann here: no Qt, no state of ours; it is cross-built for
// Windows too.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvanta {

// How deep arrays and objects may nest, counted as the arrays and objects around the deepest
// value ("[]" is 1 deep, "[[1]]" 2, a lone number 0). Both are shallow enough for any stack.
//
// The files the program keeps (config.json, status.json): deeper than anything it writes there.
inline constexpr std::size_t JSON_MAX_DEPTH = 64;
// Text from outside: the service's and Google's replies, the Google client file
// (service/reply_json.h).
inline constexpr std::size_t MAX_JSON_NESTING = 128;

// Throws what Json::parse would throw for text that is not one JSON value (parse_error, or
// out_of_range for a number too large), and a parse_error when arrays and objects inside it nest
// deeper than `max_depth` levels (a top-level array is one level). Reads the text once and builds
// nothing.
void check_json_text(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH);

// Json::parse(text) for text that check_json_text accepts; throws as check_json_text otherwise.
// Every exception is a nlohmann::json::exception. Works for nlohmann::json and
// nlohmann::ordered_json alike.
template <class Json = nlohmann::json>
Json parse_json_limited(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH) {
    check_json_text(text, max_depth);
    return Json::parse(text);
}

// Whether `error` is check_json_text's refusal of text nested too deeply (and not a syntax error).
bool is_nesting_error(const nlohmann::json::exception& error);

}  // namespace orvanta
