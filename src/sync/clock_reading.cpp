/*
 * Samples both clocks one after the other and measures the time between two samples.
 */
#include "sync/clock_reading.h"

#include <algorithm>

namespace orvanta {

ClockReading read_clocks() {
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

std::chrono::milliseconds elapsed_between(const ClockReading& earlier, const ClockReading& later) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // With readings in order the steady advance is never negative: steady 5 s against wall -3600 s
    // gives 5 s.
    return std::max(duration_cast<milliseconds>(later.steady - earlier.steady),
                    duration_cast<milliseconds>(later.wall - earlier.wall));
}

}  // namespace orvanta
