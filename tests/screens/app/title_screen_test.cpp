#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/title_screen.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;

// This is a whole row of 80 columns: 30 blanks, 15 characters of text and 35 blanks. Comparing a
// row with it therefore checks both sides of the text as well.
const std::string band = std::string(30, ' ') + "S O F T W A R E" + std::string(35, ' ');

// The only characters the banner letters may use.
const std::set<unsigned char> letterCharacters{' ', 196, 186, 214, 183, 211, 189, 199, 182, 180, 210, 208};

// Character 0 and the space both count as empty. The background is not looked at, so a caller that
// needs black has to test bg itself.
bool blank(const Cell& cell) { return cell.ch == 0 || cell.ch == ' '; }

// A banner word drawn from `column`: a blank column, letters 6 wide and 3 apart,
// a blank column; only line characters; each letter reaching both of its edge
// columns, so none is narrower than 6.
void expectBannerWord(const Page& page, int firstRow, int column, int letters) {
    // Four letters give 1 + 24 + 9 + 1 = 35 columns, so a word from column 25 ends at 59. Seven
    // letters give 62 columns, from 10 to 71.
    const int width = 1 + letters * 6 + (letters - 1) * 3 + 1;
    for (int r = firstRow; r < firstRow + 5; ++r) {
        EXPECT_TRUE(blank(page.at(r, column))) << r;
        EXPECT_TRUE(blank(page.at(r, column + width - 1))) << r;
        for (int c = column; c < column + width; ++c) {
            // The set holds the space but not character 0, so this is stricter than blank(): an
            // empty cell inside a word must hold a real space.
            EXPECT_TRUE(letterCharacters.count(page.at(r, c).ch)) << "row " << r << " column " << c;
        }
    }
    for (int i = 0; i < letters; ++i) {
        // Letters begin every 9 columns, 6 for the letter and 3 for the gap. In the word from
        // column 25 the second letter spans columns 35 to 40.
        const int left = column + 1 + i * 9, right = left + 5;
        // The flags gather over all five rows, so a letter has to touch each edge column in at
        // least one row, not in every row.
        bool leftUsed = false, rightUsed = false;
        for (int r = firstRow; r < firstRow + 5; ++r) {
            leftUsed |= !blank(page.at(r, left));
            rightUsed |= !blank(page.at(r, right));
            // The last letter has no gap of three after it, only the closing blank column that was
            // checked above.
            if (i + 1 < letters) {
                for (int gap = right + 1; gap <= right + 3; ++gap) EXPECT_TRUE(blank(page.at(r, gap)));
            }
        }
        EXPECT_TRUE(leftUsed && rightUsed) << "letter " << i + 1 << " from column " << left;
    }
}

struct TitleScreenTest : ::testing::Test {
    Harness h;
    std::string key;
    void runTitle(const std::string& typed) {
        // The keys go in first because TitleScreen runs to its end within the next statement.
        h.terminal.type(typed);
        key = TitleScreen(h.program);
    }
};

TEST_F(TitleScreenTest, FinalFrameHasTheBandOnRow14AndTheQuestion) {
    runTitle("y");
    ASSERT_EQ(h.console.shownPage(), 0);
    const Page& p = h.screen();

    EXPECT_EQ(h.row(14), band);
    EXPECT_TRUE(rowColours(p, 14, 1, 80, 14, 4));

    expectBannerWord(p, 2, 25, 4);
    expectBannerWord(p, 8, 10, 7);
    for (int r : {2, 3, 5, 6}) EXPECT_TRUE(rowColours(p, r, 25, 59, 13, 0)) << r;
    // The middle row of each word has a foreground of its own, which is why the loops over the
    // other rows leave out 4 and 10.
    EXPECT_TRUE(rowColours(p, 4, 25, 59, 15, 0));
    for (int r : {8, 9, 11, 12}) EXPECT_TRUE(rowColours(p, r, 10, 71, 11, 0)) << r;
    EXPECT_TRUE(rowColours(p, 10, 10, 71, 9, 0));

    EXPECT_EQ(h.row(16, 31, 45), " VANTOR  v 1.2 ");
    EXPECT_TRUE(rowColours(p, 16, 31, 45, 11, 4));
    for (int r = 17; r <= 20; ++r) {
        EXPECT_TRUE(rowColours(p, r, 28, 48, 15, 1)) << r;
        // Only the presence of some text in these 21 columns is required; its wording is not fixed
        // here.
        EXPECT_NE(h.row(r, 28, 48), std::string(21, ' ')) << r;
    }
    EXPECT_EQ(h.row(23, 2, 22), " Instructions (Y/n)? ");
    EXPECT_TRUE(rowColours(p, 23, 2, 22, 12, 0));

    // Everything else is blank black.
    auto listed = [](int r, int c) {
        // These rectangles repeat the positions checked above, so an item that moves or grows has
        // to be changed in both places.
        return (r >= 2 && r <= 6 && c >= 25 && c <= 59) || (r >= 8 && r <= 12 && c >= 10 && c <= 71) ||
               r == 14 || (r == 16 && c >= 31 && c <= 45) || (r >= 17 && r <= 20 && c >= 28 && c <= 48) ||
               (r == 23 && c >= 2 && c <= 22);
    };
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            if (listed(r, c)) continue;
            EXPECT_TRUE(blank(p.at(r, c)) && p.at(r, c).bg == 0) << "row " << r << " column " << c;
        }
    }
}

