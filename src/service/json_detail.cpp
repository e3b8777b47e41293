#include "service/json_detail.h"

namespace orvanta {

std::string json_reader_detail(const nlohmann::json::exception& error) {
    std::string detail = error.what();
    const std::size_t quoted = detail.find("; last read: '");
    if (quoted == std::string::npos) return detail;
    // What the reader expected instead follows the excerpt and is kept.
    const std::size_t expected = detail.rfind("'; expected ");
    const bool expectation_follows = expected != std::string::npos && expected > quoted;
    detail.erase(quoted, expectation_follows ? expected + 1 - quoted : std::string::npos);
    return detail;
}

}  // namespace orvanta
