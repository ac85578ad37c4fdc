// The wait for a lock another program holds on the data file, as the adding
// and the search screens live it: on the program's clock, with the lock held
// for a stretch of that clock.
#include "ui/lock_wait_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "operations/add_entries.h"
#include "operations/search_records.h"
#include "support/fakes.h"
#include "support/lock_held_elsewhere.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::TempDir;

const std::string ann = "\"Ann\",\"Acme\",1990,1,\"Mint\",1\r\n";
const std::string bob = "\"Bob\",\"Best\",1991,2,\"Good\",2\r\n";
const std::string doeKeys = "Doe\rAcme\r1989\r117\rMint\r12.50\r";
const std::string doeLine = "\"Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n";
const std::string notice =
    "Waiting for another program to finish with VANTOR.DAT... (Esc gives up)";
constexpr char escape = '\x1b';

struct LockedFile {
    TempDir dir;
    Harness h;
    testing::LockHeldElsewhere files;
    Program program{.console = h.console, .printer = h.printer, .files = files};

    LockedFile(const std::string& bytes, std::chrono::milliseconds heldFor) : files(h.clock, heldFor) {
        dir.write("VANTOR.DAT", bytes);
    }
    std::string data() const { return dir.read("VANTOR.DAT"); }
    // Whether any frame sent showed the wait on row 25, white on blue.
    bool noticeShown() const {
        for (const Frame& f : h.terminal.frames) {
            if (Harness::rowOf(f.page, 25, 1, int(notice.size())) == notice && f.page.at(25, 1).fg == 15 &&
                f.page.at(25, 1).bg == 1) {
                return true;
            }
        }
        return false;
    }
    std::string popUp() const { return h.row(12, 25, 59); }
    // Escape, pressed once the wait is on the screen.
    void escapeOnceShown() {
        h.terminal.whenIdle = [this] {
            const Frame& last = h.terminal.frames.back();
            if (Harness::rowOf(last.page, 25, 1, int(notice.size())) == notice) {
                h.terminal.type(std::string(1, escape));
                h.terminal.whenIdle = nullptr;
            }
        };
    }
};

std::string box(std::string text) {
    text.resize(35, ' ');
    return text;
}

TEST(LockWait, AnAddedCardWaitsForTheLockAsLongAsItIsHeldAndKeepsWhatIsTypedMeanwhile) {
    struct Case {
        const char* label;
        std::chrono::milliseconds heldFor;
        bool shown;   // the wait was long enough to be shown
    };
    const Case cases[] = {
        {"a short wait goes unseen", 300ms, false},
        {"a wait of seconds is shown", 3s, true},
        {"a wait of ten minutes is still waited out", 600s, true},
    };
    for (const Case& c : cases) {
        LockedFile f(ann, c.heldFor);
        // The next card is typed while the first waits for the lock.
        f.h.terminal.type(doeKeys + "Eve\rBest\r1\r2\rGood\r3\r");
        EXPECT_TRUE(f.h.runUntilIdle([&] { AddEntries(f.program); })) << c.label;
        EXPECT_GT(f.files.refusals, 0) << c.label;
        EXPECT_EQ(f.noticeShown(), c.shown) << c.label;
        EXPECT_EQ(f.data(), ann + doeLine + "\"Eve\",\"Best\",1,2,\"Good\",3\r\n") << c.label;
        // The wait's line is gone once the card is written.
        EXPECT_EQ(f.h.row(25).substr(0, 16), "Enter CARD data.") << c.label;
    }
}

TEST(LockWait, EscapeGivesUpAndThePopUpWaitsForAKeyPressedAfterIt) {
    LockedFile f(ann, 600s);
    // What was typed before Escape belongs to the card that is not saved.
    f.h.terminal.type(doeKeys + "Eve\r");
    f.escapeOnceShown();
    EXPECT_TRUE(f.h.runUntilIdle([&] { AddEntries(f.program); }));
    EXPECT_TRUE(f.noticeShown());
    EXPECT_EQ(f.popUp(), box("   Error!  Not saved: file in use."));
    EXPECT_EQ(f.data(), ann);
    EXPECT_GE(f.h.terminal.discards, 1);
}

TEST(LockWait, ARemovalOrAnEditWaitsTooAndEscapeLeavesTheFileAsItWas) {
    struct Case {
        const char* label;
        std::string keys;   // after the search shows Bob
        std::chrono::milliseconds heldFor;
        bool givenUp;
        std::string after;
    };
    const std::string editedBob = "\"Zed\",\"Best\", 1991, 2,\"Good\", 2\r\n";
    const Case cases[] = {
        {"a removal, once the lock is free", "Ry", 2s, false, ann},
        {"an edit, once the lock is free", "EZed\r\r\r\r\r\ry", 2s, false, ann + editedBob},
        {"a removal given up", "Ry", 600s, true, ann + bob},
        {"an edit given up", "EZed\r\r\r\r\r\ry", 600s, true, ann + bob},
    };
    for (const Case& c : cases) {
        LockedFile f(ann + bob, c.heldFor);
        f.h.terminal.type("1\r\r\r" + c.keys);
        if (c.givenUp) f.escapeOnceShown();
        // An edit of the last card ends the search; the rest wait for a key.
        f.h.runUntilIdle([&] { SearchRecords(f.program); });
        EXPECT_TRUE(f.noticeShown()) << c.label;
        EXPECT_EQ(f.data(), c.after) << c.label;
        if (c.givenUp) {
            EXPECT_EQ(f.popUp(), box("   Error!  Not saved: file in use.")) << c.label;
        }
    }
}

}  // namespace
}  // namespace vantor
