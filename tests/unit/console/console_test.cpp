#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "support/console_harness.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Harness = testing::ConsoleHarness;
using testing::rowColours;

// Writes a label into every row, so a test can see which rows moved.
void labelRows(Console& con) {
    // After the reset, locate takes every row from 1 to 25, whatever viewport was set before.
    // Tests that need a smaller viewport set it after calling this helper.
    con.resetViewport();
    for (int r = 1; r <= 25; ++r) {
        con.locate(r, 1);
        // This uses print and not printLine, because a line end on row 25 would scroll the labels
        // that the tests are about to compare.
        con.print("row" + std::to_string(r));
    }
}

// Rows 1 to 9 give four characters and rows 10 to 25 give five, so comparisons either read the
// matching number of columns or pad the shorter label.
std::string label(int r) { return "row" + std::to_string(r); }

// Compares the raw column because cursorColumn() gives 1 for raw column 81. With that value, a
// full row waiting for its line end could not be told from a cursor that really stands in column
// 1.
void expectCursor(const Console& con, int row, int rawColumn) {
    EXPECT_EQ(con.cursorRow(), row);
    EXPECT_EQ(con.rawCursorColumn(), rawColumn);
}

// ---------------------------------------------------------------- writing

TEST(ConsoleWriting, StartsOnPageZeroWhiteOnBlackWithRowsOneToTwentyFour) {
    // Nothing is called before the checks, so this pins the state that other tests take for
    // granted. Row 25 starts outside the viewport, which is why scrolling leaves it alone by
    // default.
    Harness h;
    EXPECT_EQ(h.console.shownPage(), 0);
    EXPECT_EQ(h.console.foreground(), 7);
    EXPECT_EQ(h.console.background(), 0);
    EXPECT_EQ(h.console.viewportFirst(), 1);
    EXPECT_EQ(h.console.viewportLast(), 24);
    EXPECT_FALSE(h.console.cursorShown());
}

// The eightieth character only fills the row and leaves the line end pending. The one from
// printLine then takes its place, so the cursor goes from row 4 to row 5. If the full row had
// wrapped at once, it would end on row 6 with an empty row between.
TEST(ConsoleWriting, PrintLineOfEightyCharactersMovesDownOnceWithNoEmptyRow) {
    Harness h;
    h.console.resetViewport();
    h.console.locate(4, 1);
    h.console.printLine(std::string(80, 'x'));
    EXPECT_EQ(h.row(4), std::string(80, 'x'));
    expectCursor(h.console, 5, 1);
    h.console.print("y");
    EXPECT_EQ(h.row(5, 1, 2), "y ");
}

TEST(ConsoleWriting, EightyCharactersOnRowTwentyFiveLeaveTheCursorPastTheEndWithoutScrolling) {
    Harness h;
    labelRows(h.console);
    h.console.setViewport(1, 24);
    h.console.locate(25, 1);
    // Wrapping as soon as column 80 is filled would scroll the screen here, and a status text as
    // wide as row 25 could not be written.
    h.console.print(std::string(80, 'z'));
    EXPECT_EQ(h.row(25), std::string(80, 'z'));
    EXPECT_EQ(h.row(1, 1, 4), label(1));
    // One position has three readings: the raw column 81 records the pending line end,
    // cursorColumn() gives 1, and the frame keeps the cursor on column 80, the last one that can
    // be shown.
    expectCursor(h.console, 25, 81);
    EXPECT_EQ(h.console.cursorColumn(), 1);
    EXPECT_EQ(h.console.frame().cursorColumn, 80);
    // An explicit locate drops the pending line end. If it survived, the k would land at the start
    // of a following row instead of in row 10, column 5.
    h.console.locate(10, 5);
    h.console.print("k");
    EXPECT_EQ(h.cell(10, 5).ch, 'k');
    expectCursor(h.console, 10, 6);
}

// Columns 75 to 80 hold the six characters a to f. The seventh triggers the wrap, so g to j fill
// columns 1 to 4 of row 4 and the cursor stops in column 5.
TEST(ConsoleWriting, TextPastColumnEightyContinuesOnTheNextRow) {
    Harness h;
    h.console.locate(3, 75);
    h.console.print("abcdefghij");
    EXPECT_EQ(h.row(3, 75, 80), "abcdef");
    EXPECT_EQ(h.row(4, 1, 4), "ghij");
    expectCursor(h.console, 4, 5);
}

