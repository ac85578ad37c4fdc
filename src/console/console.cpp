#include "console/console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/failure.h"

namespace vantor {

namespace {

[[noreturn]] void illegalFunctionCall() { throw Failure(FailureKind::IllegalFunctionCall); }

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

std::string twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

}  // namespace

// Only references are kept, so all four objects must outlive the console.
Console::Console(Terminal& terminal, Speaker& speaker, Clock& clock, Shell& shell)
    : terminal_(terminal), speaker_(speaker), clock_(clock), shell_(shell) {}

// ---------------------------------------------------------------- colours, cursor

void Console::setColor(Opt foreground, Opt background) {
    // Out-of-range colours would leave cells the terminal cannot show; refuse them
    // before anything changes.
    if (foreground && !inRange(*foreground, 0, 31)) illegalFunctionCall();
    if (background && !inRange(*background, 0, 7)) illegalFunctionCall();
    if (foreground) fg_ = *foreground;
    if (background) bg_ = *background;
}

void Console::locate(Opt row, Opt column, Opt visible, Opt firstLine, Opt lastLine) {
    // Every argument is checked before the first assignment, so a refused call leaves the cursor
    // and its shape as they were.
    if (row && !(inRange(*row, viewFirst_, viewLast_) || *row == screenRows)) illegalFunctionCall();
    if (column && !inRange(*column, 1, screenColumns)) illegalFunctionCall();
    if (visible && !inRange(*visible, 0, 1)) illegalFunctionCall();
    if (firstLine && !inRange(*firstLine, 0, 31)) illegalFunctionCall();
    if (lastLine && !inRange(*lastLine, 0, 31)) illegalFunctionCall();

    if (row) row_ = *row;
    if (column) column_ = *column;
    if (visible) cursorVisible_ = *visible == 1;
    if (firstLine || lastLine) {
        if (firstLine) shapeFirst_ = *firstLine;
        // A first line given alone also becomes the last: 3 gives the shape 3 to 3. A last line
        // given alone keeps the old first line.
        shapeLast_ = lastLine ? *lastLine : *firstLine;
        // The insert shape keeps its top and follows the last line given.
        insertLast_ = shapeLast_;
    }
}

void Console::setEditing(bool editing) {
    editing_ = editing;
    insertMode_ = false;
}

void Console::moveCursor(int row, int column) {
    row_ = std::clamp(row, 1, screenRows);
    column_ = std::clamp(column, 1, screenColumns + 1);
}

void Console::putGlyph(int row, int column, std::uint8_t ch) {
    if (inRange(row, 1, screenRows) && inRange(column, 1, screenColumns)) current().at(row, column) = makeCell(ch);
}

int Console::cursorColumn() const { return column_ > screenColumns ? 1 : column_; }

// ---------------------------------------------------------------- writing

Cell Console::makeCell(std::uint8_t ch) const {
    Cell cell;
    cell.ch = ch;
    // The low four bits are the colour and 16 and up adds blinking: foreground 20 is stored as
    // colour 4, blinking.
    cell.fg = static_cast<std::uint8_t>(fg_ & 15);
    cell.bg = static_cast<std::uint8_t>(bg_);
    cell.blink = fg_ >= 16;
    return cell;
}

void Console::putChar(std::uint8_t ch) {
    // The wrap is put off until another character comes. Writing in column 80 leaves column_ at
    // 81, so a text that exactly fills the viewport's last row does not scroll it.
    if (column_ > screenColumns) lineEnd();
    current().at(row_, column_) = makeCell(ch);
    ++column_;
}

void Console::blankRow(int row) {
    const Cell blank = makeCell(' ');
    for (int c = 1; c <= screenColumns; ++c) current().at(row, c) = blank;
}

void Console::scrollViewport() {
    Page& p = current();
    // Going from the top down, each row is read before it is overwritten. The row that comes free
    // is blanked in the current colours.
    for (int r = viewFirst_; r < viewLast_; ++r)
        for (int c = 1; c <= screenColumns; ++c) p.at(r, c) = p.at(r + 1, c);
    blankRow(viewLast_);
    ++scrolls_;
}

void Console::lineEnd() {
    column_ = 1;
    // Row 25 lies outside the usual viewport; a line end there comes back to the
    // viewport's last row and scrolls it.
    if (row_ > viewLast_) row_ = viewLast_;
    if (row_ == viewLast_) {
        scrollViewport();
    } else {
        ++row_;
    }
}

void Console::control(std::uint8_t code) {
    // On a row outside the viewport, such as 25 under a viewport of 1 to 24, the cursor codes 28
    // to 31 move within the row but never leave it.
    const bool inView = inRange(row_, viewFirst_, viewLast_);
    switch (code) {
    case 7:
        beep();
        break;
    case 9:
        // At least one blank is written, then more up to the next stop (columns 1, 9, 17 and so
        // on): from column 9 a tab goes to 17, not nowhere. From column 73 it ends at 81, with the
        // wrap still pending.
        do putChar(' ');
        while ((column_ - 1) % 8 != 0);
        break;
    case 10:
    case 13:
        lineEnd();
        break;
    case 11:
        row_ = viewFirst_;
        column_ = 1;
        break;
    case 12:
        clearViewport();
        break;
    case 28:
        if (column_ < screenColumns) {
            ++column_;
        } else if (inView && row_ < viewLast_) {
            ++row_;
            column_ = 1;
        } else {
            column_ = screenColumns;
        }
        break;
    case 29:
        if (column_ > screenColumns) {
            // With a wrap pending, one step left only drops back to column 80, still on the same
            // row.
            column_ = screenColumns;
        } else if (column_ > 1) {
            --column_;
        } else if (inView && row_ > viewFirst_) {
            --row_;
            column_ = screenColumns;
        }
        break;
    case 30:
        if (inView && row_ > viewFirst_) --row_;
        break;
    case 31:
        if (inView && row_ < viewLast_) ++row_;
        break;
    }
}

void Console::print(std::string_view text) {
    for (char c : text) {
        const auto ch = static_cast<std::uint8_t>(c);
        switch (ch) {
        // This list must match the cases in control: a code listed here alone would be swallowed,
        // and one handled there alone would be drawn as a glyph.
        case 7: case 9: case 10: case 11: case 12: case 13: case 28: case 29: case 30: case 31:
            control(ch);
            break;
        default:
            putChar(ch);
        }
    }
}

void Console::printGlyphs(std::string_view text) {
    for (char c : text) putChar(static_cast<std::uint8_t>(c));
}

void Console::printLine(std::string_view text) {
    print(text);
    lineEnd();
}

// ---------------------------------------------------------------- viewport, pages

void Console::setViewport(int firstRow, int lastRow) {
    // The last row is checked against the first, so a viewport has at least one row.
    if (!inRange(firstRow, 1, screenRows) || !inRange(lastRow, firstRow, screenRows)) illegalFunctionCall();
    viewFirst_ = firstRow;
    viewLast_ = lastRow;
    row_ = firstRow;
    column_ = 1;
}

// This takes in row 25 as well, unlike the 24 rows that a new console or a page change starts
// with.
void Console::resetViewport() { setViewport(1, screenRows); }

void Console::clearViewport() {
    for (int r = viewFirst_; r <= viewLast_; ++r) blankRow(r);
    row_ = viewFirst_;
    column_ = 1;
}

void Console::copyPage(int from, int to) {
    if (!inRange(from, 0, 1) || !inRange(to, 0, 1)) illegalFunctionCall();
    pages_[to] = pages_[from];
}

void Console::showPage(int page) {
    if (!inRange(page, 0, 1)) illegalFunctionCall();
    // Asking for the page already shown keeps its colours and viewport. A real change resets both
    // but leaves the cursor where it was.
    if (page == shown_) return;
    shown_ = page;
    fg_ = 7;
    bg_ = 0;
    viewFirst_ = 1;
    viewLast_ = 24;
}

void Console::savePage() {
    // The copy is always from page 0 to page 1, so a second save before restorePage overwrites
    // what was drawn on page 1 since the first.
    copyPage(0, 1);
    showPage(1);
}

void Console::restorePage() { showPage(0); }

// ---------------------------------------------------------------- presenting, keys

Frame Console::frame() const {
    // Made from the page, not filled with blank cells first and then given
    // it: this runs for every key waited for.
    Frame f{pages_[shown_]};
    if (notice_) std::copy(notice_->begin(), notice_->end(), &f.page.at(screenRows, 1));
    f.cursorRow = row_;
    f.cursorColumn = std::min(column_, screenColumns);
    f.cursorVisible = cursorVisible_ || editing_;
    const bool inserting = editing_ && insertMode_;
    f.shapeFirst = inserting ? insertFirst_ : shapeFirst_;
    f.shapeLast = inserting ? insertLast_ : shapeLast_;
    f.insertMode = inserting;
    return f;
}

void Console::present() { terminal_.present(frame()); }

Key Console::nextKey(std::optional<std::chrono::milliseconds> timeout, KeyRead read) {
    for (;;) {
        present();
        Key key;
        if (!typeAhead_.empty()) {
            key = typeAhead_.front();
            typeAhead_.pop_front();
        } else {
            key = terminal_.readKey(timeout);
        }
        // Ctrl+L has drawn the screen again, the model untouched: a pop-up or
        // a form field must not take it as their key. A timed wait gives its
        // caller the chance to count the time again.
        if (key == Key::Repaint && read != KeyRead::RepaintAsKey) {
            if (timeout && *timeout > std::chrono::milliseconds::zero()) return {};
            continue;
        }
        if (key) {
            // Ctrl+J is Enter, as terminals in some modes send it for Enter,
            // except to a field that refuses it.
            if (key == Key::LineFeed && read != KeyRead::LineFeedAsKey) key = Key::Enter;
            return key;
        }
        if (timeout) return {};
        // An endless wait that came back empty (a signal, a resize): wait again.
    }
}

Key Console::keyWithin(std::chrono::milliseconds limit) {
    present();
    // Never a zero-length look where a wait was asked for: a loop on it would spin.
    const Key key = terminal_.readKey(std::max(limit, std::chrono::milliseconds(1)));
    return key == Key::Repaint ? Key{} : key;
}

void Console::checkBreak() {
    // Bounded, so that a terminal that never runs dry cannot hold the work.
    for (int keys = 0; keys < 4096; ++keys) {
        const Key key = terminal_.readKey(std::chrono::milliseconds(0));
        if (!key) return;
        if (key == Key::CtrlC) {
            print(breakText);
            present();
            throw ProgramExit{.status = 0, .lastWords = breakText};
        }
        typeAhead_.push_back(key);
    }
}

void Console::dropTypeAhead() {
    typeAhead_.clear();
    terminal_.discardInput();
}

bool Console::dropRestOfPaste() {
    if (!terminal_.dropRestOfPaste()) return false;
    typeAhead_.clear();
    return true;
}

void Console::showNotice(std::string_view text, int foreground, int background) {
    std::array<Cell, screenColumns> row{};
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i].ch = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
        row[i].fg = static_cast<std::uint8_t>(foreground & 15);
        row[i].bg = static_cast<std::uint8_t>(background & 7);
    }
    notice_ = row;
}

