// The sync workers' reports: many threads put, only the UI thread takes, without waiting.
#pragma once

#include <string>

#include "base/locked_queue.h"

namespace orvanta {

struct SyncReport {
    std::string fqdn;
    bool ok = false;
    std::string message;  // without the time: the dashboard adds it when it shows the report
};

using ReportQueue = LockedQueue<SyncReport>;

}  // namespace orvanta
