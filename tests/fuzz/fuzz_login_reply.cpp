// The login reply (both the password and the Google credential call read it the same way).
#include "fuzz_reply.h"
#include "service/login_call.h"

using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvanta::LoginOutcome outcome = orvanta::read_login_reply(
        orvanta::fuzzing::reply_with_body(data, size), orvanta::PASSWORD_LOGIN_FAILED_TEXT);
    require(!outcome.ok || outcome.message.empty(), "a success carries no message");
    return 0;
}
