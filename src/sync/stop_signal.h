// A flag that starts cleared, is set once and never cleared, and can be waited on with a time
// limit that a set ends early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvanta {

class StopSignal {
  public:
    void set() {
        {
            std::lock_guard lock(_mutex);
            _set = true;
        }
        _changed.notify_all();
    }

    bool is_set() const {
        std::lock_guard lock(_mutex);
        return _set;
    }

    // Returns true when the signal was set before the limit passed.
    bool wait_for(std::chrono::milliseconds limit) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, limit, [this] { return _set; });
    }

  private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _set = false;
};

}  // namespace orvanta
