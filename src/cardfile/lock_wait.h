// How a writer waits for the lock that another program holds on a data file.
// The file layer only tries the lock again; how long to wait between tries,
// what the user sees meanwhile and whether to give up is the waiter's.
#pragma once

#include "common/monotonic_clock.h"

namespace vantor {

class LockWait {
public:
    virtual ~LockWait() = default;
    // The lock is held elsewhere, and has been refused `refusals` times in
    // this wait (1 the first time): waits a while, then true to try again or
    // false to give up, after which nothing is written.
    virtual bool waitAgain(int refusals) = 0;
    // The wait is over: the lock was taken, or given up.
    virtual void waitOver() {}
};

// Waits for as long as the lock is held, asleep on `clock` between tries
// (lockRetryMilliseconds): for writers that have no one to show the wait to
// or to ask.
class PatientLockWait final : public LockWait {
public:
    explicit PatientLockWait(MonotonicClock& clock = steadyClock()) : clock_(clock) {}
    bool waitAgain(int refusals) override;

private:
    MonotonicClock& clock_;
};

// A PatientLockWait on the machine's steady clock.
LockWait& patientLockWait();

// The pause before the next try: short at first, since one of our own
// writers holds the lock for one card or one rewrite, then longer, up to a
// tenth of a second, for a program that keeps it.
int lockRetryMilliseconds(int refusals);

}  // namespace vantor