TEST(ConsoleWriting, LineEndOnTheLastRowScrollsOnlyTheViewport) {
    Harness h;
    labelRows(h.console);
    h.console.setViewport(5, 23);
    h.console.setColor(7, 1);
    h.console.locate(23, 10);
    h.console.printLine("end");
    // These rows lie outside the viewport 5 to 23 and must keep their text. Five columns are
    // compared, so a label such as row1 is padded with one blank.
    for (int r : {1, 2, 3, 4, 24, 25}) EXPECT_EQ(h.row(r, 1, 5), label(r) + std::string(5 - label(r).size(), ' ')) << r;
    // Row 5 now holds what row 6 held, and the old row 5 is gone. The label and the word written
    // on row 23 have moved together to row 22.
    EXPECT_EQ(h.row(5, 1, 4), label(6));
    EXPECT_EQ(h.row(22, 1, 5), label(23));
    EXPECT_EQ(h.row(22, 10, 12), "end");
    EXPECT_EQ(h.row(23), std::string(80, ' '));
    EXPECT_TRUE(rowColours(h.screen(), 23, 1, 80, 7, 1));   // the new row takes the current colours
    expectCursor(h.console, 23, 1);
}

// Row 25 can be written although it is outside the viewport, but its line end acts on the
// viewport: rows 5 to 23 move up by one and the cursor lands on row 23. Row 25 itself does not
// move. The x replaces only the r of its label, which leaves xow25.
TEST(ConsoleWriting, LineEndOnRowTwentyFiveScrollsTheViewportAndLandsOnItsLastRow) {
    Harness h;
    labelRows(h.console);
    h.console.setViewport(5, 23);
    h.console.locate(25, 1);
    h.console.printLine("x");
    expectCursor(h.console, 23, 1);
    EXPECT_EQ(h.row(25, 1, 5), "xow25");
    EXPECT_EQ(h.row(24, 1, 5), "row24");
    EXPECT_EQ(h.row(22, 1, 5), "row23");
    EXPECT_EQ(h.row(4, 1, 4), "row4");
}

TEST(ConsoleWriting, EveryByteThatIsNotAControlCodeIsStoredAsItsGlyph) {
    Harness h;
    std::string all;
    for (int c = 0; c < 256; ++c) {
        // The ten codes left out here ring, move the cursor or clear, so they would not be stored.
        // Byte 0 stays in and has to be stored too.
        if (c == 7 || c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || (c >= 28 && c <= 31)) continue;
        all.push_back(static_cast<char>(c));
    }
    h.console.resetViewport();
    h.console.print(all);
    std::size_t i = 0;
    // The 246 bytes were printed without line ends: three full rows take 240 and row 4 takes the
    // last 6. Reading cells in the same order therefore checks wrapping as well as storage.
    for (int r = 1; i < all.size(); ++r)
        for (int c = 1; c <= 80 && i < all.size(); ++c, ++i)
            ASSERT_EQ(h.cell(r, c).ch, static_cast<std::uint8_t>(all[i])) << "code " << int(std::uint8_t(all[i]));
}

TEST(ConsoleWriting, ColoursAbove15BlinkAndAnAbsentColourIsKept) {
    Harness h;
    // Colour 30 is 14 + 16, so the cell gets foreground 14 with blinking on. The absent foreground
    // below keeps both the 14 and the blinking. Colour 12 is under 16 and turns blinking off,
    // while the background stays 4 because it was not given.
    h.console.setColor(30, 1);
    h.console.print("a");
    h.console.setColor(absent, 4);
    h.console.print("b");
    h.console.setColor(12);
    h.console.print("c");
    EXPECT_EQ(h.cell(1, 1), (Cell{'a', 14, 1, true}));
    EXPECT_EQ(h.cell(1, 2), (Cell{'b', 14, 4, true}));
    EXPECT_EQ(h.cell(1, 3), (Cell{'c', 12, 4, false}));
}

