// The seam to time: the wall clock for the time and date texts, and the
// monotonic clock (common/monotonic_clock.h) for tones and timed waits.
#pragma once

#include "common/monotonic_clock.h"

namespace vantor {

struct LocalTime {
    int year = 1970, month = 1, day = 1;     // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;    // 0..23, 0..59, 0..59
    int microsecond = 0;                     // 0..999999
};

class Clock : public MonotonicClock {
public:
    virtual LocalTime localNow() = 0;
};

}  // namespace vantor
