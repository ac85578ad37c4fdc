/*
 * Sleeps between tries for a lock, longer as refusals mount, and never gives up.
 */
#include "cardfile/lock_wait.h"

#include <algorithm>
#include <chrono>

namespace vantor {

bool PatientLockWait::waitAgain(int refusals) {
    clock_.sleepUntil(clock_.monotonicNow() + std::chrono::milliseconds(lockRetryMilliseconds(refusals)));
    return true;
}

LockWait& patientLockWait() {
    static PatientLockWait wait;   // no state of its own
    return wait;
}

int lockRetryMilliseconds(int refusals) {
    constexpr int first = 2, longest = 100;
    // Bounds the shift: refusals 1, 2, 3 wait 2, 4, 8; from 7 on, 128 becomes 100.
    const int doublings = std::clamp(refusals - 1, 0, 6);
    return std::min(longest, first << doublings);
}

}  // namespace vantor
