#include "sync/sync_engine.h"

#include <thread>
#include <utility>
#include <vector>

namespace orvanta {

SyncEngine::SyncEngine(Call call, std::chrono::milliseconds interval)
    : _call(std::move(call)), _interval(interval), _queue(std::make_shared<ReportQueue>()) {}

SyncEngine::~SyncEngine() {
    stop();
}

void SyncEngine::_start_worker(const SubdomainEntry& entry) {
    const std::string fqdn = entry.fqdn();
    if (stop_events.count(fqdn) != 0) return;
    auto signal = std::make_shared<StopSignal>();
    stop_events.emplace(fqdn, signal);
    // The thread gets copies of everything it uses; the entry may be gone before it ends.
    std::thread(&SyncEngine::_loop, _call, _interval, fqdn, entry.token(), std::move(signal),
                _queue)
        .detach();
}

void SyncEngine::_stop_worker(const std::string& fqdn) {
    const auto found = stop_events.find(fqdn);
    if (found == stop_events.end()) return;
    const std::shared_ptr<StopSignal> signal = found->second;
    stop_events.erase(found);
    // Never waits: a worker inside a call finishes it, reports and then ends on its own.
    signal->set();
}

void SyncEngine::stop() {
    std::vector<std::string> running;
    running.reserve(stop_events.size());
    for (const auto& [fqdn, signal] : stop_events) running.push_back(fqdn);
    for (const std::string& fqdn : running) _stop_worker(fqdn);
}

void SyncEngine::_sync_all_now(const SubdomainList& entries) {
    for (const SubdomainEntry& entry : entries) {
        if (!entry.enabled()) continue;
        std::thread(&SyncEngine::_sync_one_now, _call, entry.fqdn(), entry.token(), _queue)
            .detach();
    }
}

void SyncEngine::_loop(Call call, std::chrono::milliseconds interval, std::string fqdn,
                       std::string token, std::shared_ptr<StopSignal> signal,
                       std::shared_ptr<ReportQueue> queue) {
    while (!signal->is_set()) {
        SyncOutcome outcome = call(token);
        queue->put({fqdn, outcome.ok, std::move(outcome.message)});
        // The same wait after every outcome: no back-off, no jitter.
        signal->wait_for(interval);
    }
}

void SyncEngine::_sync_one_now(Call call, std::string fqdn, std::string token,
                               std::shared_ptr<ReportQueue> queue) {
    SyncOutcome outcome = call(token);
    queue->put({std::move(fqdn), outcome.ok, std::move(outcome.message)});
}

}  // namespace orvanta
