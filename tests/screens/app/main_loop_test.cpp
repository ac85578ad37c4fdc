/*
 * Runs the program on scripted keys against fakes, then checks the screen, the exit status and
 * what the fakes recorded. A test types all its keys before it calls run(), which keeps
 * runProgram's result in status and notes in waiting whether the keys ran out while the program
 * still wanted one. That flag tells a program paused at a prompt from one that has ended. The last
 * test calls showFatalFailure directly instead.
 */
#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "common/failure.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;
using testing::TempDir;

// The title question is answered "n", so the main screen follows at once.
struct MainLoopTest : ::testing::Test {
    // Start-up creates VANTOR.DAT when it is absent, so each test gets a folder of its own.
    TempDir dir;
    Harness h;
    // Stays -1 unless runProgram returns, so a run stopped at a prompt cannot pass for exit status
    // 0.
    int status = -1;
    bool waiting = false;
    void run() {
        waiting = h.runUntilIdle([&] { status = runProgram(h.program); });
    }
};

TEST_F(MainLoopTest, QuitDeclinedBringsTheMenuBack) {
    // The first n answers the title question, 6 and Enter choose Quit, and the last n declines it.
    h.terminal.type("n6\rn");
    run();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(h.program.menuChoice, 0);
    EXPECT_EQ(h.row(3, 47, 53), "SELECT ");
    EXPECT_TRUE(rowColours(h.screen(), 8, 23, 58, 15, 4));  // the highlight is on item 1 again
    EXPECT_TRUE(dir.exists("VANTOR.DAT"));
}

TEST_F(MainLoopTest, QuitConfirmedShowsTheExitBoxAndEndsWithZero) {
    h.terminal.type("n6\ry");
    run();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(status, 0);
    const Page& p = h.screen();
    EXPECT_EQ(h.row(3, 19, 58), "\xC9" + std::string(38, '\xCD') + "\xBB");
    EXPECT_EQ(h.row(10, 19, 58), "\xC8" + std::string(38, '\xCD') + "\xBC");
    EXPECT_TRUE(rowColours(p, 3, 19, 58, 15, 1));
    for (int r = 4; r <= 9; ++r) {
        EXPECT_EQ(p.at(r, 19).ch, 186);
        EXPECT_EQ(p.at(r, 58).ch, 186);
    }
    for (int r = 5; r <= 8; ++r) EXPECT_TRUE(rowColours(p, r, 28, 48, 14, 0)) << r;
    EXPECT_TRUE(rowColours(p, 9, 28, 48, 15, 0, true));
    EXPECT_TRUE(rowColours(p, 4, 20, 57, 0, 0));
    EXPECT_EQ(h.row(20), std::string(80, ' '));
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 0, 0));
    // With no key the box stays its four seconds.
    EXPECT_GE(h.clock.now - Clock::Instant{}, std::chrono::seconds(4));
}

TEST_F(MainLoopTest, ExitBoxWaitEndsAtAKey) {
    // Enter alone accepts the quit question; the space is for the exit box, and the empty key
    // queue below shows that it was read.
    h.terminal.type("n6\r\r ");
    run();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(h.terminal.keys.empty());
}

TEST_F(MainLoopTest, ModeNameIsWrittenWhileAnOperationRuns) {
    h.terminal.type("n4");  // choose the file, then stop while it asks for the name
    h.terminal.type("\r");
    run();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(h.console.page(0).at(3, 47).ch, 'L');
    // The two blanks after LOAD cover the end of SELECT, which stood in the same six columns.
    EXPECT_EQ(Harness::rowOf(h.console.page(0), 3, 47, 52), "LOAD  ");
    EXPECT_TRUE(rowColours(h.console.page(0), 3, 47, 52, 7, 1));
}

TEST_F(MainLoopTest, ShellRunsUnderTheLineAndTheScreenIsDrawnAnew) {
    h.terminal.type("n5\r");
    run();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(h.shell.runs, 1);
    EXPECT_EQ(h.terminal.suspendRow, 2);
    EXPECT_EQ(h.terminal.suspendColumn, 1);
    EXPECT_EQ(h.terminal.resumes, 1);
    // Row 3 belongs to the frame and the corner on row 6 to the menu box, so both must have been
    // drawn again.
    EXPECT_EQ(h.row(3, 1, 13), "Current file:");
    EXPECT_EQ(h.row(6, 22, 22), "\xD6");
}

TEST_F(MainLoopTest, ShellThatCannotStartIsAFailure) {
    h.shell.outcome = ShellOutcome::CouldNotStart;
    h.terminal.type("n5\r");
    // The failure has to pass through runProgram uncaught; if run() returns at all, the test
    // fails.
    try {
        run();
        FAIL() << "the shell's failure was swallowed";
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "Illegal function call");
        EXPECT_EQ(f.where(), "runShell");
    }
}

TEST_F(MainLoopTest, FatalReportNamesTheFailureAndWaitsForAKey) {
    h.terminal.type("x");  // typed ahead: dropped, so it does not skip the report
    ASSERT_TRUE(h.runUntilIdle([&] { showFatalFailure(h.program, Failure(FailureKind::DiskFull, "AddEntries")); }));
    EXPECT_TRUE(h.terminal.keys.empty());
    EXPECT_EQ(h.row(23).substr(0, 43), "Disk full in module VANTOR   at AddEntries ");
    EXPECT_EQ(h.row(24).substr(0, 31), "Hit any key to return to system");
}

}  // namespace
}  // namespace vantor
