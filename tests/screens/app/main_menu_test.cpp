/*
 * Runs MainScreen and MainMenu against a fake terminal fed with scripted keys, then compares the
 * text and colours left on the 80 by 25 screen. Keys are queued before MainMenu is called, because
 * it reads them as it runs. A script that ends in Enter lets MainMenu return, so the test can
 * check menuChoice or what leaving did to the screen. A script without Enter runs under
 * runUntilIdle, and the menu is checked while it still waits for a key. Rows and columns count
 * from 1, and both ends of a range are included.
 */
#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;
using testing::spanColours;

struct MainMenuTest : ::testing::Test {
    Harness h;
    // Leaves the menu on screen with its keys used up. The ASSERT_TRUE ends only this helper, so
    // the calling test goes on to its own checks even after a failure here.
    void drawAndWait() {
        MainScreen(h.program);
        ASSERT_TRUE(h.runUntilIdle([&] { MainMenu(h.program); }));
    }
};

// A name the file-name rules refused stays current (the chooser answers it
// and keeps it), so row 3 may meet the control bytes a typed glyph gives.
TEST_F(MainMenuTest, ACurrentNameWithControlBytesIsDrawnAsItsGlyphs) {
    const std::string name = "A\x0C\x07\x09\x0B.DAT";   // form feed, bell, tab, home
    h.program.currentFile = name;
    drawAndWait();
    // The name is 9 bytes, so 7 blanks fill the 16 columns; a tab that was obeyed would shift the
    // rest.
    EXPECT_EQ(h.row(3, 16, 31), name + std::string(16 - name.size(), ' '));
    // An obeyed form feed or home would have wiped or overwritten the title, and an obeyed bell
    // would have left a tone.
    EXPECT_EQ(h.row(1), std::string(20, ' ') + "-=  V A N T O R   D A T A - B A S E  =-" + std::string(21, ' '));
    EXPECT_TRUE(h.speaker.tones.empty());
}

TEST_F(MainMenuTest, FrameAndMenuStandCellForCell) {
    drawAndWait();
    const Page& p = h.screen();
    EXPECT_EQ(h.row(1), std::string(20, ' ') + "-=  V A N T O R   D A T A - B A S E  =-" + std::string(21, ' '));
    EXPECT_TRUE(rowColours(p, 1, 1, 80, 13, 1));
    EXPECT_TRUE(rowColours(p, 2, 1, 80, 13, 1));
    EXPECT_EQ(h.row(3), "Current file:  VANTOR.DAT      " "Current mode:  SELECT        " "Current time:  10:30");
    // Each span is row, first column, last column, foreground, background. The blank gaps between
    // labels and values, such as columns 14 to 15, are left out.
    EXPECT_TRUE(spanColours(p, {
        {3, 1, 13, 15, 1},
        {3, 16, 31, 7, 1},
        {3, 32, 44, 15, 1},
        {3, 47, 52, 7, 1},
        {3, 61, 73, 15, 1},
        {3, 76, 80, 7, 1},
    }));
    EXPECT_EQ(h.row(4), std::string(80, '\xCD'));
    EXPECT_TRUE(rowColours(p, 4, 1, 80, 5, 1));
    EXPECT_EQ(h.row(24), std::string(80, '\xC4'));
    EXPECT_TRUE(rowColours(p, 24, 1, 80, 5, 1));
    EXPECT_EQ(h.row(25), std::string(14, ' ') + "\x18 \x19 Or number (1-6) to select,  then press [ENTER]...             ");
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 7, 1));

    EXPECT_EQ(h.row(6, 22, 59), "\xD6" + std::string(36, '\xC4') + "\xB7");
    EXPECT_EQ(h.row(15, 22, 59), "\xD3" + std::string(36, '\xC4') + "\xBD");
    for (int r = 7; r <= 14; ++r) {
        EXPECT_EQ(p.at(r, 22).ch, 186);
        EXPECT_EQ(p.at(r, 59).ch, 186);
    }
    EXPECT_TRUE(rowColours(p, 6, 22, 59, 7, 0));
    // The shadow starts one row below the box's top and ends one row below its bottom, so row 16
    // belongs to it as well.
    for (int r = 7; r <= 16; ++r) {
        EXPECT_EQ(h.row(r, 60, 61), "\xDB\xDB") << r;
        EXPECT_TRUE(rowColours(p, r, 60, 61, 8, 0));
    }
    EXPECT_EQ(h.row(16, 24, 59), std::string(36, '\xDB'));
    EXPECT_TRUE(rowColours(p, 16, 24, 59, 8, 0));
    EXPECT_EQ(h.row(7, 23, 58), "             MAIN MENU              ");
    EXPECT_TRUE(rowColours(p, 7, 23, 58, 14, 0));
    EXPECT_EQ(h.row(14, 23, 58), "           [ESC] = Totals           ");
    EXPECT_EQ(h.row(8, 23, 58), "   1.  ADD Entries to Data Base     ");
    // Item n stands on row 7 + n, and item 1 is lit (background 4) before any key is pressed.
    EXPECT_TRUE(rowColours(p, 8, 23, 58, 15, 4));
    EXPECT_EQ(h.row(13, 23, 58), "   6.  QUIT Program                 ");
    EXPECT_TRUE(rowColours(p, 13, 23, 58, 15, 0));
    // The work area around the box is blue.
    EXPECT_TRUE(spanColours(p, {
        {5, 1, 80, 7, 1},
        {10, 1, 21, 7, 1},
        {17, 1, 80, 7, 1},
        {23, 1, 80, 7, 1},
    }));
}

