#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_screen.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;
using testing::spanColours;

struct MainMenuTest : ::testing::Test {
    Harness h;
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
    EXPECT_EQ(h.row(3, 16, 31), name + std::string(16 - name.size(), ' '));
    EXPECT_EQ(h.row(1), std::string(20, ' ') + "-=  V A N T O R   D A T A - B A S E  =-" + std::string(21, ' '));
    EXPECT_TRUE(h.speaker.tones.empty());
}

// A run of cells on one row: its text and its colours.
struct Region {
    int row, first;
    std::string text;
    int fg, bg;
};

// Every cell of the screen, each region's text and colours together, so a
// row whose text is right cannot pass in the wrong colours.
void expectScreen(const Harness& h, const std::vector<Region>& regions) {
    std::vector<testing::ColourSpan> spans;
    for (const Region& r : regions) {
        const int last = r.first + static_cast<int>(r.text.size()) - 1;
        EXPECT_EQ(h.row(r.row, r.first, last), r.text) << "row " << r.row << " from column " << r.first;
        spans.push_back({r.row, r.first, last, r.fg, r.bg});
    }
    EXPECT_TRUE(spanColours(h.screen(), spans));
}

std::string blanks(int n) { return std::string(n, ' '); }

// The main screen with its menu, item `selected` lit: the frame in the
// screen's fixed colours, the box and its title and help lines on black, the
// shadow in dark grey, the work area around them blank in light grey on blue.
std::vector<Region> mainScreenWithMenu(int selected) {
    std::vector<Region> screen = {
        {1, 1, blanks(20) + "-=  V A N T O R   D A T A - B A S E  =-", 13, 1},
        {1, 60, blanks(21), 13, 1},
        {2, 1, blanks(80), 13, 1},
        {3, 1, "Current file:  ", 15, 1},
        {3, 16, "VANTOR.DAT      ", 7, 1},
        {3, 32, "Current mode:  ", 15, 1},
        {3, 47, "SELECT", 7, 1},
        {3, 53, blanks(8) + "Current time:", 15, 1},
        {3, 74, blanks(2), 13, 1},
        {3, 76, "10:30", 7, 1},
        {4, 1, std::string(80, '\xCD'), 5, 1},
        {5, 1, blanks(80), 7, 1},
        {6, 1, blanks(21), 7, 1},
        {6, 22, "\xD6" + std::string(36, '\xC4') + "\xB7", 7, 0},
        {6, 60, blanks(21), 7, 1},
        {7, 23, "             MAIN MENU              ", 14, 0},
        {14, 23, "           [ESC] = Totals           ", 14, 0},
        {15, 22, "\xD3" + std::string(36, '\xC4') + "\xBD", 7, 0},
        {16, 1, blanks(23), 7, 1},
        {16, 24, std::string(38, '\xDB'), 8, 0},
        {16, 62, blanks(19), 7, 1},
        {24, 1, std::string(80, '\xC4'), 5, 1},
        {25, 1, blanks(14) + "\x18 \x19 Or number (1-6) to select,  then press [ENTER]...             ", 7, 1},
    };
    for (int r = 7; r <= 15; ++r) {
        screen.push_back({r, 1, blanks(21), 7, 1});
        screen.push_back({r, 60, "\xDB\xDB", 8, 0});
        screen.push_back({r, 62, blanks(19), 7, 1});
    }
    for (int r = 7; r <= 14; ++r) {
        screen.push_back({r, 22, "\xBA", 7, 0});
        screen.push_back({r, 59, "\xBA", 7, 0});
    }
    const char* items[] = {"1.  ADD Entries to Data Base     ", "2.  PRINT Data Base to Printer  ",
                           "3.  SEARCH/REMOVE/EDIT Record    ", "4.  LOAD Data Base Filename      ",
                           "5.  SHELL to DOS                 ", "6.  QUIT Program                 "};
    for (int i = 1; i <= 6; ++i) screen.push_back({7 + i, 23, blanks(3) + items[i - 1], 15, i == selected ? 4 : 0});
    for (int r = 17; r <= 23; ++r) screen.push_back({r, 1, blanks(80), 7, 1});
    return screen;
}

TEST_F(MainMenuTest, FrameAndMenuStandCellForCell) {
    drawAndWait();
    expectScreen(h, mainScreenWithMenu(1));
}

TEST_F(MainMenuTest, KeysChooseAnItem) {
    struct Case {
        const char* label;
        std::vector<testing::Keystrokes> keys;
        int choice;
    };
    constexpr Key up = Key::extended(scan::Up), down = Key::extended(scan::Down), f1 = Key::extended(scan::F1);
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
    expectScreen(h, mainScreenWithMenu(3));
}

TEST_F(MainMenuTest, LeavingClearsTheWorkAreaExceptForQuit) {
    h.terminal.type("3\r");
    MainScreen(h.program);
    MainMenu(h.program);
    for (int r = 5; r <= 23; ++r) EXPECT_TRUE(rowColours(h.screen(), r, 1, 80, 7, 0)) << r;
    EXPECT_EQ(h.row(10), std::string(80, ' '));
    EXPECT_TRUE(rowColours(h.screen(), 25, 1, 80, 7, 0));
    EXPECT_EQ(h.console.viewportFirst(), 1);
    EXPECT_EQ(h.console.viewportLast(), 25);

    Harness quit;
    quit.terminal.type("6\r");
    MainScreen(quit.program);
    MainMenu(quit.program);
    EXPECT_EQ(quit.row(13, 23, 58), "   6.  QUIT Program                 ");
    EXPECT_TRUE(rowColours(quit.screen(), 13, 23, 58, 15, 4));
    EXPECT_TRUE(rowColours(quit.screen(), 25, 1, 80, 7, 4));
    EXPECT_EQ(quit.row(25), std::string(80, ' '));
}

TEST_F(MainMenuTest, AfterATotalsMessageTheItemsAreBackAtOnce) {
    // An empty name gives the totals screen's "Bad file mode." message, whose
    // pop-up clears the work area when a key takes it away.
    h.program.currentFile = "";
    h.terminal.pressExtended(scan::Down);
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
    ASSERT_TRUE(h.runUntilIdle([&] { MainMenu(h.program); }));
    EXPECT_EQ(h.row(3, 16, 31), "A.DAT           ");
}

}  // namespace
}  // namespace vantor
