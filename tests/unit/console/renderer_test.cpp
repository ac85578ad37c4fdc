#include "console/renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/terminal_posix.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor {
namespace {

// Colours are set before the erase because many terminals fill erased cells with the current
// background. The cursor ends at row 1, column 1, which is where later relative moves start from.
const std::string clearSequence = "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J";

// Writes one cell per byte, so text holds code page 437 codes and not UTF-8. Rows and columns
// count from 1. Nothing clips or wraps here: the caller must keep column + text.size() - 1 within
// 80.
void put(Page& page, int row, int column, std::string_view text, int fg, int bg, bool blink = false) {
    // Plain char may be signed, so the cast to uint8_t turns a byte such as 0xCD into 205 instead
    // of a negative number.
    for (char c : text) page.at(row, column++) = Cell{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(fg),
                                                      static_cast<std::uint8_t>(bg), blink};
}

// A renderer that has already drawn the blank screen.
Renderer settled(TerminalCaps caps = {}) {
    // The bytes of this first render are dropped on purpose; they are the clear, which would
    // otherwise stand in front of each expected string.
    Renderer r(std::move(caps));
    r.render(Frame{});
    return r;
}

// The main screen with its menu, as the program draws it, item `selected` lit.
Page mainScreen(int selected) {
    // Later writes overwrite earlier ones, so the order is background first, then text, then the
    // box with its shadow, and the items last.
    Page page;
    // Code 0 shows as a blank, but the cell still carries its colours, so this paints a whole row
    // in one background.
    auto row = [&](int r, int fg, int bg) {
        for (int c = 1; c <= 80; ++c) page.at(r, c) = Cell{0, static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
    };
    for (int r = 1; r <= 24; ++r) row(r, 13, 1);
    put(page, 1, 1, "                    -=  V A N T O R   D A T A - B A S E  =-", 13, 1);
    put(page, 3, 1, "Current file:                  Current mode:                Current time:", 15, 1);
    put(page, 3, 16, "VANTOR.DAT", 7, 1);
    put(page, 3, 47, "SELECT", 7, 1);
    put(page, 3, 76, "10:30", 7, 1);
    put(page, 4, 1, std::string(80, '\xCD'), 5, 1);
    // Replaces the foreground 13 that the loop above gave these rows; rows 1 to 4 keep the title
    // colours.
    for (int r = 5; r <= 23; ++r) row(r, 7, 1);
    put(page, 24, 1, std::string(80, '\xC4'), 5, 1);
    row(25, 7, 1);
    put(page, 25, 15, "\x18 \x19 Or number (1-6) to select,  then press [ENTER]...             ", 7, 1);
    // The box is 38 cells wide: corners in columns 22 and 59 with 36 line cells in columns 23 to
    // 58 between them.
    put(page, 6, 22, "\xD6" + std::string(36, '\xC4') + "\xB7", 7, 0);
    put(page, 15, 22, "\xD3" + std::string(36, '\xC4') + "\xBD", 7, 0);
    for (int r = 7; r <= 14; ++r) {
        put(page, r, 22, "\xBA", 7, 0);
        put(page, r, 59, "\xBA", 7, 0);
    }
    // The shadow lies two columns to the right (60 and 61) and one row below the box. The bottom
    // strip covers columns 24 to 59 and so meets the right-hand strip in row 16.
    for (int r = 7; r <= 16; ++r) put(page, r, 60, "\xDB\xDB", 8, 0);
    put(page, 16, 24, std::string(36, '\xDB'), 8, 0);
    put(page, 7, 23, "             MAIN MENU              ", 14, 0);
    put(page, 14, 23, "           [ESC] = Totals           ", 14, 0);
    const char* items[] = {"1.  ADD Entries to Data Base     ", "2.  PRINT Data Base to Printer  ",
                           "3.  SEARCH/REMOVE/EDIT Record    ", "4.  LOAD Data Base Filename      ",
                           "5.  SHELL to DOS                 ", "6.  QUIT Program                 "};
    // Item i goes on row 8 + i. selected counts from 1, so mainScreen(2) gives background 4 to the
    // item on row 9; a value outside 1 to 6 lights none.
    for (int i = 0; i < 6; ++i) put(page, 8 + i, 23, std::string("   ") + items[i], 15, i + 1 == selected ? 4 : 0);
    return page;
}

TEST(Renderer, FirstFrameClearsInBlackAndHidesTheCursor) {
    Renderer r;
    // The cleared screen already equals a blank frame, so no cell follows the clear.
    EXPECT_EQ(r.render(Frame{}), clearSequence);
    EXPECT_EQ(r.render(Frame{}), "");   // nothing changed, nothing sent
}

// The terminal's screen, read cell by cell from libvterm, against the frame:
// every glyph, the background of every cell, and the foreground and blinking
// of every cell that is not blank (a blank shows neither). With fewer than 16
// colours a bright foreground is its dark one in bold. Empty when they agree,
// else the first cells that differ.
std::string differences(const e2e::VtermScreen& screen, const Frame& frame, int colours = 16) {
    std::string out;
    int shown = 0;
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const Cell& want = frame.page.at(r, c);
            const e2e::ScreenCell got = screen.cell(r, c);
            const bool blank = want.ch == 0 || want.ch == ' ' || want.ch == 255;
            const char32_t glyph = blank ? U' ' : cp437::toUnicode(want.ch);
            const int fg = colours < 16 && got.bold ? got.fg + 8 : got.fg;
            const bool same = got.ch == glyph && got.bg == e2e::ansiColour(want.bg) &&
                              (blank || (fg == e2e::ansiColour(want.fg) && got.blink == want.blink));
            if (same || ++shown > 4) continue;
            out += "row " + std::to_string(r) + " column " + std::to_string(c) + ": U+" +
                   std::to_string(static_cast<std::uint32_t>(got.ch)) + " " + std::to_string(got.fg) + " on " +
                   std::to_string(got.bg) + (got.blink ? " blinking" : "") + ", expected U+" +
                   std::to_string(static_cast<std::uint32_t>(glyph)) + " " +
                   std::to_string(e2e::ansiColour(want.fg)) + " on " + std::to_string(e2e::ansiColour(want.bg)) +
                   (want.blink ? " blinking" : "") + "\n";
        }
    }
    return out;
}