// The digits themselves are plainNumber's (its own tests); print adds the
// sign position and the trailing blank to the cursor's travel.
TEST(ConsoleWriting, NumbersHaveASignPositionAndATrailingBlank) {
    struct Case {
        std::int64_t number;
        const char* text;
    };
    for (const Case& c : {Case{12, " 12 "}, Case{-5, "-5 "}, Case{0, " 0 "}, Case{-32768, "-32768 "}}) {
        // The width counts the sign position and the trailing blank. For 12 it is 4, so from
        // column 10 the cursor must stop in column 14. On an empty page a written blank looks like
        // an untouched cell, so it is the cursor that proves the trailing blank was printed.
        const int width = static_cast<int>(std::string_view(c.text).size());
        Harness h;
        h.console.locate(2, 10);
        h.console.print(c.number);
        EXPECT_EQ(h.row(2, 10, 10 + width), std::string(c.text) + " ") << c.number;
        expectCursor(h.console, 2, 10 + width);

        h.console.locate(3, 10);
        // printLine must give the same text and then one line end, hence row 4, column 1.
        h.console.printLine(c.number);
        EXPECT_EQ(h.row(3, 10, 10 + width), std::string(c.text) + " ") << c.number;
        expectCursor(h.console, 4, 1);
    }
}

// ---------------------------------------------------------------- control codes

struct ControlCase {
    const char* name;
    int row, column;      // where the cursor starts (viewport rows 5 to 23)
    std::string text;
    // The wanted column is compared with the raw one, so 81 is a valid result, as for a tab from
    // column 80.
    int wantRow, wantColumn;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show the parameter of
// a failing case. Without it the report would show the bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// Holds nothing but the parameter. The harness is made in the test body, so each case starts from
// a fresh console.
class ControlCodes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlCodes, MoveTheCursorAsTheTableSays) {
    const ControlCase& c = GetParam();
    Harness h;
    // The viewport comes before locate, since locate checks the row against it. Row 25 passes in
    // any case.
    h.console.setViewport(5, 23);
    h.console.locate(c.row, c.column);
    h.console.print(c.text);
    expectCursor(h.console, c.wantRow, c.wantColumn);
}

// Tab stops lie eight columns apart: columns 1 and 8 both lead to 9, and 9 leads to 17. In the
// wrapping case the x fills column 80, the tab first takes the pending line end to row 11 and then
// goes on to column 9. The arrow codes 28 to 31 stop at the edges of the viewport and do nothing
// on row 25.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlCodes,
    ::testing::Values(
        ControlCase{"tab from column 1", 10, 1, "\t", 10, 9},
        ControlCase{"tab from column 8 writes one blank", 10, 8, "\t", 10, 9},
        ControlCase{"tab from column 9 writes eight", 10, 9, "\t", 10, 17},
        ControlCase{"tab from column 80", 10, 80, "\t", 10, 81},
        ControlCase{"tab past column 80 wraps first", 10, 80, "x\t", 11, 9},
        ControlCase{"line feed", 10, 7, "\n", 11, 1},
        ControlCase{"carriage return", 10, 7, "\r", 11, 1},
        ControlCase{"return after column 80 is one line end", 10, 80, "x\r", 11, 1},
        ControlCase{"11 homes to the viewport", 12, 40, "\x0B", 5, 1},
        ControlCase{"28 right", 10, 5, "\x1C", 10, 6},
        ControlCase{"28 from column 80 to the next row", 10, 80, "\x1C", 11, 1},
        ControlCase{"28 on the last row stays", 23, 80, "\x1C", 23, 80},
        ControlCase{"28 on row 25 stays", 25, 80, "\x1C", 25, 80},
        ControlCase{"29 left", 10, 5, "\x1D", 10, 4},
        ControlCase{"29 from column 1 to the row above", 10, 1, "\x1D", 9, 80},
        ControlCase{"29 on the first row stays", 5, 1, "\x1D", 5, 1},
        ControlCase{"29 on row 25 stays", 25, 1, "\x1D", 25, 1},
        ControlCase{"30 up", 10, 3, "\x1E", 9, 3},
        ControlCase{"30 on the first row stays", 5, 3, "\x1E", 5, 3},
        ControlCase{"30 on row 25 stays", 25, 3, "\x1E", 25, 3},
        ControlCase{"31 down", 10, 3, "\x1F", 11, 3},
        ControlCase{"31 on the last row stays", 23, 3, "\x1F", 23, 3},
        ControlCase{"31 on row 25 stays", 25, 3, "\x1F", 25, 3},
        ControlCase{"bell leaves the cursor", 10, 3, "\x07", 10, 3}));

