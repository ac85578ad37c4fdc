/*
 * Brings a terminal's screen to a wanted frame by comparing each cell with what was last sent. For
 * a cell that looks different, render moves the cursor, sets the colours and writes the glyph, and
 * the first two steps send nothing when the terminal is already known to be right; the visible
 * cursor's place and shape come last. What is remembered holds only while the output reaches the
 * terminal whole and in order and nothing else writes there; otherwise invalidate must come before
 * the next render.
 */
#include "console/renderer.h"

#include <algorithm>

#include "console/cp437.h"

namespace vantor {
namespace {

// DOS colour order (blue first) to ANSI order (red first).
constexpr int ansiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

// A count of 1 is the terminal's default and is left out: 1 gives ESC[C, 12 gives ESC[12C. Callers
// also use the length as the price of a move.
std::string csi(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) s += std::to_string(n);
    s += final;
    return s;
}

// Cells that look alike on the screen need no drawing: a blank shows only its background.
bool looksSame(const Cell& a, const Cell& b) {
    if (cp437::isBlank(a.ch) && cp437::isBlank(b.ch)) return a.bg == b.bg;
    return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.blink == b.blink;
}

}  // namespace

// Parameters of 1 at the end are left out: row 5 gives ESC[5H for column 1 and ESC[5;12H for
// column 12.
std::string cursorPosition(int row, int column) {
    if (row == 1 && column == 1) return "\x1b[H";
    std::string s = "\x1b[" + std::to_string(row);
    if (column != 1) s += ";" + std::to_string(column);
    s += 'H';
    return s;
}

void TerminalCaps::setAcsc(std::string_view acsc) {
    acs.fill(0);
    // Byte pairs: "jjqq" maps j to j and q to q. An odd last byte is ignored, and so is a key
    // above 127, which has no place in the table.
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        auto key = static_cast<unsigned char>(acsc[i]);
        if (key < acs.size()) acs[key] = acsc[i + 1];
    }
}

Renderer::Renderer(TerminalCaps caps) : caps_(std::move(caps)) {}

// Sends nothing itself; it forgets the state, and the next render pays for it with a full redraw.
void Renderer::invalidate() {
    shownValid_ = false;
    penValid_ = false;
    acsOn_ = false;
    row_ = column_ = 0;
    cursorShown_ = -1;
    style_ = -1;
}

int Renderer::cursorStyle(int first, int last, bool insertMode) {
    if (insertMode) return 5;
    first = std::clamp(first, 0, 7);
    last = std::clamp(last, 0, 7);
    // A first line below the last wraps round the cell, as the old adapters drew it.
    int lines = first <= last ? last - first + 1 : (8 - first) + (last + 1);
    return lines <= 3 ? 3 : 1;
}

Renderer::Pen Renderer::penFor(const Cell& cell) const {
    Pen pen;
    // The colour codes stay -1 here, so setPen sends attributes and no colours.
    if (caps_.noColour) {
        // Blue is the frame's own background: only the others mark something.
        pen.reverse = cell.bg != 0 && cell.bg != 1;
        pen.bold = (cell.fg & 15) > 8;
        pen.blink = cell.blink;
        return pen;
    }
    int fg = cell.fg & 15;
    bool bright = fg >= 8;
    // Colour 12 is bright red: 90 + 1 = 91 with 16 colours, or 31 with bold when there are fewer.
    pen.fgCode = (bright && caps_.colours >= 16 ? 90 : 30) + ansiOrder[fg & 7];
    pen.bold = bright && caps_.colours < 16;
    pen.bgCode = 40 + ansiOrder[cell.bg & 7];
    pen.blink = cell.blink;
    return pen;
}

void Renderer::setPen(const Cell& cell, std::string& out) {
    Pen target = penFor(cell);
    // A blank keeps the current foreground, bold and blink, so blanks between words of one colour
    // cost no colour change.
    if (penValid_ && cp437::isBlank(cell.ch)) {
        // Only the background of a blank shows.
        Pen keep = pen_;
        keep.bgCode = target.bgCode;
        keep.reverse = target.reverse;
        target = keep;
    }
    if (penValid_ && target == pen_) return;
    out += "\x1b[";
    // An attribute is switched off by a full reset (0), which also loses the colours, so all that
    // the target has is sent again: from bold red on blue to white on blue is ESC[0;37;44m.
    if (!penValid_ || (pen_.bold && !target.bold) || (pen_.blink && !target.blink) ||
        (pen_.reverse && !target.reverse)) {
        out += '0';
        if (target.bold) out += ";1";
        if (target.blink) out += ";5";
        if (target.reverse) out += ";7";
        for (int code : {target.fgCode, target.bgCode}) {
            if (code < 0) continue;
            out += ';';
            appendNumber(out, code);
        }
    } else {
        // Sends the differences alone, such as ESC[44m for a new background. At least one number
        // is added, as the pens differ and nothing was switched off; an empty list would be a
        // reset.
        bool first = true;
        auto add = [&](int n) {
            if (!first) out += ';';
            first = false;
            appendNumber(out, n);
        };
        if (target.bold && !pen_.bold) add(1);
        if (target.blink && !pen_.blink) add(5);
        if (target.reverse && !pen_.reverse) add(7);
        if (target.fgCode != pen_.fgCode) add(target.fgCode);
        if (target.bgCode != pen_.bgCode) add(target.bgCode);
    }
    out += 'm';
    pen_ = target;
    penValid_ = true;
}

