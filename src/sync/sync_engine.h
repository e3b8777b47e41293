// The sync machinery of one dashboard: one long-lived worker per enabled subdomain that calls the
// update endpoint at once and then every SYNC_INTERVAL_SECONDS, short one-call threads for "sync
// everything now", and the report queue the dashboard drains on the UI thread. Every method is
// called on the UI thread; the threads share only the queue, their own stop signals and the set
// of one-call threads still calling.
//
// Reports go by fqdn, and each carries the serial of the entry that stood for its fqdn when the
// call started. An entry that is removed is retired: calls of it that are still running report
// under its serial, which no later entry of that fqdn gets, so they cannot pass for the entry
// that takes its place.
#pragma once

#include <chrono>
#include <cstdint>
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
    // The entry that stands for `fqdn` is gone: its worker stops, and the next entry started
    // for the fqdn is another one (a new serial).
    void retire(const std::string& fqdn);
    // Whether `report` comes from the entry that stands for its fqdn now, not a retired one.
    bool is_current(const SyncReport& report) const;
    // One call for every enabled entry with a recovered token, except those whose one-call
    // thread from an earlier press is still calling. Of entries sharing an fqdn only the first
    // counts (a paused first one means no call).
    void _sync_all_now(const SubdomainList& entries);

    bool is_running(const std::string& fqdn) const { return stop_events.count(fqdn) != 0; }

  private:
    class OneCallsInFlight;

    // Who is calling, and where the report goes: what a thread copies.
    struct Caller {
        std::string fqdn;
        std::uint64_t entry;
        std::shared_ptr<ReportQueue> queue;

        void report(SyncOutcome outcome) const;
    };

    static void _loop(Call call, std::chrono::milliseconds interval, Caller caller,
                      std::string token, std::shared_ptr<StopSignal> signal);
    static void _sync_one_now(Call call, Caller caller, std::string token,
                              std::shared_ptr<OneCallsInFlight> in_flight);
    // The serial of the entry that stands for `fqdn`, given at its first call.
    std::uint64_t _entry_serial(const std::string& fqdn);
    Caller _caller(const std::string& fqdn);
    void _report_thread_failure(const std::string& fqdn, const std::string& detail);

    Call _call;
    std::chrono::milliseconds _interval;
    ThreadStart _start;
    std::shared_ptr<ReportQueue> _queue;
    std::shared_ptr<OneCallsInFlight> _one_calls;
    std::map<std::string, std::shared_ptr<StopSignal>> stop_events;
    std::map<std::string, std::uint64_t> _entry_serials;
    std::uint64_t _last_serial = 0;
};

}  // namespace orvanta
