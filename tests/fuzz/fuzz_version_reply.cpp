// The version reply of the update check, and the version comparison it relies on.
#include "fuzz_reply.h"
#include "service/update_check_parts.h"

using orvanta::UpdateCheckParts;
using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<orvanta::UpdateInfo> info = UpdateCheckParts::_update_from_reply(
        orvanta::fuzzing::reply_with_body(data, size), "https://orvanta.invalid");
    require(!info || UpdateCheckParts::is_newer(info->version),
            "only a newer version is announced");
    // The same bytes as a bare version text: the comparison is strict both ways.
    const std::string text = orvanta::fuzzing::bytes_of(data, size);
    require(!(UpdateCheckParts::is_newer(text) &&
              UpdateCheckParts::is_newer(orvanta::APP_VERSION, text)),
            "no version is both newer and older");
    return 0;
}
