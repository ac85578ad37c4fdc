// A captured screen and the two forms it is written in: an SVG picture of the
// 80x25 cells in the sixteen colours of a colour text adapter, and plain text.
#pragma once

#include <string>
#include <vector>

#include "vterm_screen/vterm_screen.h"

namespace vantor::screenshot {

// One cell as shown: its glyph and its colours as colour-adapter numbers 0..15.
struct ShownCell {
    char32_t ch = U' ';
    int fg = 7;
    int bg = 0;
};

struct Snapshot {
    enum class Cursor { Hidden, Block, Underline, Bar };
    int rows = 0, columns = 0;
    std::vector<ShownCell> cells;   // row by row
    Cursor cursor = Cursor::Hidden;   // a blinking cursor is shown steady
    int cursorRow = 1, cursorColumn = 1;
    const ShownCell& at(int row, int column) const { return cells[(row - 1) * columns + (column - 1)]; }
};

// "#AA5500" for colour 6, and so on for 0..15.
const char* dosRgb(int colour);

// The colour-adapter colour a terminal cell shows. The terminal's palette
// indexes (ANSI order) are mapped back; bold on one of the first eight
// foregrounds is its bright form, as a terminal of eight colours shows it;
// reverse video swaps the two; a default colour is light grey on black;
// blinking is shown steady (it changes nothing here).
ShownCell shownCell(const e2e::ScreenCell& cell);

Snapshot snapshot(const e2e::VtermScreen& screen);

// The rows as UTF-8, each row all its columns, rows ended by "\n".
std::string plainText(const Snapshot& shot);

// The picture: one <rect> per run of a background colour, one <text> per row
// holding that row's glyphs (every column, blanks included) in <tspan>s by
// foreground colour, each glyph placed on its cell. A block cursor shows its
// cell in reverse; an underline or bar cursor is a line in the cell's colour.
std::string svgPicture(const Snapshot& shot, const std::string& title);

}  // namespace vantor::screenshot
