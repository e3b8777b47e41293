// Reading JSON text that comes from outside the program (a service's reply, Google's reply, the
// Google client file) into a value or a failure detail fit to show. Text whose arrays and objects
// nest deeper than MAX_JSON_NESTING is refused before any value is built (base/json_limits.h): a
// hostile reply of 100,000 brackets never becomes a document that a recursive copy, comparison or
// dump would walk down until the stack runs out.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_limits.h"

namespace orvanta {

struct LimitedJson {
    // Nothing when the text is not JSON text or nests too deeply.
    std::optional<nlohmann::json> value;
    // Then the reader's description of the fault, fit to show: it quotes nothing of the text.
    std::string error;
};

// `max_nesting` is counted as JSON_MAX_DEPTH and MAX_JSON_NESTING are.
LimitedJson read_json_text(std::string_view text, std::size_t max_nesting = MAX_JSON_NESTING);

}  // namespace orvanta
