// Stands in for the update call of a SyncEngine. Each call is logged with its token, thread and
// times; calls for a held token block until the token is released (or for 30 s at most). The
// token "bad" fails, every other succeeds with "reply for <token>". The log is shared with the
// engine's threads, which may outlive a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_engine.h"

namespace orvanta::testing {

class HeldUpdateService {
  public:
    using Clock = std::chrono::steady_clock;

    struct CallRecord {
        std::string token;
        std::thread::id thread;
        Clock::time_point started;
        Clock::time_point finished;  // default while the call runs
    };

    SyncEngine::Call call() const {
        return [state = _state](const std::string& token) {
            std::unique_lock lock(state->mutex);
            const std::size_t index = state->calls.size();
            state->calls.push_back({token, std::this_thread::get_id(), Clock::now(), {}});
            state->changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return state->held.count(token) == 0; });
            state->calls[index].finished = Clock::now();
            return SyncOutcome{token != "bad", "reply for " + token};
        };
    }

    void hold(const std::string& token) {
        std::lock_guard lock(_state->mutex);
        _state->held.insert(token);
    }
    void release_all() {
        {
            std::lock_guard lock(_state->mutex);
            _state->held.clear();
        }
        _state->changed.notify_all();
    }

    std::vector<CallRecord> calls() const {
        std::lock_guard lock(_state->mutex);
        return _state->calls;
    }
    int calls_for(const std::string& token) const {
        return count([&token](const CallRecord& record, bool) { return record.token == token; });
    }
    int started() const {
        return count([](const CallRecord&, bool) { return true; });
    }
    int running_calls() const {
        return count([](const CallRecord& record, bool) { return running(record); });
    }
    int finished() const {
        return count([](const CallRecord& record, bool) { return !running(record); });
    }
    // Calls still running although their token is not held: they are on their way to an end.
    int unheld_running() const {
        return count([](const CallRecord& record, bool held) { return running(record) && !held; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<CallRecord> calls;
        std::set<std::string> held;
    };
    static bool running(const CallRecord& record) { return record.finished == Clock::time_point{}; }

    // The calls for which `counts(record, whether its token is held now)` is true, all seen at
    // one moment.
    template <class Counts>
    int count(Counts counts) const {
        std::lock_guard lock(_state->mutex);
        int found = 0;
        for (const CallRecord& record : _state->calls) {
            found += counts(record, _state->held.count(record.token) != 0) ? 1 : 0;
        }
        return found;
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace orvanta::testing
