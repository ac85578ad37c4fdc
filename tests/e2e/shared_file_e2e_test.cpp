// Two copies of the built program on one data file, each in a terminal of its
// own, their steps interleaved in the orders that lost cards before: both
// adding, one adding while the other removes, and a removal or an edit of a
// card the other program changed meanwhile. Afterwards every card is there
// once, none is half written, and no removed card comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string seedLine(int n) {
    char player[16];
    std::snprintf(player, sizeof player, "Seed%02d", n);
    return formatCardLine(CardRecord{player, "Mk", 1990, static_cast<std::int16_t>(n), "Good", Money::fromCount(10000)});
}

std::string addedLine(const std::string& player) {
    return formatCardLine(CardRecord{player, "Mk", 1990, 7, "Good", Money::fromCount(125000)});
}

class Program {
public:
    explicit Program(const TempDir& dir) {
        PtyOptions o;
        o.program = VANTOR_BINARY;
        o.workingDirectory = dir.path();
        o.env.push_back("SHELL=/bin/sh");
        app_ = std::make_unique<PtySession>(o);
        EXPECT_TRUE(app_->waitForText(23, "Instructions (Y/n)?")) << app_->screen().dump();
        app_->send("n");
        EXPECT_TRUE(app_->waitForText(7, "MAIN MENU")) << app_->screen().dump();
    }

    PtySession& app() { return *app_; }

    void startAdding() {
        app_->send("1\r");
        ASSERT_TRUE(app_->waitForText("Card Player")) << app_->screen().dump();
    }
    // One card typed in the add screen; returns once the next one is asked for.
    void addCard(const std::string& player) {
        const int asked = countOf("Card Player");
        app_->send(player + "\rMk\r1990\r7\rGood\r12.5\r");
        ASSERT_TRUE(app_->waitFor([&](const VtermScreen&) { return countOf("Card Player") > asked; }))
            << app_->screen().dump();
    }
    void stopAdding() {
        app_->send("\r");
        ASSERT_TRUE(app_->waitForText("Quit Adding? (Y/n)")) << app_->screen().dump();
        app_->send("y");
        ASSERT_TRUE(app_->waitForText(7, "MAIN MENU")) << app_->screen().dump();
    }

    // Searches by player and waits for that card on screen.
    void show(const std::string& player) {
        app_->send("3\r");
        ASSERT_TRUE(app_->waitForText("Category (1-2):")) << app_->screen().dump();
        app_->send("1\r");
        ASSERT_TRUE(app_->waitForText("Enter string to be searched for:")) << app_->screen().dump();
        app_->send(player + "\r");
        ASSERT_TRUE(app_->waitFor([&](const VtermScreen& s) {
            return s.rowContains(10, player) && s.rowContains(17, "[R]=Remove");
        })) << app_->screen().dump();
    }
    // Removes the card on screen; the search has no other match.
    void removeShown() {
        app_->send("R");
        ASSERT_TRUE(app_->waitForText("Remove Entry? (Y/n)")) << app_->screen().dump();
        app_->send("y");
    }
    void editShown(const std::string& newPlayer) {
        app_->send("E");
        ASSERT_TRUE(app_->waitForText("Enter new data")) << app_->screen().dump();
        app_->send(newPlayer + "\r\r\r\r\r\r");
        ASSERT_TRUE(app_->waitForText("Save Edited Record (Y/n)")) << app_->screen().dump();
        app_->send("y");
    }
    void searchEnds() {
        ASSERT_TRUE(app_->waitForText("Press Enter to return to main menu")) << app_->screen().dump();
        app_->send("\r");
        ASSERT_TRUE(app_->waitForText(7, "MAIN MENU")) << app_->screen().dump();
    }
    // A pop-up with this text, answered; the menu comes back.
    void popUp(const std::string& text) {
        ASSERT_TRUE(app_->waitForText(text)) << app_->screen().dump();
        app_->send(" ");
        ASSERT_TRUE(app_->waitForText(7, "MAIN MENU")) << app_->screen().dump();
    }
    void quit() {
        app_->send("6\ry ");
        const auto status = app_->waitForExit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    }

private:
    int countOf(const std::string& text) const {
        int n = 0;
        for (int row = 1; row <= 25; ++row) n += app_->screen().rowContains(row, text) ? 1 : 0;
        return n;
    }
    std::unique_ptr<PtySession> app_;
};