// A terminal as the program sets it up: no autowrap, so a glyph in the last
// column leaves the cursor there.
struct TerminalUnderTest {
    e2e::VtermScreen screen;
    TerminalUnderTest() { screen.feed("\x1b[?7l"); }
};

// Each change, from a screen the renderer already drew (`before`, blank when
// absent), must leave the terminal showing the new frame, in no more bytes
// than the budget: the cursor moves, colour changes and glyphs of the cells
// that changed, by the cheapest of the moves a terminal has.
TEST(Renderer, EachChangeShowsOnTheTerminalWithinItsBudget) {
    struct Case {
        const char* name;
        void (*draw)(Page&);
        std::size_t budget;
        int colours = 16;
        void (*before)(Page&) = nullptr;
    };
    const Case cases[] = {
        {"one cell", [](Page& p) { put(p, 5, 10, "X", 7, 0); }, 8},
        {"a run in one colour", [](Page& p) { put(p, 2, 1, "ABCD", 7, 0); }, 7},
        {"colour change", [](Page& p) { put(p, 1, 1, "A", 14, 1); }, 9},
        {"blink on", [](Page& p) { put(p, 1, 1, "A", 7, 0, true); }, 5},
        {"blink on a blank shows nothing", [](Page& p) { put(p, 1, 1, " ", 7, 0, true); }, 0},
        {"blanks of another foreground", [](Page& p) { put(p, 1, 1, "   ", 14, 0); }, 0},
        {"blank of another background", [](Page& p) { put(p, 1, 3, " ", 7, 4); }, 8},
        {"far blank of another background", [](Page& p) { put(p, 1, 30, " ", 7, 4); }, 11},
        {"short gap rewritten", [](Page& p) { put(p, 3, 10, "X", 7, 0); put(p, 3, 12, "Y", 7, 0); }, 10},
        {"long gap skipped", [](Page& p) { put(p, 3, 10, "X", 7, 0); put(p, 3, 30, "Y", 7, 0); }, 14},
        {"gap in another colour", [](Page& p) { put(p, 3, 11, "Z", 4, 0); }, 13},
        {"next row", [](Page& p) { put(p, 3, 79, "X", 7, 0); put(p, 4, 1, "Y", 7, 0); }, 11},
        {"after the last column", [](Page& p) { put(p, 3, 80, "X", 7, 0); put(p, 4, 1, "Y", 7, 0); }, 13},
        {"in the last cell", [](Page& p) { put(p, 25, 80, "X", 7, 0); put(p, 1, 1, "Y", 7, 0); }, 10},
        {"glyphs as UTF-8", [](Page& p) { put(p, 1, 1, "\xCD\x82\x01", 7, 0); }, 8},
        {"code 0 and 255 as blanks", [](Page& p) { put(p, 1, 1, std::string("A\0\xFF" "B", 4), 7, 0); }, 4},
        {"a cell blanked again", [](Page& p) { put(p, 5, 10, " ", 7, 0); }, 4, 16,
         [](Page& p) { put(p, 5, 10, "X", 7, 0); }},
        {"a background back to black", [](Page& p) { put(p, 1, 3, "  ", 7, 0); }, 11, 16,
         [](Page& p) { put(p, 1, 3, "  ", 7, 4); }},
        {"a run in new colours", [](Page& p) { put(p, 2, 1, "ABCD", 14, 1); }, 13, 16,
         [](Page& p) { put(p, 2, 1, "ABCD", 7, 0); }},
        {"one letter of a word", [](Page& p) { put(p, 2, 1, "ABXD", 7, 0); }, 5, 16,
         [](Page& p) { put(p, 2, 1, "ABCD", 7, 0); }},
        {"a gap on another background", [](Page& p) {
             put(p, 3, 10, "X", 7, 0);
             put(p, 3, 11, " ", 7, 4);
             put(p, 3, 12, "Y", 7, 0);
         }, 14, 16, [](Page& p) { put(p, 3, 11, " ", 7, 4); }},
        {"blink off", [](Page& p) { put(p, 1, 1, "A", 7, 0); }, 12, 16, [](Page& p) { put(p, 1, 1, "A", 7, 0, true); }},
        // Colours in ANSI order (red first), the bright ones through 90-97 or, with
        // eight colours, through bold.
        {"blue", [](Page& p) { put(p, 1, 1, "A", 1, 0); }, 6},
        {"red", [](Page& p) { put(p, 1, 1, "A", 4, 0); }, 6},
        {"cyan", [](Page& p) { put(p, 1, 1, "A", 3, 0); }, 6},
        {"brown", [](Page& p) { put(p, 1, 1, "A", 6, 0); }, 6},
        {"magenta on green", [](Page& p) { put(p, 1, 1, "A", 5, 2); }, 9},
        {"dark grey on blue", [](Page& p) { put(p, 1, 1, "A", 8, 1); }, 9},
        {"yellow on red", [](Page& p) { put(p, 1, 1, "A", 14, 4); }, 9},
        {"bright white on brown", [](Page& p) { put(p, 1, 1, "A", 15, 6); }, 9},
        {"light red on white", [](Page& p) { put(p, 1, 1, "A", 12, 7); }, 9},
        {"blinking bright white on red", [](Page& p) { put(p, 1, 1, "A", 15, 4, true); }, 11},
        {"yellow on blue, eight colours", [](Page& p) { put(p, 1, 1, "A", 14, 1); }, 11, 8},
        {"light blue, eight colours", [](Page& p) { put(p, 1, 1, "A", 9, 0); }, 8, 8},
        {"bright then dark, eight colours", [](Page& p) { put(p, 1, 1, "A", 14, 1); put(p, 1, 2, "B", 6, 1); }, 22, 8},
    };
    for (const auto& c : cases) {
        TerminalCaps caps;
        caps.colours = c.colours;
        Renderer r(caps);
        TerminalUnderTest terminal;
        Frame before;
        if (c.before) c.before(before.page);
        terminal.screen.feed(r.render(before));
        ASSERT_EQ(differences(terminal.screen, before, c.colours), "") << c.name << ", before";
        Frame f;
        c.draw(f.page);
        const std::string bytes = r.render(f);
        terminal.screen.feed(bytes);
        EXPECT_EQ(differences(terminal.screen, f, c.colours), "") << c.name;
        EXPECT_LE(bytes.size(), c.budget) << c.name << ": " << ::testing::PrintToString(bytes);
    }
}

