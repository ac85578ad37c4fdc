// Another program's lock on every data file, held for a stretch of a clock
// the test moves: the exclusive lock is refused, as flock refuses it, until
// the clock reaches the end of the stretch.
#pragma once

#include <sys/file.h>

#include <cerrno>
#include <chrono>

#include "common/monotonic_clock.h"
#include "support/delegating_file_system.h"

namespace vantor::testing {

class LockHeldElsewhere final : public DelegatingFileSystem {
public:
    LockHeldElsewhere(MonotonicClock& clock, std::chrono::nanoseconds heldFor)
        : clock_(clock), until_(clock.monotonicNow() + heldFor) {}
    int flock(int fd, int operation) override {
        if ((operation & LOCK_EX) && clock_.monotonicNow() < until_) {
            ++refusals;
            errno = EWOULDBLOCK;
            return -1;
        }
        return real().flock(fd, operation);
    }
    int refusals = 0;

private:
    MonotonicClock& clock_;
    MonotonicClock::Instant until_;
};

}  // namespace vantor::testing