TEST(ConsoleControlCodes, BellSoundsAndDrawsNothingAndFormFeedClearsTheViewport) {
    Harness h;
    labelRows(h.console);
    h.console.setViewport(5, 23);
    h.console.locate(10, 1);
    h.console.print("\x07");
    EXPECT_EQ(h.terminal.bells, 1);
    EXPECT_EQ(h.row(10, 1, 5), "row10");
    // Form feed clears only the viewport and homes to its first row, so the cursor goes to row 5
    // and the labels on rows 4 and 24 survive.
    h.console.print("\x0C");
    expectCursor(h.console, 5, 1);
    for (int r = 5; r <= 23; ++r) EXPECT_EQ(h.row(r), std::string(80, ' ')) << r;
    EXPECT_EQ(h.row(4, 1, 4), "row4");
    EXPECT_EQ(h.row(24, 1, 5), "row24");
}

// ---------------------------------------------------------------- failures

TEST(ConsoleFailures, BadPlacesAndViewportsAreIllegalFunctionCallsAndChangeNothing) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to a plain function pointer.
        void (*call)(Console&);
    };
    const Case cases[] = {
        {"row above the viewport", [](Console& c) { c.locate(4, 1); }},
        {"row below the viewport", [](Console& c) { c.locate(24, 1); }},
        {"row 0", [](Console& c) { c.locate(0, 1); }},
        {"row 26", [](Console& c) { c.locate(26, 1); }},
        {"column 0", [](Console& c) { c.locate(10, 0); }},
        {"column 81", [](Console& c) { c.locate(10, 81); }},
        {"visibility 2", [](Console& c) { c.locate(10, 1, 2); }},
        {"first scan line 32", [](Console& c) { c.locate(10, 1, 1, 32); }},
        {"last scan line 32", [](Console& c) { c.locate(10, 1, 1, 0, 32); }},
        {"negative scan line", [](Console& c) { c.locate(absent, absent, absent, -1); }},
        {"viewport from row 0", [](Console& c) { c.setViewport(0, 10); }},
        {"viewport to row 26", [](Console& c) { c.setViewport(5, 26); }},
        {"viewport upside down", [](Console& c) { c.setViewport(10, 9); }},
        {"page 2", [](Console& c) { c.showPage(2); }},
        {"copy to page 2", [](Console& c) { c.copyPage(0, 2); }},
        {"foreground 32", [](Console& c) { c.setColor(32); }},
        {"background 8", [](Console& c) { c.setColor(absent, 8); }},
    };
    for (const Case& c : cases) {
        Harness h;
        // This viewport and cursor differ from the starting state, so a refused call that resets
        // something shows up as well as one that stores a bad value.
        h.console.setViewport(5, 23);
        h.console.locate(7, 9);
        try {
            c.call(h.console);
            // Reached only when the call returns normally, which means that a bad argument was
            // accepted.
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), "Illegal function call") << c.name;
        }
        // Arguments have to be checked before any of them is stored. In the visibility 2 case row
        // 10 and column 1 are valid by themselves, yet the cursor must still be at row 7, column
        // 9.
        expectCursor(h.console, 7, 9);
        EXPECT_EQ(h.console.viewportFirst(), 5) << c.name;
        EXPECT_EQ(h.console.viewportLast(), 23) << c.name;
        EXPECT_FALSE(h.console.cursorShown()) << c.name;
    }
}

TEST(ConsoleFailures, RowTwentyFiveAndAbsentArgumentsAreAlwaysAllowed) {
    Harness h;
    h.console.setViewport(5, 23);
    h.console.locate(25, 80);
    expectCursor(h.console, 25, 80);
    // Fills column 80 and so puts the raw column at 81, a value that locate refuses when it is
    // passed as an argument but has to keep when the column is absent.
    h.console.print("x");
    h.console.locate(absent);   // keeps both, column 81 included
    expectCursor(h.console, 25, 81);
    // The row is kept although 25 lies outside the viewport 5 to 23. The given column ends the
    // pending state.
    h.console.locate(absent, 3);
    expectCursor(h.console, 25, 3);
}

// ---------------------------------------------------------------- cursor