// With no colours sent, background 4 becomes reverse while background 1 stays plain. Bright
// foregrounds 14 and 15 style of emphasis is expected as bold for 15, but dark grey 8 stays plain
// although it has the bright bit too.
TEST(Renderer, WithoutColourTheSelectionStandsOutThroughReverseBoldAndBlink) {
    TerminalCaps caps;
    caps.noColour = true;
    Renderer first(caps);
    EXPECT_EQ(first.render(Frame{}), "\x1b[?25l\x1b[0m\x1b[H\x1b[2J");   // no colour even to clear
    struct Case {
        const char* name;
        void (*draw)(Page&);
        std::string bytes;
    };
    // Attributes come in the order bold, blink, reverse. One that is no longer wanted is dropped
    // by a full reset, as the last case shows between A and B.
    const Case cases[] = {
        {"white on blue, the frame: plain", [](Page& p) { put(p, 1, 1, "A", 7, 1); }, "A"},
        {"bright white on black: bold", [](Page& p) { put(p, 1, 1, "A", 15, 0); }, "\x1b[1mA"},
        {"dark grey: plain", [](Page& p) { put(p, 1, 1, "A", 8, 0); }, "A"},
        {"the selected item, bright white on red: reverse and bold", [](Page& p) { put(p, 1, 1, "A", 15, 4); },
         "\x1b[1;7mA"},
        {"the pop-up's white on red: reverse", [](Page& p) { put(p, 1, 1, "A", 7, 4); }, "\x1b[7mA"},
        {"a blank on red still shows", [](Page& p) { put(p, 1, 1, " ", 7, 4); }, "\x1b[7m "},
        {"blinking", [](Page& p) { put(p, 1, 1, "A", 15, 0, true); }, "\x1b[1;5mA"},
        {"reverse then plain starts over", [](Page& p) { put(p, 1, 1, "A", 7, 4); put(p, 1, 2, "B", 7, 0); },
         "\x1b[7mA\x1b[0mB"},
    };
    for (const auto& c : cases) {
        Renderer r = settled(caps);
        Frame f;
        c.draw(f.page);
        EXPECT_EQ(r.render(f), c.bytes) << c.name;
    }
}