TEST_F(TitleScreenTest, BandSlidesDownOverBothWordsOneRowPerFrame) {
    runTitle("y");
    // Page 1 keeps the clean title the frames were copied from.
    const Page& clean = h.console.page(1);
    // The loop below indexes 14 frames, so a shorter recording must stop the test here. Extra
    // frames are allowed.
    ASSERT_GE(h.terminal.frames.size(), 14u);
    for (int frame = 0; frame < 14; ++frame) {
        const Page& shown = h.terminal.frames[frame].page;
        // Frame 0 shows the band on row 1 and frame 13 shows it on row 14, where it comes to rest.
        const int bandRow = frame + 1;
        EXPECT_EQ(Harness::rowOf(shown, bandRow), band) << "frame " << frame;
        EXPECT_TRUE(rowColours(shown, bandRow, 1, 80, 14, 4)) << "frame " << frame;
        for (int r = 1; r <= 24; ++r) {
            if (r == bandRow) continue;
            for (int c = 1; c <= 80; ++c) {
                // An assertion ends the test at the first differing cell; one misplaced frame
                // could otherwise report up to 1840 cells.
                ASSERT_EQ(shown.at(r, c), clean.at(r, c)) << "frame " << frame << " row " << r << " column " << c;
            }
        }
    }
    // The rows the band passed over are the clean title again.
    for (int r = 1; r <= 13; ++r) EXPECT_EQ(Harness::rowOf(h.screen(), r), Harness::rowOf(clean, r)) << r;
    // The time is taken from the fake clock, so the bounds apply to the waiting that was
    // requested, not to how long the test really runs.
    const auto slept = h.clock.slept;
    EXPECT_GT(slept, std::chrono::milliseconds(0));
    EXPECT_LT(slept, std::chrono::milliseconds(1000));
}

TEST_F(TitleScreenTest, KeysTypedDuringTheAnimationAnswerTheQuestion) {
    struct Case { testing::Keystrokes key; std::string result; };
    for (const Case& c : {Case{"n", "N"}, Case{"N", "N"}, Case{"y", "Y"}, Case{"\r", "\r"},
                          Case{"\x1b", "\x1b"}, Case{Key::extended(scan::Up), std::string(1, '\0')}}) {
        Harness fresh;
        fresh.terminal.press(c.key);
        EXPECT_EQ(TitleScreen(fresh.program), c.result) << ::testing::PrintToString(c.key.keys[0]);
        EXPECT_TRUE(fresh.terminal.keys.empty());
    }
}

// What follows the title on a given key: how many instruction pages wait.
struct InstructionsTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        // The title uses up this key, so the queue is empty when a test starts and
        // InstructionsScreen sees only the keys that the test adds.
        h.terminal.type("y");
        TitleScreen(h.program);
    }
};

