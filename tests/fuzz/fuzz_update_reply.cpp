// The update reply: the service's one line of plain text, read into the row's outcome.
#include <string_view>

#include "fuzz_support.h"
#include "sync/update_call.h"

using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvanta::SyncOutcome outcome =
        orvanta::interpret_update_reply(orvanta::fuzzing::bytes_of(data, size));
    // Only the two success codes succeed, and their text leads the message.
    if (outcome.ok) {
        const std::string_view message = outcome.message;
        require(message.starts_with(orvanta::RESULT_LABELS.at("good").text) ||
                    message.starts_with(orvanta::RESULT_LABELS.at("nochg").text),
                "a success names its code's text");
    }
    return 0;
}
