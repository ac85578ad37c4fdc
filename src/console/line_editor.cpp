#include "console/line_editor.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "console/console.h"

namespace vantor {

namespace {

constexpr std::size_t maxLineLength = 255;

// ASCII letters and digits; an accented letter or an underscore separates words.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The Tab key types blanks, so a byte 9 in the line is the glyph ○ typed
// as text: kept wherever it stands, as every other typed glyph is.
bool isBlank(char c) { return c == ' '; }

constexpr std::uint8_t ctrl(char letter) { return Key::ctrl(letter).byte(); }

}  // namespace

std::optional<std::string> takeAnswer(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::string(line.substr(i + 1));
        for (std::size_t j = close + 1; j < line.size(); ++j)
            if (!isBlank(line[j])) return std::nullopt;
        return std::string(line.substr(i + 1, close - i - 1));
    }
    if (line.find(',', i) != std::string_view::npos) return std::nullopt;
    std::string answer(line.substr(i));
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    return answer;
}


// One typed line on the screen. Each character keeps the cell it was first shown
// in; those cells move up with the viewport when a long line scrolls it, and a
// cell scrolled out of the viewport is no longer drawn.
class LineEditor {
public:
    explicit LineEditor(Console& console) : con_(console), anchor_{console.cursorRow(), console.rawCursorColumn()} {}

    // Reads keys until Enter; the console's cursor is left at the end of the line.
    void run() {
        for (;;) {
            showCursor();
            const Key key = con_.readKey(Console::KeyRead::RepaintAsKey);
            if (key.isExtended()) {
                extendedKey(key.scanCode());
            } else if (key.isTyped()) {
                typeText(key.byte());
            } else if (controlKey(key.byte())) {
                break;
            }
        }
        cursor_ = text_.size();
        showCursor();
    }

    const std::string& text() const { return text_; }

private:
    struct Pos {
        int row;   // 0: scrolled out of the viewport
        int column;
    };

    bool inserting() const { return con_.insertMode(); }
    void setInserting(bool on) { con_.setInsertMode(on); }

    // Handles a control key; true when it ends the input.
    bool controlKey(std::uint8_t c) {
        switch (c) {
        case Key::Enter.byte(): setInserting(false); return true;
        case Key::Backspace.byte(): backspace(); break;
        case Key::Tab.byte(): tab(); break;
        case ctrl(']'): left(); break;
        case ctrl('\\'): right(); break;
        case ctrl('K'): home(); break;
        case ctrl('N'): end(); break;
        case ctrl('B'): wordLeft(); break;
        case ctrl('F'): wordRight(); break;
        case ctrl('E'): deleteToEnd(); break;
        case Key::Escape.byte(): case ctrl('U'): deleteLine(); break;
        case ctrl('R'): setInserting(!inserting()); break;
        case Key::CtrlC.byte(): breakOut();
        default:
            // Every other control key, Ctrl+Z among them, never enters the line.
            con_.beep();
        }
        return false;
    }

    // Typed text, a character whose byte is a control code's included, unless
    // the answer could not be stored in a card's line.
    void typeText(std::uint8_t c) {
        switch (c) {
        case '\n': case '\r': case '\x1A': con_.beep(); break;
        default: typeChar(c);
        }
    }

    void extendedKey(std::uint8_t code) {
        switch (code) {
        case scan::Left: left(); break;
        case scan::Right: right(); break;
        case scan::Home: home(); break;
        case scan::End: end(); break;
        case scan::CtrlLeft: wordLeft(); break;
        case scan::CtrlRight: wordRight(); break;
        case scan::CtrlEnd: deleteToEnd(); break;
        case scan::Ins: setInserting(!inserting()); break;
        case scan::Del:
            if (cursor_ < text_.size()) erase(cursor_, 1);
            break;
        default:
            if ((code >= scan::F1 && code <= scan::F10) || code == scan::F11 || code == scan::F12)
                break;   // function keys are ignored
            con_.beep();
        }
    }

    // ------------------------------------------------------------ editing

    bool typeChar(std::uint8_t c) {
        if (!inserting() && cursor_ < text_.size()) {
            text_[cursor_] = static_cast<char>(c);
            draw(cursor_);
            ++cursor_;
            return true;
        }
        if (text_.size() >= maxLineLength) {
            con_.beep();
            return false;
        }
        const std::size_t oldLength = text_.size();
        text_.insert(cursor_, 1, static_cast<char>(c));
        redrawFrom(cursor_, oldLength);
        ++cursor_;
        return true;
    }

    // Leaves the cursor's index alone: a caller that removes text before the cursor must set it.
    void erase(std::size_t from, std::size_t count) {
        const std::size_t oldLength = text_.size();
        text_.erase(from, count);
        redrawFrom(from, oldLength);
    }

    void backspace() {
        if (cursor_ > 0) {
            --cursor_;
            erase(cursor_, 1);
        } else if (!text_.empty()) {
            // At the start of the line, Backspace removes the first character, as Del would.
            erase(0, 1);
        }
    }

