// The seam to time: the wall clock for the time and date texts, a monotonic
// clock for tones and timed waits.
#pragma once

#include <chrono>

namespace vantor {

struct LocalTime {
    int year = 1970, month = 1, day = 1;     // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;    // 0..23, 0..59, 0..59
    int microsecond = 0;                     // 0..999999
};

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual LocalTime localNow() = 0;
    virtual Instant monotonicNow() = 0;
    virtual void sleepUntil(Instant when) = 0;
};

}  // namespace vantor
