// Notices that the machine has slept, without any platform hook: it is told the time at every
// tick of a timer that should fire every `interval`, and a tick that comes far later than that
// (by the larger of the two clocks, see elapsed_between) means the machine was asleep in
// between. A wall clock moved forward by hand looks the same; it costs one extra re-sync.
#pragma once

#include <chrono>
#include <optional>

#include "sync/clock_reading.h"

namespace orvanta {

inline constexpr std::chrono::seconds WAKE_CHECK_INTERVAL{30};
// How late a tick may come before it counts as a wake: a busy machine delays timers by seconds,
// never by a minute.
inline constexpr std::chrono::seconds WAKE_SLACK{60};

class WakeDetector {
  public:
    explicit WakeDetector(std::chrono::milliseconds interval = WAKE_CHECK_INTERVAL,
                          std::chrono::milliseconds slack = WAKE_SLACK);

    // True when the time since the previous tick shows a sleep. The first tick only starts.
    bool tick(const ClockReading& now);

  private:
    std::chrono::milliseconds _interval;
    std::chrono::milliseconds _slack;
    std::optional<ClockReading> _previous;
};

}  // namespace orvanta
