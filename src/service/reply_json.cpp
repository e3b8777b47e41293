/*
 * Parses JSON under a nesting limit and turns the library's exceptions into an error text, so
 * callers test `value` instead of catching them.
 */
#include "service/reply_json.h"

#include "base/json_limits.h"
#include "service/json_detail.h"

namespace orvanta {

LimitedJson read_json_text(std::string_view text, std::size_t max_nesting) {
    LimitedJson result;
    try {
        result.value = parse_json_limited<nlohmann::json>(text, max_nesting);
    } catch (const nlohmann::json::exception& error) {
        result.error = json_reader_detail(text, error, max_nesting);
    }
    return result;
}

}  // namespace orvanta
