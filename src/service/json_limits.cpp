#include "service/json_limits.h"

#include "service/json_detail.h"

namespace orvanta {
namespace {

using nlohmann::json;

// Thrown from the parser's callback, the one way to stop nlohmann's reader part-way.
struct TooDeep {};

std::string too_deep_detail(std::size_t max_nesting) {
    return "JSON text nested deeper than " + std::to_string(max_nesting) + " levels";
}

}  // namespace

LimitedJson parse_json_limited(std::string_view text, std::size_t max_nesting) {
    // The callback sees each array and object as it opens, at the depth of the value that it
    // becomes (0 for the top level), before anything below it is read.
    const json::parser_callback_t refuse_deep = [max_nesting](int depth, json::parse_event_t event,
                                                              json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= max_nesting) throw TooDeep{};
        return true;
    };
    LimitedJson result;
    try {
        result.value = json::parse(text.begin(), text.end(), refuse_deep);
    } catch (const TooDeep&) {
        result.error = too_deep_detail(max_nesting);
    } catch (const json::exception& error) {
        result.error = json_reader_detail(error);
    }
    return result;
}

}  // namespace orvanta
