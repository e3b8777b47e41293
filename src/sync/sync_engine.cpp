#include "sync/sync_engine.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace orvanta {

// The entries (by serial) whose "sync everything now" call has not ended yet. Shared with the
// one-call threads, which may outlive the engine.
class SyncEngine::OneCallsInFlight {
  public:
    // False when the entry is already calling.
    bool add(std::uint64_t entry) {
        std::lock_guard lock(_mutex);
        return _entries.insert(entry).second;
    }
    void remove(std::uint64_t entry) {
        std::lock_guard lock(_mutex);
        _entries.erase(entry);
    }

  private:
    std::mutex _mutex;
    std::set<std::uint64_t> _entries;
};

void SyncEngine::Caller::report(SyncOutcome outcome) const {
    queue->put({fqdn, outcome.ok, std::move(outcome.message), entry});
}

SyncEngine::SyncEngine(Call call, std::chrono::milliseconds interval, ThreadStart start)
    : _call(std::move(call)),
      _interval(interval),
      _start(std::move(start)),
      _queue(std::make_shared<ReportQueue>()),
      _one_calls(std::make_shared<OneCallsInFlight>()) {}

SyncEngine::~SyncEngine() {
    stop();
}

void SyncEngine::_start_worker(const SubdomainEntry& entry) {
    const std::string fqdn = entry.fqdn();
    if (!entry.token_recovered() || stop_events.count(fqdn) != 0) return;
    auto signal = std::make_shared<StopSignal>();
    // The thread gets copies of everything it uses; the entry may be gone before it ends.
    const std::optional<std::string> failure =
        start_thread(_start, [call = _call, interval = _interval, caller = _caller(fqdn),
                              token = entry.token(), signal]() mutable {
            _loop(std::move(call), interval, std::move(caller), std::move(token),
                  std::move(signal));
        });
    if (failure) {
        _report_thread_failure(fqdn, *failure);
        return;
    }
    stop_events.emplace(fqdn, std::move(signal));
}

void SyncEngine::_stop_worker(const std::string& fqdn) {
    const auto found = stop_events.find(fqdn);
    if (found == stop_events.end()) return;
    const std::shared_ptr<StopSignal> signal = found->second;
    stop_events.erase(found);
    // Never waits: a worker inside a call finishes it, reports and then ends on its own.
    signal->set();
}

void SyncEngine::retire(const std::string& fqdn) {
    _stop_worker(fqdn);
    _entry_serials.erase(fqdn);
}

bool SyncEngine::is_current(const SyncReport& report) const {
    const auto found = _entry_serials.find(report.fqdn);
    return found != _entry_serials.end() && found->second == report.entry;
}

std::uint64_t SyncEngine::_entry_serial(const std::string& fqdn) {
    const auto [found, added] = _entry_serials.try_emplace(fqdn, _last_serial + 1);
    if (added) ++_last_serial;
    return found->second;
}

SyncEngine::Caller SyncEngine::_caller(const std::string& fqdn) {
    return {fqdn, _entry_serial(fqdn), _queue};
}

void SyncEngine::stop() {
    std::vector<std::string> running;
    running.reserve(stop_events.size());
    for (const auto& [fqdn, signal] : stop_events) running.push_back(fqdn);
    for (const std::string& fqdn : running) _stop_worker(fqdn);
}

void SyncEngine::_sync_all_now(const SubdomainList& entries) {
    std::set<std::string> seen;
    for (const SubdomainEntry& entry : entries) {
        const std::string fqdn = entry.fqdn();
        // Reports go by fqdn: a later entry of the same one would report as the first.
        if (!seen.insert(fqdn).second) continue;
        if (!entry.enabled() || !entry.token_recovered()) continue;
        Caller caller = _caller(fqdn);
        const std::uint64_t serial = caller.entry;
        // A call that hangs must not gain a companion with every press.
        if (!_one_calls->add(serial)) continue;
        const std::optional<std::string> failure =
            start_thread(_start, [call = _call, caller = std::move(caller), token = entry.token(),
                                  in_flight = _one_calls]() mutable {
                _sync_one_now(std::move(call), std::move(caller), std::move(token),
                              std::move(in_flight));
            });
        if (failure) {
            _one_calls->remove(serial);
            _report_thread_failure(fqdn, *failure);
        }
    }
}

void SyncEngine::_report_thread_failure(const std::string& fqdn, const std::string& detail) {
    _caller(fqdn).report({false, THREAD_FAILED_PREFIX + detail});
}

void SyncEngine::_loop(Call call, std::chrono::milliseconds interval, Caller caller,
                       std::string token, std::shared_ptr<StopSignal> signal) {
    while (!signal->is_set()) {
        caller.report(call(token));
        // The same wait after every outcome: no back-off, no jitter.
        signal->wait_for(interval);
    }
}

void SyncEngine::_sync_one_now(Call call, Caller caller, std::string token,
                               std::shared_ptr<OneCallsInFlight> in_flight) {
    SyncOutcome outcome = call(token);
    // Before the report: once its outcome is shown, the next press calls again.
    in_flight->remove(caller.entry);
    caller.report(std::move(outcome));
}

}  // namespace orvanta
