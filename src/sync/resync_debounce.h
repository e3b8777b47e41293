// Decides whether an event that may have moved the machine's public address (the network coming
// back, a wake from sleep) runs a "sync everything now": at most one in any RESYNC_MIN_GAP, so
// a flapping connection or a wake followed at once by the network's return costs one round of
// calls, not one per event. Pure logic: the caller gives the time.
#pragma once

#include <chrono>
#include <optional>

#include "sync/clock_reading.h"

namespace orvanta {

inline constexpr std::chrono::seconds RESYNC_MIN_GAP{60};

class ResyncDebounce {
  public:
    explicit ResyncDebounce(std::chrono::milliseconds min_gap = RESYNC_MIN_GAP);

    // True when a re-sync may run now; it then counts as run.
    bool accept(const ClockReading& now);

  private:
    std::chrono::milliseconds _min_gap;
    std::optional<ClockReading> _last_run;
};

}  // namespace orvanta