TEST(Renderer, BrightColoursThroughBoldOnEightColourTerminals) {
    TerminalCaps caps;
    caps.colours = 8;
    Renderer r = settled(caps);
    Frame f;
    // Colour 14 is 6 plus the bright bit 8. Its base 6 is red and green, which ANSI numbers as 3,
    // so it is sent as bold and 33; background 1, blue, is ANSI 4 and gives 44. B has the same
    // base colour and differs from A in bold alone.
    put(f.page, 1, 1, "A", 14, 1);
    put(f.page, 1, 2, "B", 6, 1);
    // Bold cannot be switched off alone: the pen is set again from scratch.
    EXPECT_EQ(r.render(f), "\x1b[1;33;44mA\x1b[0;33;44mB");
}

TEST(Renderer, CursorShownAtItsPlaceInItsShape) {
    Renderer r = settled();
    Frame f;
    f.cursorVisible = true;
    f.cursorRow = 10;
    f.cursorColumn = 81;   // past the last column: shown on it
    // The move comes before the cursor is shown, so it does not flash at the old place; the shape
    // follows last. Style 3 is a blinking underline.
    EXPECT_EQ(r.render(f), "\x1b[10;80H\x1b[?25h\x1b[3 q");
    EXPECT_EQ(r.render(f), "");
    f.insertMode = true;
    f.cursorColumn = 5;
    // The step is 80 - 5 = 75 to the left, counted from the column the cursor was really put on
    // and not from the 81 asked for. Insert mode changes the shape to 5, a blinking bar; the
    // cursor is already visible and is not shown again.
    EXPECT_EQ(r.render(f), "\x1b[75D\x1b[5 q");
    f.cursorVisible = false;
    EXPECT_EQ(r.render(f), "\x1b[?25l");
    put(f.page, 1, 1, "A", 7, 0);
    EXPECT_EQ(r.render(f), "\x1b[HA");   // hidden stays hidden while drawing
}