void Renderer::moveTo(int row, int column, std::string& out) {
    if (row == row_ && column == column_) return;
    // The absolute move works from an unknown position too; a relative one replaces it when it is
    // strictly shorter.
    std::string best = cursorPosition(row, column);
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // Zero means the position is unknown, as after the last column, and nothing relative can be
    // used. From row 5, column 10 to column 12, ESC[2C (4 bytes) beats ESC[5;12H (7 bytes).
    if (row_ > 0 && column_ > 0) {
        if (row == row_) {
            if (column == 1) consider("\r");
            else if (column > column_) consider(csi(column - column_, 'C'));
            else consider(csi(column_ - column, 'D'));
        } else if (column == column_) {
            consider(row > row_ ? csi(row - row_, 'B') : csi(row_ - row, 'A'));
        } else if (column == 1 && row == row_ + 1) {
            consider("\r\n");
        }
    }
    out += best;
    row_ = row;
    column_ = column;
}

// The bytes putGlyph would send for the cell. The 100 is more than a move within a row can cost,
// so such a glyph is not rewritten to cross a gap.
std::size_t Renderer::glyphCost(const Cell& cell) const {
    if (cp437::isBlank(cell.ch) || (cell.ch >= 32 && cell.ch < 127)) return 1;
    if (caps_.charset != TerminalCaps::Charset::Utf8) return 100;   // may need the alternate set
    char32_t u = cp437::toUnicode(cell.ch);
    return u < 0x800 ? 2 : 3;
}

void Renderer::putGlyph(std::uint8_t ch, std::string& out) {
    // Leaves the alternate set first; in it, a letter such as q would show as a piece of a line.
    auto plain = [&](char c) {
        if (acsOn_) {
            out += caps_.exitAcs;
            acsOn_ = false;
        }
        out += c;
    };
    if (cp437::isBlank(ch)) return plain(' ');
    if (ch >= 32 && ch < 127) return plain(static_cast<char>(ch));
    char32_t u = cp437::toUnicode(ch);
    switch (caps_.charset) {
    case TerminalCaps::Charset::Utf8:
        cp437::appendUtf8(out, u);
        return;
    case TerminalCaps::Charset::Latin1:
        // In this range the Latin-1 byte equals the Unicode code point. Other characters go on to
        // the line-drawing set.
        if (u >= 0xA0 && u <= 0xFF) return plain(static_cast<char>(u));
        [[fallthrough]];
    case TerminalCaps::Charset::Ascii:
        if (char key = cp437::acsKey(ch); key && caps_.acs[static_cast<unsigned char>(key)] &&
                                          !caps_.enterAcs.empty()) {
            // The set stays on between neighbouring line glyphs, so a long rule pays for the
            // switch once.
            if (!acsOn_) {
                out += caps_.enterAcs;
                acsOn_ = true;
            }
            out += caps_.acs[static_cast<unsigned char>(key)];
            return;
        }
        return plain(cp437::asciiFallback(ch));
    }
}

