// The wait for another program's lock on the data file, as the screens show
// it: a line on row 25 once the wait has lasted half a second, Escape to give
// up, and every other key kept for after the write.
#pragma once

#include <string>
#include <vector>

#include "cardfile/lock_wait.h"
#include "console/clock.h"
#include "console/keys.h"
#include "ui/program.h"

namespace vantor {

class ScreenLockWait final : public LockWait {
public:
    explicit ScreenLockWait(Program& program);
    bool waitAgain(int refusals) override;
    void waitOver() override;

private:
    Console& con_;
    std::string notice_;
    Clock::Instant since_{};
    bool shown_ = false;
    std::vector<Key> typed_;   // keys pressed during the wait, in order
};

}  // namespace vantor
