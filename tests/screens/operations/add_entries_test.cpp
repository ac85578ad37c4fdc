#include "operations/add_entries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::FaultyFileSystem;
using testing::Harness;
using testing::padded;
using testing::rowColours;
using testing::TempDir;

// Gives n complete lines that differ in the player, P0, P1 and so on, to bring a file right up to
// its size limit.
std::string manyLines(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += "\"P" + std::to_string(i) + "\",\"M\",1990,1,\"C\",1\r\n";
    return bytes;
}

// The six answers of one card, each ended by Enter.
std::string cardKeys(const std::string& player, const std::string& maker, const std::string& year,
                     const std::string& number, const std::string& condition, const std::string& value) {
    return player + "\r" + maker + "\r" + year + "\r" + number + "\r" + condition + "\r" + value + "\r";
}

const std::string doeKeys = cardKeys("J. Doe", "Acme", "1989", "117", "Mint", "12.50");
// Text fields are quoted and numbers are not. The typed 12.50 loses its trailing zero on the way
// to the file.
const std::string doeLine = "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n";
const std::string quitKeys = "\ry";   // an empty player, then yes to the quit question

// AddEntries in a fresh folder, the screen as the main loop leaves it.
struct AddEntriesScreen {
    TempDir dir;
    Harness h;

    // Without an argument the file exists but is empty. That differs from a missing file, which
    // ends in an error pop-up.
    explicit AddEntriesScreen(const std::string& bytes = "") {
        dir.write("VANTOR.DAT", bytes);
        h.console.resetViewport();
        h.console.setColor(7, 0);
    }
    // Runs AddEntries from its start with these keys; true when it stopped
    // waiting for more (the screen then shows where it waits).
    bool run(const std::string& keys) {
        // Calling run() again on the same object starts AddEntries from the beginning, while the
        // file and the screen stay as the previous run left them.
        h.terminal.type(keys);
        return h.runUntilIdle([&] { AddEntries(h.program); });
    }
    std::string file() const { return dir.read("VANTOR.DAT"); }
    // The text of the pop-up, while it waits for its key, padded to the box.
    std::string popUp() const { return h.row(12, 25, 59); }
    static std::string box(std::string text) {
        // The box spans columns 25 to 59, which is 35 cells, so the expected text needs the same
        // width to compare equal with popUp().
        text.resize(35, ' ');
        return text;
    }
};

TEST(AddEntries, ShowsTheCountAndAsksForTheFirstPlayer) {
    AddEntriesScreen a;
    ASSERT_TRUE(a.run(""));
    const Page& p = a.h.screen();
    EXPECT_EQ(a.h.row(5), padded(" 0  Cards in current file"));
    EXPECT_EQ(a.h.row(6), padded("Enter new CARD item information (No Commas OR Apostrophes)"));
    EXPECT_EQ(a.h.row(7), padded(""));
    EXPECT_EQ(a.h.row(8), padded("Card Player         :  "));
    EXPECT_TRUE(rowColours(p, 5, 1, 58, 7, 0));
    EXPECT_TRUE(rowColours(p, 8, 1, 23, 15, 0));
    EXPECT_EQ(a.h.row(25), padded("Enter CARD data.  Press [ENTER] alone for Player to quit..."));
    // The status line and the rest of the bar are white on blue; nothing of
    // the blinking "One moment..." is left.
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 7, 1));
    // The entry text has rows 5 to 23 to itself; the status line on row 25 lies outside this
    // viewport.
    EXPECT_EQ(a.h.console.viewportFirst(), 5);
    EXPECT_EQ(a.h.console.viewportLast(), 23);
}

