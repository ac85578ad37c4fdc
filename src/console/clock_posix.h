// The machine's own clocks.
#pragma once

#include "console/clock.h"

namespace vantor {

class SystemClock final : public Clock {
public:
    LocalTime localNow() override;
    Instant monotonicNow() override;
    void sleepUntil(Instant when) override;
};

}  // namespace vantor
