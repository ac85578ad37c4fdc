// The machine's own clocks.
#pragma once

#include <optional>

#include "console/clock.h"

namespace vantor {

class SystemClock final : public Clock {
public:
    SystemClock() = default;
    // A wall clock that stands still at `fixed` (the time of day and the date
    // only; waits and timers still run on the machine's clock).
    explicit SystemClock(std::optional<LocalTime> fixed) : fixed_(fixed) {}
    LocalTime localNow() override;
    Instant monotonicNow() override;
    void sleepUntil(Instant when) override;

private:
    std::optional<LocalTime> fixed_;
};

// The wall-clock time the picture tool fixes through VANTOR_FIXED_CLOCK
// ("YYYY-MM-DD HH:MM:SS"), so that a picture whose screen did not change is
// written byte for byte the same. Nothing when it is unset or malformed.
std::optional<LocalTime> fixedClockFromEnvironment();

}  // namespace vantor