void Console::clearNotice() { notice_.reset(); }

// ---------------------------------------------------------------- sound, time

void Console::waitForTone() {
    if (clock_.monotonicNow() < toneEnd_) {
        // The screen is brought up to date before sleeping, so what was drawn so far is visible
        // while the tone sounds.
        present();
        clock_.sleepUntil(toneEnd_);
    }
}

void Console::beep() {
    waitForTone();
    terminal_.bell();
}

void Console::playTone(int hertz, double ticks) {
    if (!(ticks > 0) || !std::isfinite(ticks)) return;   // nothing to sound
    waitForTone();
    const double seconds = ticks / clockTicksPerSecond;
    const auto duration =
        std::chrono::round<Clock::Instant::duration>(std::chrono::duration<double>(seconds));
    // Back to back, a tone starts where the last one ended, so a run of tones
    // keeps its rhythm instead of drifting by the time spent in between.
    const Clock::Instant start = std::max(clock_.monotonicNow(), toneEnd_);
    speaker_.startTone(hertz, seconds);
    toneEnd_ = start + duration;
}

void Console::sleepOrKey(int seconds) {
    if (seconds <= 0) {
        present();
        return;
    }
    const Clock::Instant deadline = clock_.monotonicNow() + std::chrono::seconds(seconds);
    for (;;) {
        // The time left is measured against one deadline in each round, so waits that end early
        // without a key do not lengthen the pause. The key that ends it is consumed.
        const auto left = deadline - clock_.monotonicNow();
        if (left <= Clock::Instant::duration::zero()) return;
        // Rounded up, so the last wait is never a zero-length look that would spin.
        if (nextKey(std::chrono::ceil<std::chrono::milliseconds>(left))) return;
    }
}

