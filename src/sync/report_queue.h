// The sync workers' reports: many threads put, only the UI thread takes, without waiting.
#pragma once

#include <cstdint>
#include <string>

#include "base/locked_queue.h"

namespace orvanta {

struct SyncReport {
    std::string fqdn;
    bool ok = false;
    std::string message;  // without the time: the dashboard adds it when it shows the report
    // Which entry of the fqdn made it: the engine's serial for the entry that stood for the fqdn
    // when the call started (SyncEngine::is_current). A later entry of the same fqdn, one that
    // takes its place once the first is removed, gets another.
    std::uint64_t entry = 0;
};

using ReportQueue = LockedQueue<SyncReport>;

}  // namespace orvanta
