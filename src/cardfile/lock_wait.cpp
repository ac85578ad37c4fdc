#include "cardfile/lock_wait.h"

#include <time.h>

#include <algorithm>

namespace vantor {

namespace {

class PatientLockWait final : public LockWait {
public:
    bool waitAgain(int refusals) override {
        const long milliseconds = lockRetryMilliseconds(refusals);
        struct timespec pause {milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
        ::nanosleep(&pause, nullptr);
        return true;
    }
};

}  // namespace

LockWait& patientLockWait() {
    static PatientLockWait wait;   // no state of its own
    return wait;
}

int lockRetryMilliseconds(int refusals) {
    constexpr int first = 2, longest = 100;
    const int doublings = std::clamp(refusals - 1, 0, 6);
    return std::min(longest, first << doublings);
}

}  // namespace vantor
