// The text console: a deterministic model of a two-page 80x25 colour text
// screen with a keyboard, a speaker and a clock behind small seams. It never
// touches the machine itself; the terminal is brought up to date only when the
// program waits (for a key, a tone, a sleep or the shell).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "console/clock.h"
#include "console/page.h"
#include "console/shell.h"
#include "console/speaker.h"
#include "console/terminal.h"

namespace vantor {

using Opt = std::optional<int>;

// What Ctrl+C writes where the cursor is before the program ends.
inline constexpr std::string_view breakText = "*Break*";
inline constexpr std::nullopt_t absent = std::nullopt;

class Console {
public:
    Console(Terminal& terminal, Speaker& speaker, Clock& clock, Shell& shell);

    // Colours: foreground 0..31 (16..31 blink), background 0..7; absent keeps.
    void setColor(Opt foreground, Opt background = absent);
    // Raises "Illegal function call" for a row outside the viewport (25 is always
    // allowed), a column outside 1..80, a visibility other than 0/1 or a scan
    // line above 31.
    void locate(Opt row, Opt column = absent, Opt visible = absent, Opt firstLine = absent,
                Opt lastLine = absent);
    void print(std::string_view text);
    void print(std::int64_t number) { print(plainNumber(number)); }
    void printLine(std::string_view text = {});
    void printLine(std::int64_t number) { printLine(plainNumber(number)); }
    // As print, but every byte is drawn as its glyph, the control codes that
    // print acts on included: for text a data file holds, which must not move
    // the cursor, clear the work area or ring the bell.
    void printGlyphs(std::string_view text);

    void setViewport(int firstRow, int lastRow);
    void resetViewport();
    void clearViewport();
    void clearScreen() { clearViewport(); }

    void copyPage(int from, int to);
    void showPage(int page);
    void savePage();
    void restorePage();

    // Which keys a read hands on as they are, where the usual read takes care
    // of them: Ctrl+J is otherwise Enter, and Ctrl+L, which the terminal has
    // answered by drawing the whole screen again, otherwise no key.
    enum class KeyRead { Usual, LineFeedAsKey, RepaintAsKey };
    // The next key, waiting for it: how the polling loops of the screens wait
    // without spinning. The record edit form refuses Ctrl+J, and the line
    // editor rings for Ctrl+L.
    Key readKey(KeyRead read = KeyRead::Usual) { return nextKey(std::nullopt, read); }
    // One key, waiting; an extended key gives the single character 0, a typed
    // character or a control key its byte.
    std::string waitKey() { return std::string(1, static_cast<char>(readKey().byte())); }
    // A waiting key without waiting, as Key::text gives it: "" when none.
    std::string pollKey() { return nextKey(std::chrono::milliseconds(0)).text(); }
    // A key from the terminal, waiting at most `limit` (the kept type-ahead
    // below is left for the reads that follow); no key when none came.
    Key keyWithin(std::chrono::milliseconds limit);
    // Keys read ahead of the screen that will want them: the next reads give
    // them first, in order.
    void keepTypeAhead(Key key) { typeAhead_.push_back(key); }
    // Between the steps of long work: the keys typed meanwhile, looked at
    // without waiting. Ctrl+C ends the program as it does in a typed answer
    // ("*Break*" where the cursor is, ProgramExit{0}); every other key waits
    // for the next read, in order.
    void checkBreak();
    // Forgets every key typed so far, those the terminal holds included: a
    // pop-up that reports a failure must be answered by a key pressed after
    // it appeared, never by one typed for what came before.
    void dropTypeAhead();
    // An answer was refused while the rest of a paste is still to come: that
    // rest was meant for the questions after this one, and would land one
    // question early. It is dropped (the keys read ahead of it too); true
    // when there was a rest. The caller rings the bell once.
    bool dropRestOfPaste();

    // A line shown on row 25 over the page, which it leaves as it is (in the
    // colours given), until cleared: what the program is waiting for.
    void showNotice(std::string_view text, int foreground, int background);
    void clearNotice();
    Clock::Instant monotonicNow() { return clock_.monotonicNow(); }

    void beep();
    // The PC's timer ticked 18.2 times a second, and tone lengths are given
    // in its ticks.
    static constexpr double clockTicksPerSecond = 18.2;
    void playTone(int hertz, double ticks);
    void sleepOrKey(int seconds);
    // A pause of fixed length that keys do not end (what is typed meanwhile waits
    // for the next read); the screen is brought up to date first.
    void delay(std::chrono::milliseconds duration);

    // For the line editor (line_editor.h), which keeps each typed character
    // in the cell it was first shown in. Its cursor shows while a line is
    // typed, in the insert shape while it inserts.
    void setEditing(bool editing);
    bool insertMode() const { return insertMode_; }
    void setInsertMode(bool inserting) { insertMode_ = inserting; }
    // The cursor where cursorRow and rawCursorColumn had it, column 81
    // included; unlike locate, it never refuses.
    void moveCursor(int row, int column);
    // One glyph in the current colours at a cell of the shown page; the
    // cursor stays. Outside the screen nothing is drawn.
    void putGlyph(int row, int column, std::uint8_t ch);
    // Counts every scroll of the viewport, so that the line editor can follow
    // the rows of a long answer as they move up.
    long scrollCount() const { return scrolls_; }

    int cursorColumn() const;          // 1..80; past column 80 gives 1
    std::string timeOfDay();           // "HH:MM:SS", rounded to the second
    std::string dateText();            // "MM-DD-YYYY"
    void runShell();

    // Bring the terminal up to date now.
    void present();

    // Inspection, for the renderer and for tests.
    const Page& page(int n) const { return pages_[n]; }
    int shownPage() const { return shown_; }
    int cursorRow() const { return row_; }
    int rawCursorColumn() const { return column_; }   // 1..81
    int foreground() const { return fg_; }
    int background() const { return bg_; }
    int viewportFirst() const { return viewFirst_; }
    int viewportLast() const { return viewLast_; }
    bool cursorShown() const { return cursorVisible_; }
    Frame frame() const;

private:
    Page& current() { return pages_[shown_]; }
    Cell makeCell(std::uint8_t ch) const;
    void control(std::uint8_t code);
    void putChar(std::uint8_t ch);
    void lineEnd();
    void scrollViewport();
    void blankRow(int row);
    void waitForTone();
    // No key when a timed wait ran out.
    Key nextKey(std::optional<std::chrono::milliseconds> timeout, KeyRead read = KeyRead::Usual);

    Terminal& terminal_;
    Speaker& speaker_;
    Clock& clock_;
    Shell& shell_;

    Page pages_[2];
    int shown_ = 0;
    int row_ = 1, column_ = 1;
    int fg_ = 7, bg_ = 0;
    int viewFirst_ = 1, viewLast_ = 24;
    bool cursorVisible_ = false;       // as set by locate
    bool editing_ = false;             // the line editor shows the cursor
    bool insertMode_ = false;
    int shapeFirst_ = 7, shapeLast_ = 7;
    int insertFirst_ = 4, insertLast_ = 7;
    Clock::Instant toneEnd_{};
    std::deque<Key> typeAhead_;
    std::optional<std::array<Cell, screenColumns>> notice_;
    long scrolls_ = 0;
};

}  // namespace vantor
