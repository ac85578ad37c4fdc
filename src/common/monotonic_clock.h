// The seam to the passing of time that every layer may wait on: a monotonic
// clock and a sleep until an instant of it. The console's Clock adds the
// wall clock to it; a test's clock moves only as the program sleeps, so a
// wait of minutes takes no time at all.
#pragma once

#include <chrono>
#include <thread>

namespace vantor {

class MonotonicClock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual Instant monotonicNow() = 0;
    virtual void sleepUntil(Instant when) = 0;
};

// The machine's steady clock, for waits that no screen times.
class SteadyClock final : public MonotonicClock {
public:
    Instant monotonicNow() override { return std::chrono::steady_clock::now(); }
    // sleep_until resumes after a signal and sleeps on to the deadline.
    void sleepUntil(Instant when) override { std::this_thread::sleep_until(when); }
};

inline MonotonicClock& steadyClock() {
    static SteadyClock clock;   // no state of its own
    return clock;
}

}  // namespace vantor
