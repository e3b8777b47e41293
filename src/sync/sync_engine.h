// The sync machinery of one dashboard: one long-lived worker per enabled subdomain that calls the
// update endpoint at once and then every SYNC_INTERVAL_SECONDS, short one-call threads for "sync
// everything now", and the report queue the dashboard drains on the UI thread. Every method is
// called on the UI thread; the threads share only the queue, their own stop signals and the set
// of one-call threads still calling.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/detached_thread.h"
#include "state/subdomain_entry.h"
#include "sync/report_queue.h"
#include "sync/stop_signal.h"
#include "sync/update_call.h"

namespace orvanta {

// Reported when the system cannot make the thread for a call; followed by its description.
inline constexpr const char* THREAD_FAILED_PREFIX = "No se pudo iniciar la sincronización: ";

class SyncEngine {
  public:
    using Call = std::function<SyncOutcome(const std::string& token)>;

    // `call`, `interval` and `start` are seams for tests; the program uses sync_once, the
    // setting and real threads.
    explicit SyncEngine(
        Call call = [](const std::string& token) { return sync_once(token); },
        std::chrono::milliseconds interval = std::chrono::seconds(SYNC_INTERVAL_SECONDS),
        ThreadStart start = start_detached_thread);
    // Stops every worker without waiting for it.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const std::shared_ptr<ReportQueue>& queue() const { return _queue; }

    // An entry whose token was not recovered gets no worker: a call would send an empty token.
    // When no thread can be made, a failure report says so and the fqdn is not running.
    void _start_worker(const SubdomainEntry& entry);
    void _stop_worker(const std::string& fqdn);
    void stop();
    // One call for every enabled entry with a recovered token, except those whose one-call
    // thread from an earlier press is still calling. Of entries sharing an fqdn only the first
    // counts (a paused first one means no call).
    void _sync_all_now(const SubdomainList& entries);

    bool is_running(const std::string& fqdn) const { return stop_events.count(fqdn) != 0; }

  private:
    class OneCallsInFlight;

    static void _loop(Call call, std::chrono::milliseconds interval, std::string fqdn,
                      std::string token, std::shared_ptr<StopSignal> signal,
                      std::shared_ptr<ReportQueue> queue);
    static void _sync_one_now(Call call, std::string fqdn, std::string token,
                              std::shared_ptr<ReportQueue> queue,
                              std::shared_ptr<OneCallsInFlight> in_flight);
    void _report_thread_failure(const std::string& fqdn, const std::string& detail);

    Call _call;
    std::chrono::milliseconds _interval;
    ThreadStart _start;
    std::shared_ptr<ReportQueue> _queue;
    std::shared_ptr<OneCallsInFlight> _one_calls;
    std::map<std::string, std::shared_ptr<StopSignal>> stop_events;
};

}  // namespace orvanta
