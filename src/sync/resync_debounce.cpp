#include "sync/resync_debounce.h"

namespace orvanta {

ResyncDebounce::ResyncDebounce(std::chrono::milliseconds min_gap) : _min_gap(min_gap) {}

bool ResyncDebounce::accept(const ClockReading& now) {
    if (_last_run && elapsed_between(*_last_run, now) < _min_gap) return false;
    _last_run = now;
    return true;
}

}  // namespace orvanta
