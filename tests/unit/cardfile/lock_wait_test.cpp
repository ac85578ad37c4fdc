// The wait for another program's lock by a writer without a screen: asleep on
// its clock between tries, for as long as the lock is held.
#include "cardfile/lock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cardfile/card_file.h"
#include "common/monotonic_clock.h"
#include "support/lock_held_elsewhere.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// A clock that moves only as the wait sleeps on it.
class SleptClock final : public MonotonicClock {
public:
    Instant monotonicNow() override { return now; }
    void sleepUntil(Instant when) override {
        if (when > now) {
            slept += when - now;
            now = when;
        }
    }
    Instant now{};
    std::chrono::nanoseconds slept{};
};

TEST(PatientLockWait, WaitsOutALockHeldForMinutesAndTakesItWithinATenthOfASecond) {
    testing::TempDir dir;
    dir.write("CARDS.DAT", "");
    SleptClock clock;
    const auto start = clock.now;
    testing::LockHeldElsewhere files(clock, 10min);
    PatientLockWait wait(clock);

    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files, wait);
    file.appendCard(CardRecord{"Ann", "Acme", 1990, 1, "Mint", Money::fromCount(10000)});

    EXPECT_EQ(dir.read("CARDS.DAT"), "\"Ann\",\"Acme\",1990,1,\"Mint\",1\r\n");
    EXPECT_GE(clock.now - start, 10min);
    EXPECT_LE(clock.now - start, 10min + 100ms);
    EXPECT_EQ(clock.slept, clock.now - start);
    EXPECT_GT(files.refusals, 6000);
}

}  // namespace
}  // namespace vantor