TEST(AddEntries, AppendsEachCardAsItsValueIsTaken) {
    const std::string old = "\"Old\",\"Card\",1950,1,\"Poor\",1\r\n";
    const std::string rene = "\"Ren\x82\",\"Topps\",1991,7,\"Near Mint\",.75\r\n";
    const std::string reneKeys = cardKeys("Ren\x82", "Topps", "1991", "7", "Near Mint", ".75");
    {
        AddEntriesScreen a(old);
        ASSERT_TRUE(a.run(reneKeys + "J. Doe\rAcme\r1989\r117\rMint\r"));
        // The first card is on the disk before the next prompt; the second,
        // still without its value, is not.
        EXPECT_EQ(a.file(), old + rene);
        // Each prompt with its answer in the prompt's colour on black: the
        // player's bright white, the other fields light grey.
        const struct {
            int row;
            std::string text;
            int fg;
        } rows[] = {
            {5, " 1  Cards in current file", 7},
            {6, "Enter new CARD item information (No Commas OR Apostrophes)", 7},
            {7, "", 7},
            {8, "Card Player         :  Ren\x82", 15},
            {9, "   Card Maker     :  Topps", 7},
            {10, "   Year released  :  1991", 7},
            {11, "   Card Number    :  7", 7},
            {12, "   Condition      :  Near Mint", 7},
            {13, "   Card Value     : $.75", 7},
            {14, "", 7},
            {15, "Card Player         :  J. Doe", 15},
            {16, "   Card Maker     :  Acme", 7},
            {17, "   Year released  :  1989", 7},
            {18, "   Card Number    :  117", 7},
            {19, "   Condition      :  Mint", 7},
            {20, "   Card Value     : $", 7},
        };
        for (const auto& r : rows) {
            EXPECT_EQ(a.h.row(r.row), padded(r.text)) << r.row;
            if (!r.text.empty()) {
                EXPECT_TRUE(rowColours(a.h.screen(), r.row, 1, static_cast<int>(r.text.size()), r.fg, 0)) << r.row;
            }
        }
    }
    {
        AddEntriesScreen a(old);
        ASSERT_TRUE(a.run(reneKeys + doeKeys + "\r"));
        EXPECT_EQ(a.popUp(), AddEntriesScreen::box("      Quit Adding? (Y/n)   "));
    }
    AddEntriesScreen a(old);
    ASSERT_FALSE(a.run(reneKeys + doeKeys + quitKeys));
    EXPECT_EQ(a.file(), old + rene + doeLine);
    EXPECT_EQ(a.h.console.foreground(), 7);
    EXPECT_EQ(a.h.console.background(), 1);
}

TEST(AddEntries, ConvertsTheNumbersAsTyped) {
    struct Case { const char* year; const char* number; const char* value; const char* stored; };
    // Halves go to the even neighbour: 19.5 becomes 20 and 18.5 becomes 18. Text without a number
    // gives 0, a blank between digits is passed over so that "1 9" is 19, and &H introduces a
    // hexadecimal number. The value .00005 is rounded to .0001, and a fraction is stored without a
    // leading zero.
    const Case cases[] = {
        {"19.5", "18.5", "12.50", "20,18,\"C\",12.5"},
        {"abc", "", "", "0,0,\"C\",0"},
        {"-5", "&HFF", "-5", "-5,255,\"C\",-5"},
        {"1 9", "1E3", "9999.00", "19,1000,\"C\",9999"},
        {"0", "0", "$5", "0,0,\"C\",0"},          // the number ends at the dollar sign
        {"0", "0", ".00005", "0,0,\"C\",.0001"},
        {"0", "0", ".5", "0,0,\"C\",.5"},
        {"0", "0", "-1E6", "0,0,\"C\",-1000000"},   // no lower bound
    };
    for (const auto& c : cases) {
        AddEntriesScreen a;
        ASSERT_FALSE(a.run(cardKeys("P", "M", c.year, c.number, "C", c.value) + quitKeys));
        EXPECT_EQ(a.file(), std::string("\"P\",\"M\",") + c.stored + "\r\n") << c.year << ' ' << c.value;
        // No beep means that every answer was accepted at the first try, even those that convert
        // to 0.
        EXPECT_EQ(a.h.terminal.bells, 0) << c.year << ' ' << c.value;
    }
}

