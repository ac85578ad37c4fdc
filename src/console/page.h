// The text-screen model: 25 rows by 80 columns of code page 437 cells.
#pragma once

#include <array>
#include <cstdint>

namespace vantor {

constexpr int screenRows = 25;
constexpr int screenColumns = 80;

struct Cell {
    std::uint8_t ch = 0;      // code page 437 byte; 0 shows as a blank
    std::uint8_t fg = 7;      // 0..15
    std::uint8_t bg = 0;      // 0..7
    bool blink = false;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Page {
    std::array<Cell, screenRows * screenColumns> cells{};
    // Rows and columns are 1-based, as every screen of the program counts them.
    Cell& at(int row, int column) { return cells[(row - 1) * screenColumns + (column - 1)]; }
    const Cell& at(int row, int column) const { return cells[(row - 1) * screenColumns + (column - 1)]; }
    friend bool operator==(const Page&, const Page&) = default;
};

// What the terminal is asked to show: one page and the cursor.
struct Frame {
    Page page;
    int cursorRow = 1;          // 1..25
    int cursorColumn = 1;       // 1..80 (a cursor past column 80 is shown on column 80)
    bool cursorVisible = false;
    int shapeFirst = 7;         // scan lines 0..31 of an 8-line cell
    int shapeLast = 7;
    bool insertMode = false;    // the line editor is inserting: shown differently
    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace vantor