TEST_F(InstructionsTest, PageOneLayout) {
    // With no key queued, the screen stops at its first question, and page one can be read while
    // it waits.
    ASSERT_TRUE(h.runUntilIdle([&] { InstructionsScreen(h.program); }));
    const Page& p = h.screen();
    EXPECT_EQ(h.row(1, 1, 30), std::string(30, '\xFE'));
    EXPECT_EQ(h.row(1, 31, 44), " INSTRUCTIONS ");
    EXPECT_EQ(h.row(1, 45, 80), std::string(36, '\xFE'));
    EXPECT_TRUE(rowColours(p, 1, 1, 30, 4, 0));
    EXPECT_TRUE(rowColours(p, 1, 31, 44, 15, 0));
    EXPECT_EQ(h.row(2, 31, 44), " VANTOR  v1.2 ");
    EXPECT_TRUE(rowColours(p, 2, 31, 43, 14, 0));

    struct Line { int row, column; std::string text; };
    const std::string indent(17, ' ');
    for (const Line& l : {
             Line{4, 4, "VANTOR is a VERY easy to use, database designed for keeping Sports-"},
             Line{5, 4, "Card data at your disposal. The program is SO easy to use, that we felt"},
             Line{6, 4, "there was no need for detailed instructions, however there should be a"},
             Line{7, 4, "text-file with the program which will have any updated information."},
             Line{9, 1, "Some limitations: 1.) Any data-file must be no larger than 1000 records."},
             Line{10, 2, indent + "2.) Use NO COMMAS OR DITTOS in any entries."},
             Line{11, 2, indent + "3.) Year data cannot be over 4 characters. "},
             Line{12, 2, indent + "4.) Card number cannot be over 4 characters."},
             Line{13, 2, indent + "5.) Player, Maker and Condition cannot be over 50 characters."},
             Line{14, 2, indent + "6.) DO NOT enter dollar signs, etc. in Value field."},
         }) {
        // The end column follows from the text: a line of 10 characters starting at column 4 would
        // end at column 13.
        const int last = l.column + static_cast<int>(l.text.size()) - 1;
        EXPECT_EQ(h.row(l.row, l.column, last), l.text) << l.row;
        EXPECT_TRUE(rowColours(p, l.row, l.column, last, 7, 0)) << l.row;
    }
    // The 17 blanks of the indent start at column 2, which puts the numbering at column 19,
    // directly under the "1.)" of row 9.
    EXPECT_EQ(h.row(10, 19, 21), "2.)");
    EXPECT_EQ(h.row(19, 24, 54), "See important info following...");
    EXPECT_TRUE(rowColours(p, 19, 24, 54, 12, 0, true));
    EXPECT_EQ(h.row(23, 1, 11), "More (Y/n)?");
    EXPECT_TRUE(rowColours(p, 23, 1, 11, 14, 0));
    // The title is gone: nothing of the band's red is left.
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(p.at(14, c).bg, 0) << c;
    EXPECT_EQ(h.row(16), std::string(80, ' '));
}

TEST_F(InstructionsTest, PageTwoLayout) {
    // The key answers the question on page one. Nothing is queued after it, so the screen stops on
    // page two.
    h.terminal.type("y");
    ASSERT_TRUE(h.runUntilIdle([&] { InstructionsScreen(h.program); }));
    const Page& p = h.screen();
    EXPECT_EQ(h.row(1, 1, 33), std::string(33, '\xFE'));
    EXPECT_EQ(h.row(1, 34, 44), " IMPORTANT ");
    EXPECT_TRUE(rowColours(p, 1, 1, 33, 4, 0));
    EXPECT_TRUE(rowColours(p, 1, 34, 44, 14, 0));
    // Only the left edge and the colours of the body are fixed: rows 2 to 8 start at column 3, row
    // 9 at column 2 and row 10 at column 1.
    for (int r = 2; r <= 8; ++r) {
        EXPECT_EQ(h.row(r, 1, 2), "  ") << r;
        EXPECT_NE(p.at(r, 3).ch, ' ') << r;
        EXPECT_TRUE(rowColours(p, r, 3, 20, 7, 0)) << r;
    }
    EXPECT_NE(p.at(9, 2).ch, ' ');
    EXPECT_TRUE(rowColours(p, 9, 2, 20, 15, 0));
    EXPECT_NE(p.at(10, 1).ch, ' ');
    EXPECT_TRUE(rowColours(p, 10, 1, 20, 15, 0));
    for (int r = 12; r <= 14; ++r) EXPECT_TRUE(rowColours(p, r, 30, 50, 10, 0)) << r;
    EXPECT_EQ(h.row(14, 2, 14), " DISCLAIMER: ");
    EXPECT_TRUE(rowColours(p, 14, 2, 14, 14, 4));
    for (int r = 16; r <= 21; ++r) EXPECT_EQ(h.row(r), std::string(80, ' ')) << r;
    EXPECT_EQ(h.row(23, 1, 16), "Press Any Key...");
    EXPECT_TRUE(rowColours(p, 23, 1, 16, 14, 0));
    EXPECT_EQ(h.row(19), std::string(80, ' '));  // page one's notice is gone
}

TEST_F(InstructionsTest, NoAtMoreSkipsPageTwoAnyOtherKeyShowsIt) {
    struct Case { testing::Keystrokes key; bool pageTwo; };
    for (const Case& c : {Case{"n", false}, Case{"N", false}, Case{"y", true}, Case{"\r", true},
                          Case{"\x1b", true}, Case{Key::extended(scan::Down), true}}) {
        Harness fresh;
        fresh.terminal.type("y");
        TitleScreen(fresh.program);
        fresh.terminal.press(c.key);
        fresh.terminal.type("z");   // the key for page two, when it comes
        InstructionsScreen(fresh.program);
        EXPECT_EQ(fresh.terminal.keys.size(), c.pageTwo ? 0u : 1u) << ::testing::PrintToString(c.key.keys[0]);
        EXPECT_EQ(fresh.row(23, 1, 16), c.pageTwo ? "Press Any Key..." : "More (Y/n)?     ") << ::testing::PrintToString(c.key.keys[0]);
    }
}

}  // namespace
}  // namespace vantor
