#include "ui/lock_wait_screen.h"

#include <algorithm>
#include <chrono>


namespace vantor {

namespace {

using std::chrono::milliseconds;

// A wait shorter than this is one of our own writers finishing a card.
constexpr milliseconds quietWait{500};
constexpr int noticeForeground = 15, noticeBackground = 1;

}  // namespace

ScreenLockWait::ScreenLockWait(Program& program)
    : con_(program.console),
      notice_("Waiting for another program to finish with " + program.currentFile + "... (Esc gives up)") {
    // A long name keeps the end of the line, which says how to give up.
    constexpr std::size_t width = 80, kept = 40;
    if (notice_.size() > width) {
        notice_ = notice_.substr(0, kept) + "..." + notice_.substr(notice_.size() - (width - kept - 3));
    }
}

bool ScreenLockWait::waitAgain(int refusals) {
    const Clock::Instant now = con_.monotonicNow();
    if (refusals == 1) {
        since_ = now;
        shown_ = false;
        typed_.clear();
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - since_);
    if (!shown_ && waited >= quietWait) {
        con_.showNotice(notice_, noticeForeground, noticeBackground);
        shown_ = true;
    }
    milliseconds pause{lockRetryMilliseconds(refusals)};
    if (!shown_) pause = std::min(pause, quietWait - waited);
    // The keys pressed meanwhile: Escape gives up, the rest wait their turn.
    const Clock::Instant until = now + pause;
    for (Clock::Instant at = now; at < until; at = con_.monotonicNow()) {
        const Key key = con_.keyWithin(std::chrono::ceil<milliseconds>(until - at));
        if (!key) break;
        if (key == Key::Escape) return false;
        typed_.push_back(key);
    }
    return true;
}

void ScreenLockWait::waitOver() {
    if (shown_) con_.clearNotice();
    shown_ = false;
    for (const Key key : typed_) con_.keepTypeAhead(key);
    typed_.clear();
}

}  // namespace vantor
