/*
 * Gives local wall time from the system, or one fixed time when the object holds it; the monotonic
 * reading and sleeps use the shared steady clock either way, so waits still end.
 */
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "console/clock_posix.h"

namespace vantor {

LocalTime SystemClock::localNow() {
    if (fixed_) return *fixed_;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0: 124 and 0 become January 2024.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;   // a leap second reads as :59
    t.microsecond = static_cast<int>(now.tv_nsec / 1000);
    return t;
}

Clock::Instant SystemClock::monotonicNow() { return steadyClock().monotonicNow(); }

void SystemClock::sleepUntil(Instant when) { steadyClock().sleepUntil(when); }

std::optional<LocalTime> fixedClockFromEnvironment() {
    const char* text = std::getenv("VANTOR_FIXED_CLOCK");
    if (!text || !*text) return std::nullopt;
    LocalTime t;
    char end = 0;
    // The final %c catches trailing text: one more character makes the count 7, and the value is
    // refused.
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                    &end) != 6)
        return std::nullopt;
    // sscanf checks no ranges, so month 13 gets this far and is refused here.
    const bool valid = t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                       t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
                       t.second <= 59;
    if (!valid) return std::nullopt;
    t.microsecond = 0;
    return t;
}

}  // namespace vantor