struct SharedFileE2E : ::testing::Test {
    TempDir dir;
    std::string seeds;
    void SetUp() override {
        for (int n = 1; n <= 5; ++n) seeds += seedLine(n) + "\r\n";
        dir.write("VANTOR.DAT", seeds);
    }
    std::string file() const { return dir.read("VANTOR.DAT"); }
    std::string without(int seed) const {
        std::string s = seeds;
        const std::string line = seedLine(seed) + "\r\n";
        return s.erase(s.find(line), line.size());
    }
};

TEST_F(SharedFileE2E, TwoAddingAtOnceKeepEveryCardOnce) {
    Program a(dir), b(dir);
    a.startAdding();
    b.startAdding();
    a.addCard("FromA1");
    b.addCard("FromB1");
    a.addCard("FromA2");
    b.addCard("FromB2");
    a.stopAdding();
    b.stopAdding();
    EXPECT_EQ(file(), seeds + addedLine("FromA1") + "\r\n" + addedLine("FromB1") + "\r\n" + addedLine("FromA2") +
                          "\r\n" + addedLine("FromB2") + "\r\n");
    a.quit();
    b.quit();
}

TEST_F(SharedFileE2E, AddingGoesOnIntoTheFileTheOtherRewrote) {
    Program a(dir), b(dir);
    a.startAdding();
    a.addCard("FromA1");
    b.show("Seed02");
    b.removeShown();
    b.searchEnds();
    a.addCard("FromA2");
    a.stopAdding();
    EXPECT_EQ(file(), without(2) + addedLine("FromA1") + "\r\n" + addedLine("FromA2") + "\r\n");
    a.quit();
    b.quit();
}

TEST_F(SharedFileE2E, ARemovalAfterTheOtherAddedKeepsTheAddedCard) {
    Program a(dir), b(dir);
    b.show("Seed03");
    a.startAdding();
    a.addCard("FromA1");
    b.removeShown();
    b.searchEnds();
    a.addCard("FromA2");
    a.stopAdding();
    EXPECT_EQ(file(), without(3) + addedLine("FromA1") + "\r\n" + addedLine("FromA2") + "\r\n");
    a.quit();
    b.quit();
}

TEST_F(SharedFileE2E, ARemovalAfterTheOtherRemovedAnEarlierCardFindsItsOwn) {
    Program a(dir), b(dir);
    b.show("Seed04");
    a.show("Seed01");
    a.removeShown();
    a.searchEnds();
    b.removeShown();
    b.searchEnds();
    std::string expected = without(1);
    const std::string four = seedLine(4) + "\r\n";
    expected.erase(expected.find(four), four.size());
    EXPECT_EQ(file(), expected);
    a.quit();
    b.quit();
}

TEST_F(SharedFileE2E, AnEditOrRemovalOfACardTheOtherChangedIsRefused) {
    Program a(dir), b(dir);
    // Removed by the other program: the edit would bring it back.
    b.show("Seed02");
    a.show("Seed02");
    a.removeShown();
    a.searchEnds();
    b.editShown("Revived");
    b.popUp("Card changed: search again");
    EXPECT_EQ(file(), without(2));
    // Edited by the other program: the removal would drop the edit.
    b.show("Seed05");
    a.show("Seed05");
    a.editShown("Edited");   // the last card: the menu comes back at once
    ASSERT_TRUE(a.app().waitForText(7, "MAIN MENU")) << a.app().screen().dump();
    const std::string edited = file();
    EXPECT_NE(edited.find("\"Edited\""), std::string::npos);
    b.removeShown();
    b.popUp("Card changed: search again");
    EXPECT_EQ(file(), edited);
    a.quit();
    b.quit();
}

