// The IP-update call and the Spanish texts of its outcomes.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "base/settings.h"
#include "sync/client_identity.h"

namespace orvanta {

struct SyncOutcome {
    bool ok = false;
    std::string message;
};

struct ResultLabel {
    const char* text;
    bool ok;
};

// Reply code to user text. Codes compare exactly, letter case included.
extern const std::map<std::string, ResultLabel> RESULT_LABELS;

// Turns the body of an update reply, already decoded to UTF-8, into its outcome (the status
// code plays no part).
SyncOutcome interpret_update_reply(const std::string& body_text);

struct UpdateCallOptions {
    std::string base_url = BASE_URL;
    std::chrono::milliseconds connect_timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    std::chrono::milliseconds idle_timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    // The whole call: a worker is never held longer, however the service trickles its reply.
    std::chrono::milliseconds call_limit{SERVICE_CALL_LIMIT_SECONDS * 1000};
};

// One GET BASE_URL/api/update?token=…&client_hostname=…&client_os=…, no cookies, no retry. The
// reply is one short line; of a longer body (an error page) only the first MAX_UPDATE_REPLY_BYTES
// are read, and shown like any reply whose code is not in the table.
SyncOutcome sync_once(const std::string& token, const UpdateCallOptions& options);
inline SyncOutcome sync_once(const std::string& token) {
    return sync_once(token, {});
}

}  // namespace orvanta