    // Stops are every 8 characters of the text, not of the screen: from 5 it types 3 blanks, from
    // 8 it types 8. Outside insert mode the blanks replace the text they pass.
    void tab() {
        do {
            // In a full line the cursor would stay at 255, which is no multiple of 8, and the loop
            // would not end.
            if (!typeChar(' ')) break;
        } while (cursor_ % 8 != 0);
    }

    void left() {
        setInserting(false);
        if (cursor_ > 0) --cursor_;
    }

    void right() {
        setInserting(false);
        if (cursor_ < text_.size()) {
            ++cursor_;
        } else {
            typeChar(' ');
        }
    }

    void home() {
        setInserting(false);
        cursor_ = 0;
    }

    void end() {
        setInserting(false);
        cursor_ = text_.size();
    }

    void wordLeft() {
        setInserting(false);
        while (cursor_ > 0 && !isWordChar(text_[cursor_ - 1])) --cursor_;
        while (cursor_ > 0 && isWordChar(text_[cursor_ - 1])) --cursor_;
    }

    void wordRight() {
        setInserting(false);
        while (cursor_ < text_.size() && isWordChar(text_[cursor_])) ++cursor_;
        while (cursor_ < text_.size() && !isWordChar(text_[cursor_])) ++cursor_;
    }

    void deleteToEnd() {
        setInserting(false);
        if (cursor_ < text_.size()) erase(cursor_, text_.size() - cursor_);
    }

    void deleteLine() {
        setInserting(false);
        erase(0, text_.size());
        cursor_ = 0;
    }

    [[noreturn]] void breakOut() {
        cursor_ = text_.size();
        showCursor();
        con_.print(breakText);
        con_.present();
        throw ProgramExit{.status = 0, .lastWords = breakText};
    }

    // ------------------------------------------------------------ the screen

    Pos after(std::size_t i) const {
        if (i == 0) return anchor_;
        return Pos{cells_[i - 1].row, cells_[i - 1].column + 1};
    }

    // Gives character i its cell, by the line-end rule after the one before it.
    void place(std::size_t i) {
        while (cells_.size() <= i) {
            moveCursorTo(after(cells_.size()));
            if (con_.rawCursorColumn() > screenColumns) {
                const long before = con_.scrollCount();
                con_.printLine();
                for (long k = before; k < con_.scrollCount(); ++k) followScroll();
            }
            cells_.push_back(Pos{con_.cursorRow(), con_.rawCursorColumn()});
        }
    }

    void followScroll() {
        const int first = con_.viewportFirst(), last = con_.viewportLast();
        auto follow = [first, last](Pos& p) {
            if (p.row >= first && p.row <= last) p.row = p.row == first ? 0 : p.row - 1;
        };
        follow(anchor_);
        for (Pos& p : cells_) follow(p);
    }

    void put(std::size_t i, std::uint8_t ch) {
        const Pos p = cells_[i];
        if (p.row != 0) con_.putGlyph(p.row, p.column, ch);
    }

    void draw(std::size_t i) {
        place(i);
        put(i, static_cast<std::uint8_t>(text_[i]));
    }

    // Draws the text from the change on, then blanks what a shorter text leaves behind: "abcd"
    // without its b draws c and d one cell to the left and blanks the fourth. Those cells exist,
    // because the old characters were drawn in them.
    void redrawFrom(std::size_t first, std::size_t oldLength) {
        for (std::size_t i = first; i < text_.size(); ++i) draw(i);
        for (std::size_t i = text_.size(); i < oldLength; ++i) put(i, ' ');
    }

    void showCursor() { moveCursorTo(cursor_ < text_.size() ? cells_[cursor_] : after(text_.size())); }

    // A cell scrolled out of the viewport puts the cursor on its first row.
    void moveCursorTo(Pos p) { con_.moveCursor(p.row == 0 ? con_.viewportFirst() : p.row, p.column); }

    Console& con_;
    std::string text_;
    std::size_t cursor_ = 0;
    Pos anchor_;              // the cursor where typing began (may be past column 80)
    std::vector<Pos> cells_;  // the cell of each character typed so far, kept when deleted
};

std::string inputLine(Console& con, std::string_view prompt, bool stayOnLine) {
    struct EditingGuard {
        Console& console;
        ~EditingGuard() { console.setEditing(false); }
    } guard{con};

    for (;;) {
        con.print(prompt);
        con.setEditing(true);
        LineEditor editor(con);
        editor.run();
        std::optional<std::string> answer = takeAnswer(editor.text());
        if (!answer) {
            con.printLine();
            con.printLine("Redo from start");
            // The rest of a paste held the answers to the questions after
            // this one: each would land one question early.
            if (con.dropRestOfPaste()) con.beep();
            continue;
        }
        if (!stayOnLine) con.printLine();
        return *answer;
    }
}

}  // namespace vantor