// Another program keeps the lock as long as it likes: the card waits for it,
// on the screen, and is written once the lock is free; Escape gives it up.
TEST_F(SharedFileE2E, AWriteWaitsVisiblyForAnotherProgramsLockAndEscapeGivesUp) {
    const int other = ::open(dir.file("VANTOR.DAT").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    Program a(dir);
    a.startAdding();
    a.app().send("Waited\rMk\r1990\r7\rGood\r12.5\r");
    ASSERT_TRUE(a.app().waitForText(25, "Waiting for another program to finish with VANTOR.DAT... (Esc gives up)"))
        << a.app().screen().dump();
    // Typed during the wait: the next card's player, kept for after it.
    a.app().send("Next\r");
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    ASSERT_TRUE(a.app().waitForText("   Card Maker     :")) << a.app().screen().dump();
    a.app().send("Mk\r1990\r7\rGood\r12.5\r");
    ASSERT_TRUE(a.app().waitFor([&](const VtermScreen&) {
        return file() == seeds + addedLine("Waited") + "\r\n" + addedLine("Next") + "\r\n";
    })) << file();

    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    a.app().send("Lost\rMk\r1990\r7\rGood\r12.5\r");
    ASSERT_TRUE(a.app().waitForText(25, "(Esc gives up)")) << a.app().screen().dump();
    a.app().send("\x1b");
    a.popUp("Error!  Not saved: file in use.");
    EXPECT_EQ(file(), seeds + addedLine("Waited") + "\r\n" + addedLine("Next") + "\r\n");
    ::close(other);
    a.quit();
}

// While another program holds the lock, a removal and an edit stand still
// before they write: what they say they are doing is on the real terminal
// by then, and the file is as it was until the lock is let go.
TEST_F(SharedFileE2E, ARewriteSaysSoOnTheTerminalBeforeItWrites) {
    const int other = ::open(dir.file("VANTOR.DAT").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    Program a(dir);
    struct Case {
        const char* player;
        std::function<void()> start;
        const char* said;
    };
    const Case cases[] = {
        {"Seed03", [&] { a.removeShown(); }, "Saving Changes . . ."},
        {"Seed02", [&] { a.editShown("Renamed"); }, "Saving . . ."},
    };
    for (const Case& c : cases) {
        const std::string before = file();
        a.show(c.player);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        c.start();
        ASSERT_TRUE(a.app().waitForText(c.said)) << c.player << "\n" << a.app().screen().dump();
        EXPECT_EQ(file(), before) << c.player;
        ASSERT_EQ(::flock(other, LOCK_UN), 0);
        ASSERT_TRUE(a.app().waitFor([&](const VtermScreen&) { return file() != before; })) << c.player;
        a.searchEnds();
    }
    std::string expected = without(3);
    const std::string edited = seedLine(2);
    expected.replace(expected.find(edited), edited.size(),
                     formatEditedLine(CardRecord{"Renamed", "Mk", 1990, 2, "Good", Money::fromCount(10000)}));
    EXPECT_EQ(file(), expected);
    ::close(other);
    a.quit();
}

// Another tool writes the file in place without its first card, every line
// as long as before: the removal still takes the card on the screen.
TEST_F(SharedFileE2E, ARemovalAfterAnInPlaceRewriteTakesTheCardShown) {
    Program a(dir);
    a.show("Seed03");
    dir.write("VANTOR.DAT", without(1));
    a.removeShown();
    a.searchEnds();
    std::string expected = without(1);
    const std::string three = seedLine(3) + "\r\n";
    expected.erase(expected.find(three), three.size());
    EXPECT_EQ(file(), expected);
    a.quit();
}

}  // namespace
}  // namespace vantor::e2e
