// Decides when an event that may have moved the machine's public address (the network coming
// back, a wake from sleep) runs a "sync everything now": at most one in any RESYNC_MIN_GAP, so
// a flapping connection or a wake followed at once by the network's return costs one round of
// calls, not one per event. An event inside the gap is not dropped, since the second return of
// a flapping connection is the one that may carry the new address: it is postponed to the gap's
// end, and any more events before then ride on that same postponed run. Pure logic: the caller
// gives the time and runs the postponed sync when the wait it was told is over.
#pragma once

#include <chrono>
#include <optional>

#include "sync/clock_reading.h"

namespace orvanta {

inline constexpr std::chrono::seconds RESYNC_MIN_GAP{60};

class ResyncDebounce {
  public:
    struct Decision {
        enum class Kind {
            // Run now; it counts as run, and replaces a postponed run that was still waiting.
            run_now,
            // Run once `wait` from now has passed (see run_postponed).
            postponed,
            // A run is postponed already; this event changes nothing.
            already_postponed,
        };
        Kind kind;
        // Only for `postponed`: more than zero and at most the gap, whatever the clocks did.
        std::chrono::milliseconds wait{0};
    };

    explicit ResyncDebounce(std::chrono::milliseconds min_gap = RESYNC_MIN_GAP);

    // An event at `now`.
    Decision offer(const ClockReading& now);
    // The wait of a postponed run is over: true when one was waiting; it then counts as run at
    // `now`. The caller's timer is trusted rather than the clocks: a wall clock set back, or a
    // timer that fires a little early, must not keep the postponed run from ever going.
    bool run_postponed(const ClockReading& now);
    void cancel_postponed() { _postponed = false; }

  private:
    std::chrono::milliseconds _min_gap;
    std::optional<ClockReading> _last_run;
    bool _postponed = false;
};

}  // namespace orvanta
