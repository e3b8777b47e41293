// Update calls for the dashboard's tests, answered without a network. Their state is shared with
// the calls: a worker stopped during a call finishes it after the test's dashboard, and the
// fake, are gone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/sync_engine.h"

namespace orvanta {

// Records every update call and answers with a fixed outcome; can hold calls until released.
// Its state is shared with the calls: a worker stopped during a call finishes it after the
// test's dashboard, and this object, are gone.
class FakeUpdateService {
  public:
    ~FakeUpdateService() { release(); }

    SyncEngine::Call call() {
        return [state = _state](const std::string& token) {
            std::unique_lock lock(state->mutex);
            state->tokens.push_back(token);
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return !state->hold; });
            return state->outcome;
        };
    }

    void answer(SyncOutcome outcome) {
        std::lock_guard lock(_state->mutex);
        _state->outcome = std::move(outcome);
    }
    void hold() {
        std::lock_guard lock(_state->mutex);
        _state->hold = true;
    }
    void release() {
        {
            std::lock_guard lock(_state->mutex);
            _state->hold = false;
        }
        _state->changed.notify_all();
    }
    int calls_for(const std::string& token) {
        std::lock_guard lock(_state->mutex);
        return static_cast<int>(std::count(_state->tokens.begin(), _state->tokens.end(), token));
    }
    int calls() {
        std::lock_guard lock(_state->mutex);
        return static_cast<int>(_state->tokens.size());
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> tokens;
        SyncOutcome outcome{true, "IP actualizada — 203.0.113.7"};
        bool hold = false;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Answers the update calls with a script, one outcome per call in order; once the script is
// used up, a call waits until released and then answers `last`.
class ScriptedCalls {
  public:
    explicit ScriptedCalls(std::vector<SyncOutcome> script, SyncOutcome last = {false, "tarde"})
        : _state(std::make_shared<State>()) {
        _state->script = std::move(script);
        _state->last = std::move(last);
    }
    ~ScriptedCalls() { release(); }

    SyncEngine::Call call() const {
        return [state = _state](const std::string&) {
            std::unique_lock lock(state->mutex);
            const std::size_t index = state->calls++;
            state->changed.notify_all();
            if (index < state->script.size()) return state->script[index];
            state->changed.wait(lock, [&state] { return state->released; });
            return state->last;
        };
    }
    int calls() const {
        std::lock_guard lock(_state->mutex);
        return static_cast<int>(_state->calls);
    }
    void release() {
        {
            std::lock_guard lock(_state->mutex);
            _state->released = true;
        }
        _state->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<SyncOutcome> script;
        SyncOutcome last;
        std::size_t calls = 0;
        bool released = false;
    };
    std::shared_ptr<State> _state;
};

}  // namespace orvanta
