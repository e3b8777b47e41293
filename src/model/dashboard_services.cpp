/*
 * Connects the dashboard's interfaces to the program's own update call, interval constant and
 * clocks, and completes a partly filled set of services.
 */
#include "model/dashboard_services.h"

#include "base/settings.h"

namespace orvanta {

SyncOutcome ServiceSyncCalls::update(const std::string& token) {
    return sync_once(token);
}

std::chrono::milliseconds ServiceSyncCalls::interval() const {
    return std::chrono::seconds(SYNC_INTERVAL_SECONDS);
}

QTime SystemClock::now() const {
    return QTime::currentTime();
}

ClockReading SystemClock::clocks() const {
    return read_clocks();
}

DashboardServices with_platform_services(DashboardServices services) {
    // Each member is tested on its own, so a caller can replace one, such as the clock, and still
    // get the others.
    if (!services.sync) services.sync = std::make_shared<ServiceSyncCalls>();
    if (!services.clock) services.clock = std::make_shared<SystemClock>();
    if (!services.startup) services.startup = std::make_shared<PlatformStartupRegistration>();
    if (!services.start_thread) services.start_thread = start_detached_thread;
    return services;
}

}  // namespace orvanta