TEST(ConsoleCursor, VisibilityAndShapeFollowLocate) {
    Harness h;
    EXPECT_FALSE(h.console.frame().cursorVisible);
    h.console.locate(3, 4, 1, 0, 7);
    // The frame is a copy taken at this moment, so it has to be fetched again after each later
    // change.
    Frame f = h.console.frame();
    EXPECT_TRUE(f.cursorVisible);
    EXPECT_EQ(f.cursorRow, 3);
    EXPECT_EQ(f.cursorColumn, 4);
    EXPECT_EQ(f.shapeFirst, 0);
    EXPECT_EQ(f.shapeLast, 7);
    h.console.print("stays shown while writing");
    EXPECT_TRUE(h.console.frame().cursorVisible);
    // Row and column are absent and stay as they are. A first scan line greater than the last is
    // not refused; both values reach the frame unchanged.
    h.console.locate(absent, absent, 0, 1, 0);   // the record edit form's way out
    f = h.console.frame();
    EXPECT_FALSE(f.cursorVisible);
    EXPECT_EQ(f.shapeFirst, 1);
    EXPECT_EQ(f.shapeLast, 0);
    h.console.locate(absent, absent, absent, 5);   // an absent last line takes the first's value
    EXPECT_EQ(h.console.frame().shapeFirst, 5);
    EXPECT_EQ(h.console.frame().shapeLast, 5);
}

// ---------------------------------------------------------------- viewport, pages

TEST(ConsolePages, ClearScreenAfterAPageSwitchClearsRowsOneToTwentyFourWhiteOnBlack) {
    Harness h;
    h.console.showPage(1);
    h.console.resetViewport();
    h.console.locate(25, 1);
    h.console.print("kept");
    h.console.locate(3, 1);
    h.console.print("gone");
    h.console.showPage(0);
    // These colours are set while page 0 is shown. The switch back to page 1 must drop them, or
    // clearScreen would paint 14 on 4 instead of 7 on 0.
    h.console.setColor(14, 4);
    h.console.showPage(1);
    h.console.clearScreen();
    const Page& p1 = h.console.page(1);
    for (int r = 1; r <= 24; ++r) {
        EXPECT_EQ(Harness::rowOf(p1, r), std::string(80, ' ')) << r;
        EXPECT_TRUE(rowColours(p1, r, 1, 80, 7, 0)) << r;
    }
    // Switching pages also puts the viewport back to rows 1 to 24. If the one from resetViewport
    // were still in force, row 25 would be cleared too.
    EXPECT_EQ(Harness::rowOf(p1, 25, 1, 4), "kept");
    expectCursor(h.console, 1, 1);
    EXPECT_EQ(Harness::rowOf(h.console.page(0), 1), std::string(80, ' '));
}

// Changing to another page resets colours and viewport, but asking for the page already shown is
// no change and must not. Otherwise a harmless repeated call would lose the settings of the
// current screen.
TEST(ConsolePages, ShowingTheShownPageChangesNothing) {
    Harness h;
    h.console.setColor(14, 4);
    h.console.setViewport(5, 23);
    h.console.showPage(0);
    EXPECT_EQ(h.console.foreground(), 14);
    EXPECT_EQ(h.console.background(), 4);
    EXPECT_EQ(h.console.viewportFirst(), 5);
    EXPECT_EQ(h.console.viewportLast(), 23);
}

TEST(ConsolePages, SaveWritesOnACopyAndRestoreShowsTheOriginal) {
    Harness h;
    h.console.resetViewport();
    h.console.setColor(2, 1);
    h.console.locate(25, 1);
    h.console.print("status");
    // This has to be a copy of the page, because the checks below compare it after more printing.
    const Page before = h.console.page(0);
    h.console.setViewport(5, 23);
    // Copies page 0 to page 1 and shows page 1, with the colours and viewport of a fresh page.
    // Whatever a pop-up draws then lands on the copy.
    h.console.savePage();
    EXPECT_EQ(h.console.shownPage(), 1);
    EXPECT_EQ(h.console.page(1), before);
    EXPECT_EQ(h.console.foreground(), 7);
    EXPECT_EQ(h.console.viewportFirst(), 1);
    EXPECT_EQ(h.console.viewportLast(), 24);
    h.console.locate(12, 20);
    h.console.print("pop-up");
    EXPECT_EQ(h.console.page(0), before);
    // Neither these settings nor the 2 on 1 and rows 5 to 23 from before savePage are in force
    // after restorePage. The cells come back but the settings go to their defaults, so a caller
    // must set its own colours and viewport again.
    h.console.setColor(15, 4);
    h.console.setViewport(10, 12);
    h.console.restorePage();
    EXPECT_EQ(h.console.shownPage(), 0);
    EXPECT_EQ(h.screen(), before);
    EXPECT_EQ(h.console.foreground(), 7);
    EXPECT_EQ(h.console.background(), 0);
    EXPECT_EQ(h.console.viewportLast(), 24);
    EXPECT_EQ(Harness::rowOf(h.console.page(1), 12, 20, 25), "pop-up");   // scratch keeps its content
}