void Console::delay(std::chrono::milliseconds duration) {
    present();
    if (duration <= std::chrono::milliseconds::zero()) return;
    clock_.sleepUntil(clock_.monotonicNow() + duration);
}

std::string Console::timeOfDay() {
    const LocalTime t = clock_.localNow();
    // Rounding is done on the total seconds so that it carries: 09:59:59.6 becomes 36000 seconds
    // and reads 10:00:00.
    long total = t.hour * 3600L + t.minute * 60L + t.second + (t.microsecond >= 500000 ? 1 : 0);
    const int hours = static_cast<int>(total / 3600);
    const int minutes = static_cast<int>(total / 60 % 60);
    const int secs = static_cast<int>(total % 60);
    return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(secs);
}

std::string Console::dateText() {
    const LocalTime t = clock_.localNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buf;
}

// ---------------------------------------------------------------- shell

void Console::runShell() {
    present();
    terminal_.suspend(row_, std::min(column_, screenColumns));
    ShellOutcome outcome;
    try {
        outcome = shell_.run();
    } catch (...) {
        // The terminal must be taken back and redrawn before the exception goes on, or its handler
        // would face a terminal still suspended.
        terminal_.resume();
        terminal_.repaint();
        throw;
    }
    terminal_.resume();
    terminal_.repaint();
    if (outcome == ShellOutcome::OutOfMemory) throw Failure(FailureKind::OutOfMemory, "runShell");
    if (outcome == ShellOutcome::CouldNotStart) throw Failure(FailureKind::IllegalFunctionCall, "runShell");
    // A cursor below the viewport is brought back to its last row, which scrolls up by one.
    if (row_ > viewLast_) lineEnd();
}

}  // namespace vantor
