// One look at both clocks the re-sync logic needs. The steady clock stands still while the
// machine sleeps on some systems, and the wall clock can be set back by hand; between them they
// tell how much time the user has lived through.
#pragma once

#include <chrono>
#include <functional>

namespace orvanta {

struct ClockReading {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
};

using ClockSource = std::function<ClockReading()>;

ClockReading read_clocks();

// The larger of the two clocks' advances from `earlier` to `later`: a sleep that froze the steady
// clock still shows on the wall clock, and a wall clock set back still leaves the steady one.
std::chrono::milliseconds elapsed_between(const ClockReading& earlier, const ClockReading& later);

}  // namespace orvanta
