// Google's token-endpoint reply: an ID token, or the sign-in error that the reply means.
#include "fuzz_reply.h"
#include "service/google_sign_in_parts.h"

using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const std::string id_token = orvanta::GoogleSignInParts::_id_token_from_reply(
            orvanta::fuzzing::reply_with_body(data, size));
        require(!id_token.empty(), "an empty ID token is never returned");
    } catch (const orvanta::GoogleLoginError& error) {
        require(*error.what() != '\0', "a sign-in error has a text");
    }
    // Any other exception escapes and is reported as a crash: the login view expects only this one.
    return 0;
}