TEST(AddEntries, RefusesABadFieldWithTheBeepAndAsksItAgain) {
    const std::string tooLong(51, 'x');
    const std::string fifty(50, 'x');
    struct Case { const char* label; int field; std::string bad; };
    // An answer is refused for its length, for a double quote inside it, or for its converted
    // size. The entry 9E4 has only three characters, so it meets the limit of four and fails as
    // 90000. Likewise 9999.01 has seven characters and fails only because it is above 9999.
    const Case cases[] = {
        {"player of 51 characters", 0, tooLong},
        {"player with a double quote", 0, "Joe \"Shoeless\" Lee"},
        {"maker of 51 characters", 1, tooLong},
        {"maker with a double quote", 1, "Ac\"me"},
        {"year of 5 characters", 2, "19890"},
        {"year out of range", 2, "9E4"},
        {"year that overflows", 2, "1E10"},
        {"number of 5 characters", 3, "12345"},
        {"number out of range", 3, "-4E4"},
        {"condition of 51 characters", 4, tooLong},
        {"condition with a double quote", 4, "5\" tall"},
        {"value of 8 characters", 5, "12345.67"},
        {"value above 9999", 5, "9999.01"},
        {"value of 10000", 5, "10000"},
        {"value beyond Money", 5, "1E300"},
        {"value beyond a double", 5, "1E400"},
    };
    // The player of 50 characters and the value of 9999 sit exactly on their limits, so each case
    // also shows that the limit itself is accepted.
    const std::vector<std::string> good = {fifty, "Acme", "1989", "117", "Mint", "9999"};
    for (const auto& c : cases) {
        AddEntriesScreen a;
        std::string keys;
        for (int field = 0; field < 6; ++field) {
            // The bad answer is typed just before the good one for the same field. If it were
            // accepted, every later answer would land one field too far on.
            if (field == c.field) keys += c.bad + "\r";
            keys += good[static_cast<std::size_t>(field)] + "\r";
        }
        ASSERT_TRUE(a.run(keys)) << c.label;
        EXPECT_EQ(a.h.terminal.bells, 1) << c.label;
        EXPECT_EQ(a.file(), "\"" + fifty + "\",\"Acme\",1989,117,\"Mint\",9999\r\n") << c.label;
        // Only the refused field is asked again, on the next line.
        const std::string prompts[] = {"Card Player         :  ", "   Card Maker     :  ", "   Year released  :  ",
                                       "   Card Number    :  ", "   Condition      :  ", "   Card Value     : $"};
        const std::string& prompt = prompts[c.field];
        // Each answer takes one row, so a bad year (field 2) stays on row 10 and the repeated
        // prompt is on row 11. Even the longest bad answer fits: 23 columns of prompt and 51
        // characters make 74.
        EXPECT_EQ(a.h.row(8 + c.field), padded(prompt + c.bad)) << c.label;
        EXPECT_EQ(a.h.row(9 + c.field), padded(prompt + good[static_cast<std::size_t>(c.field)])) << c.label;
    }
}

TEST(AddEntries, AQuotedAnswerMayHoldCommas) {
    AddEntriesScreen a;
    ASSERT_FALSE(a.run(cardKeys("\"Smith, John\"", "Acme", "1", "2", "\"Good, very\"", "3") + quitKeys));
    EXPECT_EQ(a.file(), "\"Smith, John\",\"Acme\",1,2,\"Good, very\",3\r\n");
    CardFile::Reader file = CardFile::openForReading(a.dir.file("VANTOR.DAT"));
    EXPECT_EQ(file.readCard().player, "Smith, John");
}

TEST(AddEntries, TheQuitQuestionBothWays) {
    {
        AddEntriesScreen a;
        ASSERT_TRUE(a.run(doeKeys + "   \r"));   // blanks only are an empty player
        EXPECT_EQ(a.popUp(), AddEntriesScreen::box("      Quit Adding? (Y/n)   "));
    }
    {
        // No: the screen is drawn anew with the new count, without counting again.
        AddEntriesScreen a;
        ASSERT_TRUE(a.run(doeKeys + "\rn"));
        EXPECT_EQ(a.h.row(5), padded(" 1  Cards in current file"));
        EXPECT_EQ(a.h.row(6), padded("Enter new CARD item information (No Commas OR Apostrophes)"));
        EXPECT_EQ(a.h.row(8), padded("Card Player         :  "));
        EXPECT_EQ(a.h.row(9), padded(""));
        EXPECT_EQ(a.h.row(25), padded("Enter CARD data.  Press [ENTER] alone for Player to quit..."));
    }
    {
        // After No the file is opened for appending again: the next card follows.
        AddEntriesScreen a;
        ASSERT_FALSE(a.run(doeKeys + "\rn" + doeKeys + "\r\r"));   // Enter answers yes
        EXPECT_EQ(a.file(), doeLine + doeLine);
    }
    // These keys end the adding just as Enter does, Escape and an unrelated letter included. No
    // card was entered, so the file stays empty.
    for (const char* key : {"Y", "y", "x", "\x1b"}) {
        AddEntriesScreen a;
        ASSERT_FALSE(a.run(std::string("\r") + key)) << key;
        EXPECT_EQ(a.file(), "") << key;
    }
}

