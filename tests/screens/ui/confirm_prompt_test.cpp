/*
 * Checks the pop-up in its two states. Left without a key, ConfirmPrompt stops while the box is
 * up, so the tests can compare page 1, where it is drawn, with the untouched page 0. Given a key,
 * it returns, and the tests look at the stored answer, the cleared work area on page 0 and the two
 * tones.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"
#include "ui/confirm_prompt.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;

// A screen behind the pop-up with a text and colours of its own on every row
// but the last, so that what the pop-up keeps and what it clears both show.
void drawBusyScreen(Console& console) {
    for (int r = 1; r <= 24; ++r) {
        console.locate(r, 1);
        // The foreground runs from 1 to 15 and is never black, and it differs from the background
        // on each of these rows.
        console.setColor(1 + r % 15, r % 8);
        // Filled to 79 characters, which leaves column 80 free. The letters depend on the column,
        // so text shifted sideways would show.
        std::string text = "row " + std::to_string(r) + " ";
        while (text.size() < 79) text += static_cast<char>('a' + text.size() % 26);
        console.print(text);
    }
}

TEST(ConfirmPrompt, DrawsTheBoxOnACopyOfTheScreen) {
    Harness h;
    drawBusyScreen(h.console);
    // A copy, taken before the pop-up runs, so later changes to the page cannot reach it.
    const Page before = h.console.page(0);
    ASSERT_TRUE(h.runUntilIdle([&] { ConfirmPrompt(h.program, "          Quit? (Y/n)"); }));

    ASSERT_EQ(h.console.shownPage(), 1);
    const Page& p = h.screen();
    EXPECT_EQ(h.row(10, 20, 60), "\xDA" + std::string(39, '\xC4') + "\xBF");
    // The 13-character label sits between two runs of 13, filling columns 34 to 46. This is why
    // the colour checks below split the row there.
    EXPECT_EQ(h.row(15, 20, 60), "\xC0" + std::string(13, '\xC4') + "(Press A Key)" + std::string(13, '\xC4') + "\xD9");
    for (int r = 11; r <= 14; ++r) {
        EXPECT_EQ(p.at(r, 20).ch, 179);
        EXPECT_EQ(p.at(r, 60).ch, 179);
        EXPECT_TRUE(rowColours(p, r, 20, 60, 15, 4)) << r;
        // The shadow lies two columns to the right of the box and one row below it.
        EXPECT_EQ(h.row(r, 61, 62), "\xDB\xDB");
        EXPECT_TRUE(rowColours(p, r, 61, 62, 8, 0));
    }
    // Four blanks, 21 characters of text and 14 blanks fill the 39 inner columns, so the text
    // starts in column 25.
    EXPECT_EQ(h.row(12, 21, 59), "    " "          Quit? (Y/n)" + std::string(14, ' '));
    EXPECT_TRUE(rowColours(p, 15, 34, 46, 7, 4));
    EXPECT_TRUE(rowColours(p, 15, 21, 33, 15, 4));
    EXPECT_EQ(h.row(16, 22, 62), std::string(41, '\xDB'));
    EXPECT_TRUE(rowColours(p, 16, 22, 62, 8, 0));
    // Outside the box the copy is the screen as it was.
    EXPECT_EQ(p.at(1, 1), before.at(1, 1));
    EXPECT_EQ(h.row(3), Harness::rowOf(before, 3));
    // Page 0 is not touched while the box is up.
    EXPECT_EQ(h.console.page(0), before);
}

TEST(ConfirmPrompt, LeavesTheKeyUpperCasedAndTheWorkAreaCleared) {
    struct Case {
        testing::Keystrokes key;
        std::string answer;
    };
    // Keys without an upper case come through unchanged, the byte 0x82 among them. An extended key
    // leaves one zero byte, which needs the counted constructor because a "\0" literal would give
    // an empty string.
    const std::vector<Case> cases = {
        {"n", "N"}, {"N", "N"}, {"y", "Y"}, {"\r", "\r"}, {"\x1B", "\x1B"}, {Key::extended(scan::Up), std::string(1, '\0')},
        {"\x82", "\x82"},
    };
    for (const auto& c : cases) {
        Harness h;
        drawBusyScreen(h.console);
        // The busy screen leaves row 25 blank, so it gets a text here to show that the row
        // survives.
        h.console.locate(25, 1);
        h.console.print("status line");
        const Page before = h.console.page(0);
        h.terminal.press(c.key);
        ConfirmPrompt(h.program, "      Remove Entry? (Y/n)");
        EXPECT_EQ(h.program.answer, c.answer);
        EXPECT_EQ(h.console.shownPage(), 0);
        for (int r : {1, 2, 3, 4, 24, 25}) EXPECT_EQ(h.row(r), Harness::rowOf(before, r)) << r;
        // Only rows 5 to 23, the viewport, are cleared; the rows around them keep their text.
        for (int r = 5; r <= 23; ++r) {
            EXPECT_EQ(h.row(r), std::string(80, ' '));
            EXPECT_TRUE(rowColours(h.screen(), r, 1, 80, 7, 0)) << r;
        }
        EXPECT_EQ(h.console.viewportFirst(), 5);
        EXPECT_EQ(h.console.viewportLast(), 23);
        EXPECT_EQ(h.console.cursorRow(), 5);
        EXPECT_EQ(h.console.cursorColumn(), 1);
        EXPECT_EQ(h.console.foreground(), 7);
        EXPECT_EQ(h.console.background(), 0);
    }
}

TEST(ConfirmPrompt, SoundsTwoTonesBackToBack) {
    Harness h;
    h.terminal.type("y");
    ConfirmPrompt(h.program, "       File too large");
    ASSERT_EQ(h.speaker.tones.size(), 2u);
    EXPECT_EQ(h.speaker.tones[0].hertz, 250);
    EXPECT_EQ(h.speaker.tones[1].hertz, 450);
    EXPECT_NEAR(h.speaker.tones[0].seconds, 1 / 18.2, 1e-9);
    EXPECT_NEAR(h.speaker.tones[1].seconds, 1 / 18.2, 1e-9);
    auto gap = h.speaker.tones[1].startedAt - h.speaker.tones[0].startedAt;
    // The starts lie one tone length apart, about 0.055 seconds, so the second tone begins as the
    // first ends.
    EXPECT_NEAR(std::chrono::duration<double>(gap).count(), 1 / 18.2, 1e-6);
}

TEST(ConfirmPrompt, LongestTextFitsInsideTheBox) {
    Harness h;
    ASSERT_TRUE(h.runUntilIdle([&] { ConfirmPrompt(h.program, "Up to 8 letters allowed before '.'"); }));
    // The 34 characters end in column 58, one blank short of the border in column 60.
    EXPECT_EQ(h.row(12, 25, 58), "Up to 8 letters allowed before '.'");
    EXPECT_EQ(h.cell(12, 60).ch, 179);
}

}  // namespace
}  // namespace vantor
