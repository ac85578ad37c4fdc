#include "picture.h"

#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

namespace vantor::screenshot {

namespace {

// Cell size of the colour text adapter's 80x25 mode: 720 by 400 pixels.
constexpr int cellWidth = 9;
constexpr int cellHeight = 16;
// Monospace fonts advance about 0.6 em: 15 pixels make a glyph 9 wide.
constexpr int fontSize = 15;
constexpr int baseline = 12;

constexpr std::array<const char*, 16> palette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// ANSI colour order to the adapter's: red and blue, yellow and cyan trade places.
constexpr int fromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
    int r, g, b;
};

Rgb paletteRgb(int colour) {
    unsigned value = 0;
    std::sscanf(palette[colour] + 1, "%x", &value);
    return {static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)};
}

// A colour of the 256-colour palette beyond the first sixteen, as xterm has it.
Rgb xtermRgb(int index) {
    if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
    }
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return {levels[i / 36], levels[(i / 6) % 6], levels[i % 6]};
}

int nearestDos(Rgb rgb) {
    int best = 0, bestDistance = INT_MAX;
    for (int c = 0; c < 16; ++c) {
        const Rgb p = paletteRgb(c);
        const int d = (p.r - rgb.r) * (p.r - rgb.r) + (p.g - rgb.g) * (p.g - rgb.g) + (p.b - rgb.b) * (p.b - rgb.b);
        if (d < bestDistance) best = c, bestDistance = d;
    }
    return best;
}

// -1 (the terminal's default) and -2 (a colour given as RGB, which the
// program never sends) give `fallback`.
int dosColour(int index, int fallback) {
    if (index < 0 || index > 255) return fallback;
    if (index < 16) return fromAnsi[index & 7] + (index >= 8 ? 8 : 0);
    return nearestDos(xtermRgb(index));
}

using cp437::appendUtf8;

// A glyph as XML character data. Code points XML cannot carry (controls,
// surrogates, U+FFFE and U+FFFF) never come from the program's glyph table;
// should one appear it is shown as a blank.
void appendXml(std::string& out, char32_t ch) {
    switch (ch) {
    case U'&': out += "&amp;"; return;
    case U'<': out += "&lt;"; return;
    case U'>': out += "&gt;"; return;
    case U'"': out += "&quot;"; return;
    case U'\'': out += "&apos;"; return;
    default: break;
    }
    const bool allowed = (ch >= 0x20 && ch < 0xD800) || (ch >= 0xE000 && ch < 0xFFFE) || (ch >= 0x10000 && ch <= 0x10FFFF);
    appendUtf8(out, allowed ? ch : U' ');
}

bool isBlank(char32_t ch) { return ch == U' ' || ch == 0xA0; }

}  // namespace

const char* dosRgb(int colour) { return palette[colour & 15]; }

ShownCell shownCell(const e2e::ScreenCell& cell) {
    ShownCell shown;
    shown.ch = cell.ch ? cell.ch : U' ';
    shown.fg = dosColour(cell.fg, 7);
    shown.bg = dosColour(cell.bg, 0);
    if (cell.bold && cell.fg >= 0 && cell.fg < 8) shown.fg |= 8;
    if (cell.reverse) std::swap(shown.fg, shown.bg);
    return shown;
}

Snapshot snapshot(const e2e::VtermScreen& screen) {
    Snapshot shot;
    shot.rows = screen.rows();
    shot.columns = screen.columns();
    shot.cells.reserve(static_cast<std::size_t>(shot.rows * shot.columns));
    for (int r = 1; r <= shot.rows; ++r) {
        for (int c = 1; c <= shot.columns; ++c) shot.cells.push_back(shownCell(screen.cell(r, c)));
    }
    if (screen.cursorVisible()) {
        shot.cursor = screen.cursorShape() == 2   ? Snapshot::Cursor::Underline
                      : screen.cursorShape() == 3 ? Snapshot::Cursor::Bar
                                                  : Snapshot::Cursor::Block;
        shot.cursorRow = std::clamp(screen.cursorRow(), 1, shot.rows);
        shot.cursorColumn = std::clamp(screen.cursorColumn(), 1, shot.columns);
    }
    return shot;
}

