// The version reply of the update check, and the version comparison it relies on.
#include "fuzz_reply.h"
#include "service/update_check.h"

using orvanta::UpdateCheck;
using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<orvanta::UpdateInfo> info = UpdateCheck::_update_from_reply(
        orvanta::fuzzing::reply_with_body(data, size), "https://orvanta.invalid");
    require(!info || UpdateCheck::is_newer(info->version), "only a newer version is announced");
    // The same bytes as a bare version text: the comparison is strict both ways.
    const std::string text = orvanta::fuzzing::bytes_of(data, size);
    require(!(UpdateCheck::is_newer(text) && UpdateCheck::is_newer(orvanta::APP_VERSION, text)),
            "no version is both newer and older");
    return 0;
}
