/*
 * A tick reports a wake when more than interval plus slack, 90 s by default, separates it from the
 * previous one.
 */
#include "sync/wake_detector.h"

namespace orvanta {

WakeDetector::WakeDetector(std::chrono::milliseconds interval, std::chrono::milliseconds slack)
    : _interval(interval), _slack(slack) {}

bool WakeDetector::tick(const ClockReading& now) {
    const bool woke = _previous && elapsed_between(*_previous, now) > _interval + _slack;
    // Stored after every tick, so one sleep is reported once.
    _previous = now;
    return woke;
}

}  // namespace orvanta
