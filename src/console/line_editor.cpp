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

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The Tab key types blanks, so a byte 9 in the line is the glyph ○ typed
// as text: kept wherever it stands, as every other typed glyph is.
bool isBlank(char c) { return c == ' '; }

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
    explicit LineEditor(Console& console) : con_(console), anchor_{console.row_, console.column_} {}

    // Reads keys until Enter; the console's cursor is left at the end of the line.
    void run() {
        for (;;) {
            showCursor();
            const Key key = *con_.nextKey(std::nullopt, true);
            if (isExtendedKey(key)) {
                extendedKey(static_cast<unsigned char>(key[1]));
            } else if (auto glyph = typedGlyphByte(key)) {
                typeGlyph(*glyph);
            } else if (controlKey(static_cast<unsigned char>(key[0]))) {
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

    bool& inserting() { return con_.insertMode_; }

    // Handles a one-character key; true when it ends the input.
    bool controlKey(unsigned char c) {
        if (c >= 32) {
            typeChar(c);
            return false;
        }
        switch (c) {
        case 13: inserting() = false; return true;
        case 8: backspace(); break;
        case 9: tab(); break;
        case 29: left(); break;            // Ctrl+]
        case 28: right(); break;           // Ctrl+backslash
        case 11: home(); break;            // Ctrl+K
        case 14: end(); break;             // Ctrl+N
        case 2: wordLeft(); break;         // Ctrl+B
        case 6: wordRight(); break;        // Ctrl+F
        case 5: deleteToEnd(); break;      // Ctrl+E
        case 27: case 21: deleteLine(); break;   // Escape, Ctrl+U
        case 18: inserting() = !inserting(); break;   // Ctrl+R
        case 3: breakOut();
        default:
            // Every other control key, Ctrl+Z among them, never enters the line.
            con_.beep();
        }
        return false;
    }

    // A typed character whose byte is a control code's is text all the same,
    // unless the answer could not be stored in a card's line.
    void typeGlyph(unsigned char c) {
        switch (c) {
        case 10: case 13: case 26: con_.beep(); break;
        default: typeChar(c);
        }
    }

    void extendedKey(unsigned char code) {
        switch (code) {
        case scan::Left: left(); break;
        case scan::Right: right(); break;
        case scan::Home: home(); break;
        case scan::End: end(); break;
        case scan::CtrlLeft: wordLeft(); break;
        case scan::CtrlRight: wordRight(); break;
        case scan::CtrlEnd: deleteToEnd(); break;
        case scan::Ins: inserting() = !inserting(); break;
        case scan::Del:
            if (cursor_ < text_.size()) erase(cursor_, 1);
            break;
        default:
            if ((code >= static_cast<unsigned char>(scan::F1) && code <= static_cast<unsigned char>(scan::F10)) ||
                code == static_cast<unsigned char>(scan::F11) || code == static_cast<unsigned char>(scan::F12))
                break;   // function keys are ignored
            con_.beep();
        }
    }

    // ------------------------------------------------------------ editing

    bool typeChar(unsigned char c) {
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
            erase(0, 1);
        }
    }

    void tab() {
        do {
            if (!typeChar(' ')) break;
        } while (cursor_ % 8 != 0);
    }

    void left() {
        inserting() = false;
        if (cursor_ > 0) --cursor_;
    }

    void right() {
        inserting() = false;
        if (cursor_ < text_.size()) {
            ++cursor_;
        } else {
            typeChar(' ');
        }
    }

    void home() {
        inserting() = false;
        cursor_ = 0;
    }

    void end() {
        inserting() = false;
        cursor_ = text_.size();
    }

    void wordLeft() {
        inserting() = false;
        while (cursor_ > 0 && !isWordChar(text_[cursor_ - 1])) --cursor_;
        while (cursor_ > 0 && isWordChar(text_[cursor_ - 1])) --cursor_;
    }

    void wordRight() {
        inserting() = false;
        while (cursor_ < text_.size() && isWordChar(text_[cursor_])) ++cursor_;
        while (cursor_ < text_.size() && !isWordChar(text_[cursor_])) ++cursor_;
    }

    void deleteToEnd() {
        inserting() = false;
        if (cursor_ < text_.size()) erase(cursor_, text_.size() - cursor_);
    }

    void deleteLine() {
        inserting() = false;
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
            const Pos start = after(cells_.size());
            con_.row_ = start.row == 0 ? con_.viewFirst_ : start.row;
            con_.column_ = start.column;
            if (con_.column_ > screenColumns) {
                const long before = con_.scrolls_;
                con_.lineEnd();
                for (long k = before; k < con_.scrolls_; ++k) followScroll();
            }
            cells_.push_back(Pos{con_.row_, con_.column_});
        }
    }

    void followScroll() {
        auto follow = [this](Pos& p) {
            if (p.row >= con_.viewFirst_ && p.row <= con_.viewLast_) p.row = p.row == con_.viewFirst_ ? 0 : p.row - 1;
        };
        follow(anchor_);
        for (Pos& p : cells_) follow(p);
    }

    void put(std::size_t i, std::uint8_t ch) {
        const Pos p = cells_[i];
        if (p.row != 0) con_.current().at(p.row, p.column) = con_.makeCell(ch);
    }

    void draw(std::size_t i) {
        place(i);
        put(i, static_cast<std::uint8_t>(text_[i]));
    }

    void redrawFrom(std::size_t first, std::size_t oldLength) {
        for (std::size_t i = first; i < text_.size(); ++i) draw(i);
        for (std::size_t i = text_.size(); i < oldLength; ++i) put(i, ' ');
    }

    void showCursor() {
        const Pos p = cursor_ < text_.size() ? cells_[cursor_] : after(text_.size());
        con_.row_ = p.row == 0 ? con_.viewFirst_ : p.row;
        con_.column_ = p.column;
    }

    Console& con_;
    std::string text_;
    std::size_t cursor_ = 0;
    Pos anchor_;              // the cursor where typing began (may be past column 80)
    std::vector<Pos> cells_;  // the cell of each character typed so far, kept when deleted
};

std::string Console::inputLine(std::string_view prompt, bool stayOnLine) {
    struct EditingGuard {
        Console& console;
        ~EditingGuard() {
            console.editing_ = false;
            console.insertMode_ = false;
        }
    } guard{*this};

    for (;;) {
        print(prompt);
        editing_ = true;
        insertMode_ = false;
        LineEditor editor(*this);
        editor.run();
        std::optional<std::string> answer = takeAnswer(editor.text());
        if (!answer) {
            lineEnd();
            print("Redo from start");
            lineEnd();
            // The rest of a paste held the answers to the questions after
            // this one: each would land one question early.
            if (dropRestOfPaste()) beep();
            continue;
        }
        if (!stayOnLine) lineEnd();
        return *answer;
    }
}

}  // namespace vantor