// One more card makes 1000 lines, the most a file may hold. The capacity pop-up follows directly
// on the value, without a quit question.
TEST(AddEntries, NineHundredNinetyNineLinesTakeOneMoreCard) {
    AddEntriesScreen a(manyLines(999));
    ASSERT_TRUE(a.run(doeKeys));
    EXPECT_EQ(a.h.row(5), padded(" 999  Cards in current file"));
    EXPECT_EQ(a.popUp(), AddEntriesScreen::box("       File at capacity"));
    EXPECT_EQ(a.file(), manyLines(999) + doeLine);
    AddEntriesScreen b(manyLines(999));
    // The one extra key closes the pop-up, and AddEntries then returns without asking for another
    // player.
    ASSERT_FALSE(b.run(doeKeys + "x"));
    EXPECT_EQ(b.file(), manyLines(999) + doeLine);
}

// A file that is already full is turned away before any prompt, and its contents stay untouched.
TEST(AddEntries, AThousandLinesAreTooLarge) {
    AddEntriesScreen a(manyLines(1000));
    ASSERT_TRUE(a.run(""));
    EXPECT_EQ(a.popUp(), AddEntriesScreen::box("       File too large"));
    // This second run counts the file again and reaches the same pop-up, which the "x" then
    // closes.
    ASSERT_FALSE(a.run("x"));
    EXPECT_EQ(a.file(), manyLines(1000));
    // The status bar was blanked in the blinking colours of "One moment...".
    EXPECT_EQ(a.h.row(25), padded(""));
    EXPECT_TRUE(rowColours(a.h.screen(), 25, 1, 80, 14, 1, true));
}

TEST(AddEntries, BlankLinesCountAsCards) {
    AddEntriesScreen a("\r\n\r\n\"A\",\"B\",1,2,\"C\",3");
    ASSERT_TRUE(a.run(doeKeys));
    // The count goes by lines: two blank ones and a last one without a line end make 3.
    EXPECT_EQ(a.h.row(5), padded(" 3  Cards in current file"));
    // The last line had no line end: it gets one before the new card.
    EXPECT_EQ(a.file(), "\r\n\r\n\"A\",\"B\",1,2,\"C\",3\r\n" + doeLine);
}

TEST(AddEntries, ANameTheRulesRefuseIsABadFileMode) {
    AddEntriesScreen a;
    // Nine letters before the dot are one more than a DOS file name allows.
    a.h.program.currentFile = "ABCDEFGHI.D";
    ASSERT_TRUE(a.run(""));
    EXPECT_EQ(a.popUp(), AddEntriesScreen::box("   Error!  Bad file mode."));
    ASSERT_FALSE(a.run("x"));
    // The refused name must not create a file on the way, and it stays the current name
    // afterwards.
    EXPECT_FALSE(a.dir.exists("ABCDEFGHI.D"));
    EXPECT_EQ(a.h.program.currentFile, "ABCDEFGHI.D");
}

TEST(AddEntries, AFileThatCannotBeOpenedIsAnsweredInThePopUp) {
    AddEntriesScreen a;
    // This name is well formed, so it passes the rule on names and fails only when the file is
    // opened.
    a.h.program.currentFile = "GONE.DAT";
    ASSERT_TRUE(a.run(""));
    EXPECT_EQ(a.popUp(), AddEntriesScreen::box("   Error!  File not found."));
    ASSERT_FALSE(a.run("x"));
    EXPECT_FALSE(a.dir.exists("GONE.DAT"));
}

TEST(AddEntries, AFullDiskKeepsTheCardsWrittenBefore) {
    AddEntriesScreen a("\"Old\",\"Card\",1950,1,\"Poor\",1\r\n");
    FaultyFileSystem files;
    Program program{.console = a.h.console, .printer = a.h.printer, .files = files};
    a.h.terminal.type(doeKeys);
    EXPECT_TRUE(a.h.runUntilIdle([&] { AddEntries(program); }));
    files.failOn(FaultyFileSystem::Op::Write, 1, ENOSPC);
    a.h.terminal.type(cardKeys("Lost", "M", "1", "2", "C", "3"));
    // The card is reported not written, and the pop-up's key ends the screen.
    EXPECT_TRUE(a.h.runUntilIdle([&] { AddEntries(program); }));
    EXPECT_EQ(a.popUp(), AddEntriesScreen::box("   Error!  Disk full."));
    EXPECT_EQ(a.file(), "\"Old\",\"Card\",1950,1,\"Poor\",1\r\n" + doeLine);
}

}  // namespace
}  // namespace vantor