TEST(Renderer, CursorStyles) {
    struct Case { int first, last; bool insert; int style; };
    // In these cases first alone decides: 5 and above gives 3, 4 and below gives 1, even where
    // last is smaller, as in 1..0 and 7..0. Insert mode gives 5 whatever the range.
    const Case cases[] = {
        {7, 7, false, 3}, {6, 7, false, 3}, {5, 7, false, 3}, {4, 7, false, 1}, {0, 7, false, 1},
        {1, 0, false, 1}, {7, 0, false, 3}, {4, 7, true, 5},  {7, 7, true, 5},  {31, 31, false, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Renderer::cursorStyle(c.first, c.last, c.insert), c.style) << c.first << ".." << c.last;
    }
}

TEST(Renderer, LinuxConsoleCursorShapes) {
    TerminalCaps caps;
    caps.cursorShapes = TerminalCaps::CursorShapes::LinuxConsole;
    // This string ends by setting the default shape, so the wanted shape has to be sent after it.
    // Once the cursor is visible, a change of shape goes out alone.
    caps.showCursor = "\x1b[?25h\x1b[?0c";
    Renderer r = settled(caps);
    Frame f;
    f.cursorVisible = true;
    EXPECT_EQ(r.render(f), "\x1b[?25h\x1b[?0c\x1b[?2c");
    f.insertMode = true;
    EXPECT_EQ(r.render(f), "\x1b[?4c");
}

TEST(Renderer, InvalidateSendsTheWholeFrameAgain) {
    Renderer r = settled();
    Frame f;
    put(f.page, 2, 2, "Hi", 7, 0);
    r.render(f);
    // Without this call the second render of the same frame would return an empty string.
    r.invalidate();
    EXPECT_EQ(r.render(f), clearSequence + "\x1b[2;2HHi");
}

TEST(Renderer, WithoutBackColourEraseEveryCellIsDrawn) {
    TerminalCaps caps;
    // Erasing cannot be relied on here to leave the wanted background, so all 25 * 80 = 2000
    // blanks are expected as well.
    caps.backColourErase = false;
    Renderer r(caps);
    std::string out = r.render(Frame{});
    std::string expected = clearSequence;
    for (int row = 1; row <= 25; ++row) {
        // Row 1 needs no move, since the clear ends at the top left. The other rows follow a write
        // in column 80 and get an absolute one.
        if (row > 1) expected += "\x1b[" + std::to_string(row) + "H";
        expected += std::string(80, ' ');
    }
    EXPECT_EQ(out, expected);
}

TEST(Renderer, WithoutUnicodeLinesGoThroughTheAlternateSet) {
    TerminalCaps caps;
    caps.charset = TerminalCaps::Charset::Ascii;
    caps.enterAcs = "\x0e";
    caps.exitAcs = "\x0f";
    // The string is read in pairs: the line-drawing letter, then the byte this terminal wants for
    // it. q is a horizontal line, x a vertical one, l and k the upper corners.
    caps.setAcsc("qqxxllkk");
    Renderer r = settled(caps);
    Frame f;
    // The double-line codes C9, CD and BB fall back to the single-line letters l, q and k. Code
    // 82, an accented e, loses its accent in ASCII, and the alternate set must be left before it
    // is sent.
    put(f.page, 1, 1, "\xC9\xCD\xCD\xBB\x82\xDB" "A", 7, 0);
    // No full block in this terminal's set: '#' stands in.
    EXPECT_EQ(r.render(f), "\x0elqqk\x0f" "e#A");

    caps.charset = TerminalCaps::Charset::Latin1;
    // Latin-1 has the accented e as the single byte E9, but no line or block characters, so the
    // rest stays as in ASCII.
    Renderer latin = settled(caps);
    EXPECT_EQ(latin.render(f), "\x0elqqk\x0f\xE9#A");
}