// resetViewport takes in row 25, unlike the starting viewport of 1 to 24, so the clear reaches the
// whole page. It fills with the current 0 on 1, not with white on black.
TEST(ConsolePages, ClearViewportAfterResetClearsAllRowsInTheCurrentColours) {
    Harness h;
    labelRows(h.console);
    h.console.setColor(0, 1);
    h.console.resetViewport();
    h.console.clearViewport();
    for (int r = 1; r <= 25; ++r) EXPECT_TRUE(rowColours(h.screen(), r, 1, 80, 0, 1)) << r;
    EXPECT_EQ(h.row(25), std::string(80, ' '));
}

// ---------------------------------------------------------------- keys

TEST(ConsoleKeys, WaitKeyDropsTheScanCodeThatPollKeyAndReadKeyKeep) {
    Harness h;
    h.terminal.pressExtended(scan::Up);
    h.terminal.pressExtended(scan::Up);
    h.terminal.pressExtended(scan::Down);
    h.terminal.type("a");
    h.terminal.press(Key::typed(13));
    h.terminal.press(Key::typed(21));
    EXPECT_EQ(h.console.waitKey(), std::string(1, '\0'));
    // The length is given because the text starts with a zero byte, which would end an ordinary
    // literal at once. The second byte, 0x48, is 72, the scan code of Up.
    EXPECT_EQ(h.console.pollKey(), std::string("\0\x48", 2));
    EXPECT_EQ(h.console.readKey(), Key::extended(scan::Down));
    EXPECT_EQ(h.console.waitKey(), "a");
    // A typed glyph below 32 is text, not the control key of its byte; its
    // text is the byte alone.
    const Key glyph = h.console.readKey();
    EXPECT_NE(glyph, Key::Enter);
    EXPECT_EQ(glyph.text(), "\r");
    EXPECT_EQ(h.console.pollKey(), "\x15");
    // With no key waiting, pollKey returns an empty string instead of blocking. This look counts
    // as one of the seven presents below.
    EXPECT_EQ(h.console.pollKey(), "");
    EXPECT_EQ(h.terminal.presents, 7);   // every look at the keyboard shows the screen first
}

