#include "sync/resync_debounce.h"

#include <algorithm>

namespace orvanta {

ResyncDebounce::ResyncDebounce(std::chrono::milliseconds min_gap) : _min_gap(min_gap) {}

ResyncDebounce::Decision ResyncDebounce::offer(const ClockReading& now) {
    // Counted by the larger of the two clocks' advances (elapsed_between): a sleep or a wall
    // clock set forward ends the gap at once, as it did before a run could be postponed, and a
    // wall clock set back never stretches it, since the steady clock still moves. Never below
    // zero, so no wait is longer than the gap.
    const std::chrono::milliseconds since_last =
        _last_run ? std::max(elapsed_between(*_last_run, now), std::chrono::milliseconds{0})
                  : _min_gap;
    if (since_last >= _min_gap) {
        _last_run = now;
        _postponed = false;
        return {Decision::Kind::run_now};
    }
    if (_postponed) return {Decision::Kind::already_postponed};
    _postponed = true;
    return {Decision::Kind::postponed, _min_gap - since_last};
}

bool ResyncDebounce::run_postponed(const ClockReading& now) {
    if (!_postponed) return false;
    _postponed = false;
    _last_run = now;
    return true;
}

}  // namespace orvanta
