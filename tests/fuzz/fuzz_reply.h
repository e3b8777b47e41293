// A reply of the service or of Google made of the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "service/http_client.h"

namespace orvanta::fuzzing {

// A finished call whose body is the input. No charset is declared, so the body is read as the
// UTF-8 the service sends; the decoding of other charsets has a harness of its own.
inline HttpResult reply_with_body(const uint8_t* data, size_t size) {
    HttpResult result;
    result.completed = true;
    result.status = 200;
    result.body = bytes_of(data, size);
    return result;
}

}  // namespace orvanta::fuzzing