// The terminal has answered Ctrl+L by drawing the whole screen again; a
// pop-up, the menu or a form field waiting for a key must not take it.
TEST(ConsoleKeys, CtrlLIsNoKeyOutsideTheLineEditor) {
    struct Case {
        const char* name;
        std::string then;   // typed after two Ctrl+L
        std::string (*read)(Console&);
        std::string wanted;
    };
    const Case cases[] = {
        {"waitKey", "a", [](Console& c) { return c.waitKey(); }, "a"},
        {"readKey", "a", [](Console& c) { return c.readKey().text(); }, "a"},
        {"pollKey", "a", [](Console& c) { return c.pollKey(); }, "a"},
        {"pollKey, nothing else", "", [](Console& c) { return c.pollKey(); }, ""},
        {"keyWithin", "", [](Console& c) { return c.keyWithin(50ms) ? std::string("a key") : "none"; }, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The Ctrl+L bytes and the next key are joined at run time. Written as one literal, the a
        // would be read as another digit of the hex escape.
        h.terminal.type("\x0c\x0c" + c.then);
        EXPECT_EQ(c.read(h.console), c.wanted);
        // For keyWithin only the result is checked, not whether the queue is empty. Going through
        // string_view compares the text of the names and not their addresses.
        if (std::string_view(c.name) != "keyWithin") {
            EXPECT_TRUE(h.terminal.keys.empty());
        }
    }
    // Nor does it end a timed wait.
    Harness h;
    h.terminal.type("\x0c");
    h.console.sleepOrKey(1);
    // The full second has passed on the clock. A Ctrl+L that counted as a key would have ended the
    // wait early.
    EXPECT_EQ(h.clock.now - Clock::Instant{}, 1s);
}

TEST(ConsoleKeys, FramesShowTheShownPageAndTheCursorAsLocateLeftIt) {
    Harness h;
    h.console.showPage(1);
    h.console.locate(2, 3);
    h.console.print("p1");
    h.terminal.type("x");
    h.console.waitKey();
    // Stops the test here if no frame came, since back() on an empty vector is undefined.
    ASSERT_EQ(h.terminal.frames.size(), 1u);
    const Frame& f = h.terminal.frames.back();
    EXPECT_EQ(f.page, h.console.page(1));
    EXPECT_FALSE(f.cursorVisible);
    EXPECT_EQ(f.cursorRow, 2);
    // Printing two characters from column 3 leaves the cursor in column 5. The frame carries this
    // position even while the cursor is hidden.
    EXPECT_EQ(f.cursorColumn, 5);
}

// ---------------------------------------------------------------- sound, waiting

constexpr auto oneTick = std::chrono::nanoseconds(54945055);   // 1/18.2 s

TEST(ConsoleSound, ASecondToneWaitsForTheFirstAndTheCallerGoesOnMeanwhile) {
    Harness h;
    h.console.playTone(250, 1);
    EXPECT_EQ(h.clock.now, Clock::Instant{});   // returns at once
    h.clock.advance(10ms);                       // the caller draws
    h.console.playTone(450, 1);
    ASSERT_EQ(h.speaker.tones.size(), 2u);
    EXPECT_EQ(h.speaker.tones[0].hertz, 250);
    EXPECT_NEAR(h.speaker.tones[0].seconds, 1 / 18.2, 1e-12);
    // The second tone is asked for at 10 ms but starts when the first ends, at about 54.9 ms. That
    // call therefore waits for the remaining 44.9 ms or so.
    EXPECT_EQ(h.speaker.tones[1].startedAt - h.speaker.tones[0].startedAt, oneTick);
    // Only the second call had to wait, so the first one presented nothing.
    EXPECT_EQ(h.terminal.presents, 1);   // the screen is shown before the wait
}

TEST(ConsoleSound, BackToBackTonesKeepTheirRhythm) {
    Harness h;
    for (int i = 0; i < 20; ++i) {
        h.console.playTone(1500, 1);
        // The caller uses 1 ms between tones. Each start must be the end of the tone before;
        // waiting a full tick from each call would add that 1 ms every time, and the last tone
        // would come 19 ms late.
        h.clock.advance(1ms);
    }
    ASSERT_EQ(h.speaker.tones.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(h.speaker.tones[i].startedAt - Clock::Instant{}, i * oneTick) << i;
}

TEST(ConsoleSound, AToneAfterTheLastOneEndedStartsAtOnce) {
    Harness h;
    // A quarter of a tick is about 13.7 ms, long over after the second that follows. The next tone
    // must start at the present time and not be queued behind the old end.
    h.console.playTone(1400, 0.25);
    h.clock.advance(1s);
    h.console.playTone(1400, 0.25);
    EXPECT_EQ(h.speaker.tones[1].startedAt - Clock::Instant{}, 1s);
    EXPECT_EQ(h.clock.slept, std::chrono::nanoseconds::zero());
}

// The first beep has nothing to wait for and rings without sleeping. The second must hold back
// until the tone of one tick has ended.
TEST(ConsoleSound, BeepWaitsForASoundingTone) {
    Harness h;
    h.console.beep();
    EXPECT_EQ(h.terminal.bells, 1);
    EXPECT_EQ(h.clock.slept, std::chrono::nanoseconds::zero());
    h.console.playTone(250, 1);
    h.console.beep();
    EXPECT_EQ(h.terminal.bells, 2);
    EXPECT_EQ(h.clock.now - Clock::Instant{}, oneTick);
}

TEST(ConsoleWaiting, SleepOrKeyEndsAtAKeyAndTakesIt) {
    Harness h;
    h.terminal.type("q");
    h.console.sleepOrKey(4);
    EXPECT_TRUE(h.terminal.keys.empty());
    // Only an upper limit is checked, so the test does not depend on how finely the wait is
    // divided.
    EXPECT_LT(h.clock.now - Clock::Instant{}, 4s);
    EXPECT_GE(h.terminal.presents, 1);
}

TEST(ConsoleWaiting, SleepOrKeyEndsAtTheDeadline) {
    Harness h;
    h.clock.advance(123456us);   // the deadline counts from the call, not from zero
    h.console.sleepOrKey(4);
    // The end is exact, so the last step of the wait has to be cut to the time that remains.
    EXPECT_EQ(h.clock.now - Clock::Instant{}, 4s + 123456us);
    EXPECT_GE(h.terminal.presents, 1);
}

TEST(ConsoleWaiting, DelayIsNotEndedByAKeyAndLeavesItWaiting) {
    Harness h;
    h.terminal.type("q");
    h.console.delay(1500ms);
    EXPECT_EQ(h.clock.now - Clock::Instant{}, 1500ms);
    EXPECT_EQ(h.terminal.keys.size(), 1u);
    // The screen is shown once for the whole delay.
    EXPECT_EQ(h.terminal.presents, 1);
}

// ---------------------------------------------------------------- time and date

TEST(ConsoleTime, TimeOfDayRoundsToTheNearestSecondAndCarries) {
    struct Case {
        int h, m, s, us;
        const char* text;
    };
    // From 500000 microseconds on, the second goes up by one and carries: 10:29:59.6 becomes
    // 10:30:00. The hour does not wrap, so half a second before midnight reads 24:00:00 and not
    // 00:00:00.
    const Case cases[] = {
        {10, 29, 59, 600000, "10:30:00"}, {9, 5, 30, 499999, "09:05:30"}, {9, 5, 30, 500000, "09:05:31"},
        {23, 59, 59, 500000, "24:00:00"}, {23, 59, 59, 499999, "23:59:59"}, {0, 0, 0, 0, "00:00:00"},
        {12, 59, 59, 999999, "13:00:00"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.clock.local = LocalTime{1994, 12, 20, c.h, c.m, c.s, c.us};
        EXPECT_EQ(h.console.timeOfDay(), c.text);
    }
}

TEST(ConsoleTime, DateTextIsMonthDayYear) {
    Harness h;
    // Only 100 ms remain before midnight, but the date is not rounded as the time is and stays on
    // the fourth.
    h.clock.local = LocalTime{1993, 7, 4, 23, 59, 59, 900000};
    EXPECT_EQ(h.console.dateText(), "07-04-1993");
    h.clock.local = LocalTime{2031, 12, 31, 0, 0, 0, 0};
    EXPECT_EQ(h.console.dateText(), "12-31-2031");
}

// ---------------------------------------------------------------- shell

TEST(ConsoleShell, HandsTheTerminalOverAndTakesItBackWithTheStateKept) {
    Harness h;
    h.console.setColor(14, 1);
    h.console.setViewport(5, 23);
    h.console.locate(8, 12);
    h.console.print("ab");
    h.console.runShell();
    EXPECT_EQ(h.shell.runs, 1);
    EXPECT_EQ(h.terminal.presents, 1);
    EXPECT_EQ(h.terminal.suspendRow, 8);
    // Printing ab from column 12 put the cursor in column 14, and the terminal must get that place
    // when it is handed over.
    EXPECT_EQ(h.terminal.suspendColumn, 14);
    EXPECT_FALSE(h.terminal.suspended);
    EXPECT_EQ(h.terminal.repaints, 1);
    expectCursor(h.console, 8, 14);
    EXPECT_EQ(h.console.foreground(), 14);
    EXPECT_EQ(h.console.background(), 1);
    EXPECT_EQ(h.console.viewportFirst(), 5);
    EXPECT_EQ(h.console.viewportLast(), 23);
}

// Row 25 is outside the default viewport 1 to 24, so the line end brings the cursor to row 24,
// column 1, as it does when printing.
TEST(ConsoleShell, ACursorBelowTheViewportGetsALineEndAfterwards) {
    Harness h;
    h.console.locate(25, 40);
    h.console.runShell();
    expectCursor(h.console, 24, 1);
}

TEST(ConsoleShell, AShellThatCannotStartFailsAfterTheTerminalIsBack) {
    const std::pair<ShellOutcome, const char*> cases[] = {
        {ShellOutcome::OutOfMemory, "Out of memory"},
        {ShellOutcome::CouldNotStart, "Illegal function call"},
    };
    for (const auto& [outcome, message] : cases) {
        Harness h;
        h.shell.outcome = outcome;
        try {
            h.console.runShell();
            ADD_FAILURE() << message << ": no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), message);
            EXPECT_EQ(f.where(), "runShell");   // the fatal report names the place
        }
        EXPECT_FALSE(h.terminal.suspended);
        // The failure may leave runShell only after the terminal has been resumed, and resumed
        // once. A throw before that would leave the screen suspended.
        EXPECT_EQ(h.terminal.resumes, 1);
    }
}

}  // namespace
}  // namespace vantor
