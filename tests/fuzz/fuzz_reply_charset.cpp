// The declared charset of a reply and the decoding of its body to UTF-8. The input is a
// Content-Type value, a line feed, then the body.
#include <string_view>

#include "fuzz_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = orvanta::fuzzing::bytes_of(data, size);
    const std::size_t line_end = input.find('\n');
    orvanta::HttpResult result;
    result.completed = true;
    result.charset = orvanta::charset_of(std::string_view(input).substr(0, line_end));
    result.body = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    // The sanitizers are the check here: an unknown or odd charset falls back, never fails.
    (void)result.text();
    return 0;
}