TEST(Renderer, TooSmallMessage) {
    // It says how to go on and how to leave, broken at blanks to fit.
    EXPECT_EQ(tooSmallScreen(20, 70),
              "\x1b[0m\x1b[H\x1b[2J\x1b[HVantor needs a terminal of at least 80x25; this one is 70x20. Make the"
              "\x1b[2Hwindow at least 80 columns by 25 rows, or press Q to quit.");
    // The arguments are rows, then columns, while the message names columns first. At width 30 the
    // second line stops after "is": it has 24 characters, and a blank plus "30x10." would make 31.
    EXPECT_EQ(tooSmallScreen(10, 30), "\x1b[0m\x1b[H\x1b[2J\x1b[HVantor needs a terminal of at\x1b[2Hleast "
                                      "80x25; this one is\x1b[3H30x10. Make the window at\x1b[4Hleast 80 "
                                      "columns by 25 rows,\x1b[5Hor press Q to quit.");
    // With one row the text after the first line is dropped; "Vantor needs" would take 12 of the
    // 10 columns.
    EXPECT_EQ(tooSmallScreen(1, 10), "\x1b[0m\x1b[H\x1b[2J\x1b[HVantor");
}

TEST(Renderer, MainScreenCostsLittle) {
    Renderer r;
    TerminalUnderTest terminal;
    Frame f;
    f.page = mainScreen(1);
    const std::string repaint = r.render(f);
    terminal.screen.feed(repaint);
    EXPECT_EQ(differences(terminal.screen, f), "");
    std::size_t full = repaint.size();
    RecordProperty("full_repaint_bytes", static_cast<int>(full));
    EXPECT_LT(full, 8 * 1024u);

    // Down in the menu: items 1 and 2 swap backgrounds.
    f.page = mainScreen(2);
    std::string step = r.render(f);
    terminal.screen.feed(step);
    EXPECT_EQ(differences(terminal.screen, f), "");
    RecordProperty("menu_step_bytes", static_cast<int>(step.size()));
    // The least it can be: reach each line, set its background, write its 36 cells.
    std::size_t least = 2 * (std::string("\x1b[8;23H").size() + std::string("\x1b[41m").size() + 36);
    EXPECT_LE(step.size(), least * 3 / 2) << step.size() << " bytes against " << least;
    std::cout << "full repaint " << full << " bytes, menu step " << step.size() << " bytes (least "
              << least << ")\n";
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

TEST(TerminalProfile, WhatTerminfoAndTheLocaleTell) {
    TerminalProfile xterm = terminalProfile("xterm-256color", -1, "UTF-8");
    EXPECT_EQ(xterm.caps.colours, 256);
    EXPECT_TRUE(xterm.caps.backColourErase);
    EXPECT_EQ(xterm.caps.charset, TerminalCaps::Charset::Utf8);
    EXPECT_TRUE(xterm.utf8Input);
    EXPECT_TRUE(xterm.enter.starts_with("\x1b[?1049h"));
    EXPECT_NE(xterm.enter.find("\x1b[?7l"), std::string::npos);    // no autowrap
    EXPECT_NE(xterm.enter.find("\x1b[?1h\x1b="), std::string::npos);  // keypad keys as terminfo tells them
    EXPECT_TRUE(xterm.enter.ends_with("\x1b[?25l"));
    EXPECT_NE(xterm.leave.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(xterm.leave.find("\x1b[?7h"), std::string::npos);
    EXPECT_NE(xterm.suspend.find("\x1b[?2004l"), std::string::npos);   // the shell gets no paste marks
    // The same as for the shell, the modes off while still on the alternate
    // screen (they home the cursor), then off it, its saved cursor back:
    // nothing after that moves the cursor on the normal screen.
    EXPECT_EQ(xterm.leave, xterm.suspend + std::string(terminalModesReset) + "\x1b[?1049l\x1b[23;0;0t");

    TerminalProfile eightColours = terminalProfile("xterm", -1, "UTF-8");
    EXPECT_EQ(eightColours.caps.colours, 16);   // xterms have bright colours whatever terminfo says

    TerminalProfile console = terminalProfile("linux", -1, "UTF-8");
    EXPECT_EQ(console.caps.colours, 8);
    EXPECT_EQ(console.caps.cursorShapes, TerminalCaps::CursorShapes::LinuxConsole);
    // No alternate screen: cleared on the way out.
    EXPECT_TRUE(console.leave.ends_with(std::string(terminalModesReset) + "\x1b[H\x1b[2J"));

    TerminalProfile unknown = terminalProfile("no-such-terminal", -1, "UTF-8");
    EXPECT_TRUE(unknown.keys.empty());
    EXPECT_EQ(unknown.caps.colours, 8);
    EXPECT_TRUE(unknown.enter.starts_with("\x1b[?1049h"));
    EXPECT_TRUE(unknown.leave.ends_with(std::string(terminalModesReset) + "\x1b[?1049l"));

    // Whatever an earlier program or the shell left switched on is switched
    // off on the alternate screen, at start and when the terminal is taken
    // back, and the screen's own modes, bracketed paste among them, set after.
    const std::string modesOn = std::string(terminalModesReset) + xterm.screenModes;
    EXPECT_TRUE(xterm.enter.starts_with("\x1b[?1049h\x1b[22;0;0t" + modesOn)) << xterm.enter;
    EXPECT_NE(xterm.screenModes.find("\x1b[?2004h"), std::string::npos);
    EXPECT_EQ(xterm.reenter, "\x1b[?1049l\x1b[23;0;0t" + xterm.enter);
    for (std::string_view mode : {"\x1b(B\x0f", "\x1b[?9l", "\x1b[?1000l", "\x1b[?1002l", "\x1b[?1003l",
                                  "\x1b[?1006l", "\x1b[?1015l", "\x1b[?1004l", "\x1b[?2004l"})
        EXPECT_NE(terminalModesReset.find(mode), std::string_view::npos) << mode.substr(1);

    TerminalProfile ascii = terminalProfile("xterm", -1, "ANSI_X3.4-1968");
    EXPECT_EQ(ascii.caps.charset, TerminalCaps::Charset::Ascii);
    EXPECT_FALSE(ascii.utf8Input);
    EXPECT_EQ(ascii.caps.enterAcs, "\x1b(0");
    EXPECT_EQ(ascii.caps.acs['q'], 'q');
    EXPECT_EQ(terminalProfile("xterm", -1, "ISO-8859-1").caps.charset, TerminalCaps::Charset::Latin1);
}

// A terminal without eight colours would show the menu's selection in a
// colour it cannot show: it is drawn as with NO_COLOR.
TEST(TerminalProfile, TerminalsWithoutColoursAreDrawnWithoutColour) {
    // NO_COLOR, if the tests run with it, would make every terminal colourless.
    struct KeepNoColour {
        std::optional<std::string> was;
        KeepNoColour() {
            if (const char* v = std::getenv("NO_COLOR")) was = v;
            ::unsetenv("NO_COLOR");
        }
        ~KeepNoColour() {
            if (was) ::setenv("NO_COLOR", was->c_str(), 1);
        }
    } keepNoColour;
    struct Case { const char* term; bool colourless; };
    const Case cases[] = {{"xterm-mono", true}, {"vt100", true}, {"vt220", true},
                          {"xterm", false}, {"linux", false}, {"no-such-terminal", false}};
    std::string missing;
    for (const auto& c : cases) {
        TerminalProfile profile = terminalProfile(c.term, -1, "UTF-8");
        if (std::string_view(c.term) != "no-such-terminal" && !profile.note.empty()) {
            missing += std::string(missing.empty() ? "" : ", ") + c.term;
            continue;
        }
        EXPECT_EQ(profile.caps.noColour, c.colourless) << c.term;
    }
    if (!missing.empty()) GTEST_SKIP() << "no terminfo entry on this machine for " << missing
                                       << " (ncurses-base / ncurses-term)";
}

}  // namespace
}  // namespace vantor
