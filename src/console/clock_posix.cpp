#include <time.h>

#include <thread>

#include "console/clock_posix.h"

namespace vantor {

LocalTime SystemClock::localNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;   // a leap second reads as :59
    t.microsecond = static_cast<int>(now.tv_nsec / 1000);
    return t;
}

Clock::Instant SystemClock::monotonicNow() { return std::chrono::steady_clock::now(); }

// sleep_until resumes after a signal and sleeps on to the deadline.
void SystemClock::sleepUntil(Instant when) { std::this_thread::sleep_until(when); }

}  // namespace vantor