std::string plainText(const Snapshot& shot) {
    std::string out;
    for (int r = 1; r <= shot.rows; ++r) {
        for (int c = 1; c <= shot.columns; ++c) appendUtf8(out, shot.at(r, c).ch);
        out += '\n';
    }
    return out;
}

std::string svgPicture(const Snapshot& original, const std::string& title) {
    Snapshot shot = original;
    if (shot.cursor == Snapshot::Cursor::Block) {
        ShownCell& cell = shot.cells[(shot.cursorRow - 1) * shot.columns + (shot.cursorColumn - 1)];
        std::swap(cell.fg, cell.bg);
    }
    const int width = shot.columns * cellWidth, height = shot.rows * cellHeight;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xml:space=\"preserve\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\">\n";
    out += "<title>";
    for (unsigned char ch : title) {
        // The title is the tool's own ASCII text (a script's name).
        if (ch >= 0x20 && ch < 0x7F) appendXml(out, ch);
    }
    out += "</title>\n";
    out += "<style>text{font-family:'DejaVu Sans Mono','Noto Sans Mono','Liberation Mono',monospace;font-size:" +
           std::to_string(fontSize) + "px;white-space:pre}</style>\n";
    out += "<rect width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"" +
           palette[0] + "\"/>\n";

    // Backgrounds: one rectangle per run of one colour in a row (black is there already).
    for (int r = 1; r <= shot.rows; ++r) {
        for (int c = 1; c <= shot.columns;) {
            const int bg = shot.at(r, c).bg;
            int end = c;
            while (end + 1 <= shot.columns && shot.at(r, end + 1).bg == bg) ++end;
            if (bg != 0) {
                out += "<rect x=\"" + std::to_string((c - 1) * cellWidth) + "\" y=\"" +
                       std::to_string((r - 1) * cellHeight) + "\" width=\"" +
                       std::to_string((end - c + 1) * cellWidth) + "\" height=\"" + std::to_string(cellHeight) +
                       "\" fill=\"" + palette[bg] + "\"/>\n";
            }
            c = end + 1;
        }
    }

    // Every glyph has its own x, so the columns hold whatever the font's
    // widths; a renderer that takes only the first x of a list still starts
    // each run on its cell, and the font size gives glyphs about a cell's width.
    for (int r = 1; r <= shot.rows; ++r) {
        out += "<text y=\"" + std::to_string((r - 1) * cellHeight + baseline) + "\">";
        // A blank shows no colour, so it joins whatever run it stands in.
        int c = 1;
        while (c <= shot.columns) {
            const int first = c;
            int fg = -1;
            std::string run, xs;
            for (; c <= shot.columns; ++c) {
                const ShownCell& cell = shot.at(r, c);
                if (!isBlank(cell.ch)) {
                    if (fg >= 0 && cell.fg != fg) break;
                    fg = cell.fg;
                }
                if (c > first) xs += ' ';
                xs += std::to_string((c - 1) * cellWidth);
                appendXml(run, cell.ch);
            }
            out += "<tspan x=\"" + xs + "\" fill=\"" + std::string(palette[fg < 0 ? 7 : fg]) + "\">" + run + "</tspan>";
        }
        out += "</text>\n";
    }
    if (shot.cursor == Snapshot::Cursor::Underline || shot.cursor == Snapshot::Cursor::Bar) {
        const bool underline = shot.cursor == Snapshot::Cursor::Underline;
        const int x = (shot.cursorColumn - 1) * cellWidth, y = (shot.cursorRow - 1) * cellHeight;
        out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(underline ? y + cellHeight - 2 : y) +
               "\" width=\"" + std::to_string(underline ? cellWidth : 2) + "\" height=\"" +
               std::to_string(underline ? 2 : cellHeight) + "\" fill=\"" +
               palette[shot.at(shot.cursorRow, shot.cursorColumn).fg] + "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace vantor::screenshot