void Renderer::render(const Frame& frame, std::string& out) {
    if (!frame.cursorVisible && cursorShown_ != 0) {
        // Hidden before anything is drawn, so it never shows on the way.
        out += caps_.hideCursor;
        cursorShown_ = 0;
    }
    if (!shownValid_) {
        // It is not known which set the terminal is in, so the plain one is asked for without
        // testing acsOn_.
        if (caps_.charset != TerminalCaps::Charset::Utf8) out += caps_.exitAcs;
        acsOn_ = false;
        Cell blank{' ', 7, 0, false};
        penValid_ = false;
        // Comes before the clearing, because a terminal with back-colour erase fills the screen
        // with the current background.
        setPen(blank, out);
        out += "\x1b[H\x1b[2J";
        row_ = column_ = 1;
        // Without back-colour erase the cleared screen may not be black: draw everything.
        Cell unknown{' ', 7, 0xFF, false};
        // Backgrounds run from 0 to 7, so 0xFF matches no cell of a frame and looksSame fails for
        // each one.
        shown_.cells.fill(caps_.backColourErase ? blank : unknown);
        shownValid_ = true;
    }

    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& want = frame.page.at(r, c);
            if (looksSame(want, shown_.at(r, c))) continue;
            // The cells from the cursor up to c were passed over as unchanged, so writing them
            // again alters nothing and shown_ stays right.
            if (row_ == r && column_ > 0 && column_ < c) {
                // Rewriting a short run of unchanged cells may be cheaper than moving over it.
                std::size_t fill = 0;
                bool canFill = penValid_;
                for (int g = column_; g < c && canFill; ++g) {
                    const Cell& gap = frame.page.at(r, g);
                    Pen pen = penFor(gap);
                    // A gap is rewritten in the current pen alone; a blank needs just the same
                    // background and reverse.
                    bool samePen = pen == pen_ || (cp437::isBlank(gap.ch) && pen.bgCode == pen_.bgCode &&
                                                     pen.reverse == pen_.reverse);
                    canFill = samePen;
                    fill += glyphCost(gap);
                }
                // Three letters (3 bytes) beat ESC[3C (4 bytes); with five letters the move is
                // cheaper.
                if (canFill && fill <= csi(c - column_, 'C').size()) {
                    for (int g = column_; g < c; ++g) putGlyph(frame.page.at(r, g).ch, out);
                    column_ = c;
                }
            }
            moveTo(r, c, out);
            setPen(want, out);
            putGlyph(want.ch, out);
            shown_.at(r, c) = want;
            // After the last column the terminal's cursor is not to be trusted.
            column_ = c < screenColumns ? c + 1 : 0;
        }
    }
    // Each frame ends in the plain set, so text sent after it is not turned into line glyphs.
    if (acsOn_) {
        out += caps_.exitAcs;
        acsOn_ = false;
    }

    if (frame.cursorVisible) {
        int row = std::clamp(frame.cursorRow, 1, screenRows);
        int column = std::clamp(frame.cursorColumn, 1, screenColumns);
        // Done after the drawing, which leaves the cursor behind the last cell written.
        moveTo(row, column, out);
        if (cursorShown_ != 1) {
            out += caps_.showCursor;
            cursorShown_ = 1;
            // The console's "show" also resets its shape.
            if (caps_.cursorShapes == TerminalCaps::CursorShapes::LinuxConsole) style_ = -1;
        }
        int style = cursorStyle(frame.shapeFirst, frame.shapeLast, frame.insertMode);
        if (style != style_) {
            switch (caps_.cursorShapes) {
            case TerminalCaps::CursorShapes::Decscusr:
                out += "\x1b[" + std::to_string(style) + " q";
                break;
            case TerminalCaps::CursorShapes::LinuxConsole:
                // The Linux console has no bar: 2 is an underline, 4 a half block for insert mode,
                // 6 a full block.
                out += style == 3 ? "\x1b[?2c" : style == 5 ? "\x1b[?4c" : "\x1b[?6c";
                break;
            case TerminalCaps::CursorShapes::None:
                break;
            }
            style_ = style;
        }
    }
}

// Bypasses the renderer's memory: after this text is shown, invalidate is needed before the next
// render.
std::string tooSmallScreen(int rows, int columns) {
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    // With a width of 0 the loop below could not advance through the text.
    if (rows <= 0 || columns <= 0) return out;
    std::string text = "Vantor needs a terminal of at least " + std::to_string(screenColumns) + "x" +
                       std::to_string(screenRows) + "; this one is " + std::to_string(columns) + "x" +
                       std::to_string(rows) + ". Make the window at least " + std::to_string(screenColumns) +
                       " columns by " + std::to_string(screenRows) + " rows, or press Q to quit.";
    // Broken at blanks into lines that fit; a word longer than a line is cut.
    std::size_t at = 0;
    const auto width = static_cast<std::size_t>(columns);
    // Text that does not fit in the rows is left out.
    for (int row = 1; row <= rows && at < text.size(); ++row) {
        std::size_t end = std::min(text.size(), at + width);
        if (end < text.size()) {
            // The search includes the position just past the line, so a word that fills the line
            // exactly stays whole: at width 6 the first line is "Vantor".
            std::size_t blank = text.rfind(' ', end);
            // A blank at or before the line's start is no use; the word is then cut at the width,
            // as "Vant" and "or" at width 4.
            if (blank != std::string::npos && blank > at) end = blank;
        }
        out += cursorPosition(row, 1);
        out.append(text, at, end - at);
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    return out;
}

}  // namespace vantor
