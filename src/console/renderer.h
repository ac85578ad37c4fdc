// Turns frames into the bytes that bring a terminal up to date. It is a pure
// function of the frames it is given and the terminal's capabilities: it
// remembers what it last sent and writes only the difference (cursor moves,
// colour changes when the colours change, glyphs of the cells that changed).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/page.h"

namespace vantor {

// What the terminal can do, as terminfo and the locale tell it (or as the
// built-in defaults assume for an unknown terminal).
struct TerminalCaps {
    enum class Charset { Utf8, Latin1, Ascii };
    enum class CursorShapes { Decscusr, LinuxConsole, None };

    Charset charset = Charset::Utf8;
    // 16 or more: bright foregrounds through SGR 90-97; fewer: through bold.
    int colours = 16;
    // No colour at all (NO_COLOR): a background other than black or blue is
    // shown in reverse video, a bright foreground (9-15) in bold, blinking as
    // blinking, so the selection, the browse bar and the pop-ups stand out.
    bool noColour = false;
    // An erased cell takes the current background (so blanks need not be drawn).
    bool backColourErase = true;
    CursorShapes cursorShapes = CursorShapes::Decscusr;
    std::string hideCursor = "\x1b[?25l";
    std::string showCursor = "\x1b[?25h";
    // The alternate character set, used for line drawing when the charset is
    // not Unicode: acs[k] is the byte to send for VT100 line-drawing key k
    // (0 when the terminal has none).
    std::string enterAcs, exitAcs;
    std::array<char, 128> acs{};

    // Fills `acs` from a terminfo acsc string (pairs of key and byte).
    void setAcsc(std::string_view acsc);
};

class Renderer {
public:
    explicit Renderer(TerminalCaps caps = {});

    // Appends to `out` what turns the terminal's screen into the frame.
    void render(const Frame& frame, std::string& out);
    std::string render(const Frame& frame) {
        std::string out;
        render(frame, out);
        return out;
    }
    // The terminal's screen is unknown (at start, after a resize or after the
    // shell): the next render clears it and sends the whole frame.
    void invalidate();

    const TerminalCaps& caps() const { return caps_; }

    // The DECSCUSR style for a cursor of scan lines first..last: 3 blinking
    // underline, 1 blinking block, 5 blinking bar (insert mode).
    static int cursorStyle(int first, int last, bool insertMode);

private:
    struct Pen {
        int fgCode = -1;   // SGR 30-37 / 90-97; -1 none (no colour)
        int bgCode = -1;   // SGR 40-47; -1 none
        bool bold = false;
        bool blink = false;
        bool reverse = false;
        friend bool operator==(const Pen&, const Pen&) = default;
    };
    Pen penFor(const Cell& cell) const;
    void setPen(const Cell& cell, std::string& out);
    void moveTo(int row, int column, std::string& out);
    void putGlyph(std::uint8_t ch, std::string& out);
    std::size_t glyphCost(const Cell& cell) const;

    TerminalCaps caps_;
    Page shown_{};
    bool shownValid_ = false;
    Pen pen_{};
    bool penValid_ = false;
    bool acsOn_ = false;
    int row_ = 0, column_ = 0;   // the terminal's cursor; 0 when unknown
    int cursorShown_ = -1;       // -1 unknown, 0 hidden, 1 shown
    int style_ = -1;             // last cursor style sent; -1 unknown
};

// The shortest CUP sequence to row and column (1-based).
std::string cursorPosition(int row, int column);

// The text shown instead of the screen while the terminal is too small, laid
// out for a terminal of that size (cleared, the text broken into lines).
std::string tooSmallScreen(int rows, int columns);

}  // namespace vantor
