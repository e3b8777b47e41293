// The sync machinery of one dashboard: one long-lived worker per enabled subdomain that calls the
// update endpoint at once and then every SYNC_INTERVAL_SECONDS, short one-call threads for "sync
// everything now", and the report queue the dashboard drains on the UI thread. Every method is
// called on the UI thread; the threads share only the queue and their own stop signals.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "state/subdomain_entry.h"
#include "sync/report_queue.h"
#include "sync/stop_signal.h"
#include "sync/update_call.h"

namespace orvanta {

class SyncEngine {
  public:
    using Call = std::function<SyncOutcome(const std::string& token)>;

    // `call` and `interval` are seams for tests; the program uses sync_once and the setting.
    explicit SyncEngine(
        Call call = [](const std::string& token) { return sync_once(token); },
        std::chrono::milliseconds interval = std::chrono::seconds(SYNC_INTERVAL_SECONDS));
    // Stops every worker without waiting for it.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const std::shared_ptr<ReportQueue>& queue() const { return _queue; }

    void _start_worker(const SubdomainEntry& entry);
    void _stop_worker(const std::string& fqdn);
    void stop();
    void _sync_all_now(const SubdomainList& entries);

    bool is_running(const std::string& fqdn) const { return stop_events.count(fqdn) != 0; }

  private:
    static void _loop(Call call, std::chrono::milliseconds interval, std::string fqdn,
                      std::string token, std::shared_ptr<StopSignal> signal,
                      std::shared_ptr<ReportQueue> queue);
    static void _sync_one_now(Call call, std::string fqdn, std::string token,
                              std::shared_ptr<ReportQueue> queue);

    Call _call;
    std::chrono::milliseconds _interval;
    std::shared_ptr<ReportQueue> _queue;
    std::map<std::string, std::shared_ptr<StopSignal>> stop_events;
};

}  // namespace orvanta