TEST_F(MainMenuTest, KeysChooseAnItem) {
    struct Case {
        const char* label;
        std::vector<Key> keys;
        int choice;
    };
    const Key up = extendedKey(scan::Up), down = extendedKey(scan::Down), f1 = extendedKey(scan::F1);
    const std::vector<Case> cases = {
        {"enter at once", {"\r"}, 1},
        {"digit then enter", {"4", "\r"}, 4},
        {"digit, down, enter", {"4", down, "\r"}, 5},
        {"down wraps from six", {"6", down, "\r"}, 1},
        {"up wraps from one", {up, "\r"}, 6},
        {"later digit wins", {"2", "3", "\r"}, 3},
        {"other keys change nothing", {"0", "7", "8", "9", "a", f1, "\r"}, 1},
    };
    for (const auto& c : cases) {
        // A new Harness for each case keeps unread keys and an earlier menuChoice from deciding
        // the next result.
        Harness fresh;
        for (const auto& k : c.keys) fresh.terminal.press(k);
        MainScreen(fresh.program);
        MainMenu(fresh.program);
        EXPECT_EQ(fresh.program.menuChoice, c.choice) << c.label;
    }
}

TEST_F(MainMenuTest, HighlightFollowsTheSelection) {
    h.terminal.pressExtended(scan::Down);
    h.terminal.pressExtended(scan::Down);
    drawAndWait();
    // Two Downs go from item 1 to item 3 on row 10, and item 1 must get its black background back.
    EXPECT_TRUE(rowColours(h.screen(), 8, 23, 58, 15, 0));
    EXPECT_TRUE(rowColours(h.screen(), 10, 23, 58, 15, 4));
}

TEST_F(MainMenuTest, LeavingClearsTheWorkAreaExceptForQuit) {
    h.terminal.type("3\r");
    MainScreen(h.program);
    MainMenu(h.program);
    for (int r = 5; r <= 23; ++r) EXPECT_TRUE(rowColours(h.screen(), r, 1, 80, 7, 0)) << r;
    EXPECT_EQ(h.row(10), std::string(80, ' '));
    EXPECT_TRUE(rowColours(h.screen(), 25, 1, 80, 7, 0));
    // The whole screen must be open to output again for whatever runs after the menu.
    EXPECT_EQ(h.console.viewportFirst(), 1);
    EXPECT_EQ(h.console.viewportLast(), 25);

    Harness quit;
    quit.terminal.type("6\r");
    MainScreen(quit.program);
    MainMenu(quit.program);
    EXPECT_EQ(quit.row(13, 23, 58), "   6.  QUIT Program                 ");
    EXPECT_TRUE(rowColours(quit.screen(), 13, 23, 58, 15, 4));
    // Quit also blanks the help line, but on background 4 instead of black, and the box stays.
    EXPECT_TRUE(rowColours(quit.screen(), 25, 1, 80, 7, 4));
    EXPECT_EQ(quit.row(25), std::string(80, ' '));
}

TEST_F(MainMenuTest, AfterATotalsMessageTheItemsAreBackAtOnce) {
    // An empty name gives the totals screen's "Bad file mode." message, whose
    // pop-up clears the work area when a key takes it away.
    h.program.currentFile = "";
    h.terminal.pressExtended(scan::Down);
    // Esc opens the totals and x dismisses the message. The hex escape stops before x because x is
    // no hex digit.
    h.terminal.type("\x1bx");
    drawAndWait();
    const Frame& waiting = h.terminal.frames.back();
    EXPECT_EQ(Harness::rowOf(waiting.page, 8, 23, 58), "   1.  ADD Entries to Data Base     ");
    EXPECT_EQ(Harness::rowOf(waiting.page, 13, 23, 58), "   6.  QUIT Program                 ");
    EXPECT_TRUE(rowColours(waiting.page, 9, 23, 58, 15, 4));   // the highlight kept its place
    EXPECT_TRUE(rowColours(waiting.page, 8, 23, 58, 15, 0));
}

TEST_F(MainMenuTest, ShorterFileNameLeavesNoRemnant) {
    h.program.currentFile = "COLLECTION.DAT";
    h.terminal.type("\r");
    MainScreen(h.program);
    MainMenu(h.program);
    h.program.currentFile = "A.DAT";
    // MainScreen is not called again, so MainMenu itself has to redraw the name and blank the 9
    // columns that the 14-character name used beyond the new 5.
    ASSERT_TRUE(h.runUntilIdle([&] { MainMenu(h.program); }));
    EXPECT_EQ(h.row(3, 16, 31), "A.DAT           ");
}

}  // namespace
}  // namespace vantor
