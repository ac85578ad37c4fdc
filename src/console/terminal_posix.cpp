#include "console/terminal_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/failure.h"
#include "common/shell_quoted.h"
#include "console/terminal_signals.h"

namespace vantor {
namespace {

std::string localeCodeset() {
    if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        std::string codeset = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
        return codeset;
    }
    // The locale named is not installed: go by its name.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string v = value;
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
            if (v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos) return "UTF-8";
            return "ANSI_X3.4-1968";
        }
    }
    return "ANSI_X3.4-1968";
}

// xterm's window manipulation: resize the text area to rows x columns.
std::string windowSizeRequest(int rows, int columns) {
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

// Whole milliseconds, rounded up, so a wait never ends just short of its mark.
int waitMilliseconds(std::chrono::steady_clock::duration d) {
    if (d <= d.zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
}

}  // namespace

PosixTerminal::PosixTerminal(int inFd, int outFd) : in_(inFd), out_(outFd) {
    if (!::isatty(in_) || !::isatty(out_)) {
        throw TerminalUnavailable("Vantor needs a terminal: its standard input and output must both be a terminal.");
    }
    if (terminalSignalsArmed()) throw TerminalUnavailable("The terminal is already open.");
    TerminalHandover handover;
    handover.in = in_;
    handover.out = out_;
    if (::tcgetattr(in_, &handover.saved) != 0) {
        throw TerminalUnavailable(std::string("The terminal's modes cannot be read: ") + std::strerror(errno));
    }

    TerminalProfile profile = terminalProfile(nullptr, out_, localeCodeset());
    if (profile.cannotDraw) {
        const char* term = std::getenv("TERM");
        throw TerminalUnavailable(std::string("the terminal type TERM=") + shellQuoted(term ? term : "") +
                                  " cannot place the cursor, and Vantor draws a full screen. Run it in a terminal "
                                  "window and set TERM to that terminal's type, for example TERM=xterm-256color.");
    }
    note_ = profile.note;
    renderer_ = Renderer(profile.caps);
    decoder_ = KeyDecoder(profile.utf8Input ? KeyDecoder::Encoding::Utf8 : KeyDecoder::Encoding::Latin1);
    for (const auto& [sequence, key] : profile.keys) decoder_.addSequence(sequence, key);
    suspendText_ = profile.suspend;
    redrawModes_ = std::string(terminalModesReset) + profile.screenModes;

    struct termios& raw = handover.raw;
    raw = handover.saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    handover.enter = profile.enter;
    handover.reenter = profile.reenter;
    handover.leave = profile.leave;

    // The order matters: the handlers know everything before they are
    // installed, and a signal gives the terminal back only once it was taken.
    {
        SignalBlock block;
        if (!armTerminalSignals(handover)) {
            throw TerminalUnavailable(std::string("No pipe for the terminal's signals: ") + std::strerror(errno));
        }
        if (::tcsetattr(in_, TCSADRAIN, &raw) != 0) {
            int error = errno;
            disarmTerminalSignals();
            throw TerminalUnavailable(std::string("The terminal's modes cannot be set: ") + std::strerror(error));
        }
        write(profile.enter);
        markTerminalTaken();
    }

    checkSize();
    // Most terminal programs open 80x24. An xterm-like terminal may grow its
    // window when asked; a multiplexer or the Linux console cannot.
    if (tooSmall_ && profile.mayAskForSize) {
        askedRows_ = std::max(rows_, screenRows);
        askedColumns_ = std::max(columns_, screenColumns);
        foundRows_ = rows_;
        foundColumns_ = columns_;
        write(windowSizeRequest(askedRows_, askedColumns_));
    }
}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::restore() {
    if (restored_) return;
    restored_ = true;
    {
        SignalBlock block;
        giveTerminalBack(TCSADRAIN);
        disarmTerminalSignals();
    }
    if (!note_.empty()) writeAllBytes(STDERR_FILENO, "vantor: " + note_ + "\n");
}

void PosixTerminal::write(std::string_view bytes) {
    if (!bytes.empty()) writeAllBytes(out_, bytes);
}

void PosixTerminal::checkSize() {
    struct winsize size {};
    if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    } else {
        // A terminal that does not know its size is taken to be big enough.
        rows_ = screenRows;
        columns_ = screenColumns;
    }
    const bool wasTooSmall = tooSmall_;
    tooSmall_ = rows_ < screenRows || columns_ < screenColumns;
    if (wasTooSmall && !tooSmall_) {
        // What was typed at the message is not for the screen that now shows.
        ::tcflush(in_, TCIFLUSH);
        dropDecodedKeys();
    }
    if (askedRows_ > 0 && !tooSmall_) {
        // The window is the size asked for: it grew on request, so the size it
        // had goes back on the way out. Grown by the user, it stays as it is.
        if (rows_ == askedRows_ && columns_ == askedColumns_) {
            SignalBlock block;
            setSizeToGiveBack(windowSizeRequest(foundRows_, foundColumns_));
        }
        askedRows_ = 0;
    }
    renderer_.invalidate();
    if (tooSmall_) {
        write(renderer_.caps().hideCursor + tooSmallScreen(rows_, columns_));
    } else if (haveFrame_) {
        write(renderer_.render(last_));
    }
}

void PosixTerminal::dropDecodedKeys() {
    decoder_.expire();
    while (decoder_.next()) {
    }
    // The tty's queue was flushed with them, a paste's end perhaps with it:
    // a paste waited for in vain would drop every key from now on.
    pasting_ = droppingPaste_ = false;
}

bool PosixTerminal::pasteMark(const KeyEvent& event) {
    switch (event.kind) {
    case KeyEvent::Kind::PasteStart: pasting_ = true; return true;
    case KeyEvent::Kind::PasteEnd: pasting_ = droppingPaste_ = false; return true;
    default: return false;
    }
}

bool PosixTerminal::dropRestOfPaste() {
    // A paste whose end is already here has no rest.
    if (!pasting_ || droppingPaste_ || decoder_.pasteEndsNext()) return false;
    droppingPaste_ = true;
    return true;
}

void PosixTerminal::redraw() {
    if (restored_ || suspended_ || !terminalTaken()) return;
    // Whatever wrote to the tty meanwhile may have switched modes as well.
    write(redrawModes_);
    renderer_.invalidate();
    if (tooSmall_) {
        write(renderer_.caps().hideCursor + tooSmallScreen(rows_, columns_));
    } else if (haveFrame_) {
        write(renderer_.render(last_));
    }
}

void PosixTerminal::handleWakeups() {
    const SignalWakeups wakeups = takeSignalWakeups();
    // Not the program's now: it is drawn whole when it is taken again.
    if (suspended_ || !terminalTaken()) return;
    // Bytes read before the terminal was taken again were typed while the
    // screen was not the program's (the tty's own queue was flushed then).
    if (wakeups.retaken) dropDecodedKeys();
    if (wakeups.resized || wakeups.retaken) checkSize();
}

bool PosixTerminal::ownsTerminal() const { return suspended_ || (terminalTaken() && terminalInForeground()); }

void PosixTerminal::claimTerminal() {
    if (restored_ || suspended_) return;
    while (!terminalInForeground()) {
        if (stopForTerminal()) continue;
        // No stop (an orphaned process group, or SIGTTOU ignored): the
        // program waits here asleep for a signal, and looks again now and
        // then, as the foreground may come back without one.
        struct pollfd wake = {signalWakeFd(), POLLIN, 0};
        ::poll(&wake, 1, waitMilliseconds(backgroundLookAgain));
        handleWakeups();
    }
    if (!terminalTaken()) retakeTerminal();
    if (signalWakeupPending()) handleWakeups();
}

void PosixTerminal::present(const Frame& frame) {
    last_ = frame;
    haveFrame_ = true;
    if (restored_ || suspended_ || !terminalTaken()) return;
    if (signalWakeupPending()) {
        handleWakeups();   // repaints the new frame itself
        return;
    }
    if (tooSmall_) return;
    write(renderer_.render(frame));
}

Key PosixTerminal::readKey(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    if (inputGone_ || restored_) throw Failure(FailureKind::DeviceIOError, "keyboard");
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    bool looked = false;
    for (;;) {
        if (signalWakeupPending()) handleWakeups();
        // No key acts until the terminal is the program's again.
        claimTerminal();
        if (!tooSmall_) {
            while (auto event = decoder_.next()) {
                if (pasteMark(*event) || droppingPaste_) continue;
                if (event->kind == KeyEvent::Kind::Refused) {
                    bell();
                    continue;
                }
                if (event->key == Key::Repaint) redraw();
                return event->key;
            }
            if (decoder_.incomplete() && Clock::now() - lastInput_ >= escapeDelay) {
                decoder_.expire();
                continue;
            }
        }

        auto now = Clock::now();
        if (timeout && now >= deadline && looked) return {};
        int wait = timeout ? waitMilliseconds(deadline - now) : -1;
        if (!tooSmall_ && decoder_.incomplete()) {
            int rest = waitMilliseconds(lastInput_ + escapeDelay - now);
            wait = wait < 0 ? rest : std::min(wait, rest);
        }
        struct pollfd fds[2] = {{signalWakeFd(), POLLIN, 0}, {in_, POLLIN, 0}};
        int count = ::poll(fds, 2, wait);
        looked = true;
        if (count < 0) {
            if (errno == EINTR) continue;
            inputGone_ = true;
            throw Failure(FailureKind::DeviceIOError, "keyboard");
        }
        if (count == 0) continue;
        if (fds[0].revents) handleWakeups();
        if (fds[1].revents) {
            // Typed for whoever has the terminal now; the loop's top stops or
            // takes the terminal again, and drops it.
            if (!ownsTerminal()) continue;
            char buffer[512];
            ssize_t got = ::read(in_, buffer, sizeof buffer);
            if (got > 0) {
                decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                lastInput_ = Clock::now();
                if (tooSmall_) keysWhileTooSmall();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputGone_ = true;
                throw Failure(FailureKind::DeviceIOError, "keyboard");
            }
        }
    }
}

// While the message that the window is too small shows, Q and Ctrl+C end the
// program (typed, not pasted), Ctrl+L draws the message again, and every other
// key is dropped: nothing typed blind reaches a screen the user has not seen.
void PosixTerminal::keysWhileTooSmall() {
    decoder_.expire();
    while (auto event = decoder_.next()) {
        if (pasteMark(*event) || pasting_ || event->kind != KeyEvent::Kind::Key) continue;
        const Key key = event->key;
        if (key == Key::typed('q') || key == Key::typed('Q') || key == Key::CtrlC) throw ProgramExit{0};
        if (key == Key::Repaint) redraw();
    }
}

void PosixTerminal::bell() {
    if (!restored_ && terminalTaken()) write("\a");
}

void PosixTerminal::suspend(int cursorRow, int cursorColumn) {
    if (suspended_ || restored_) return;
    write(suspendText_ + cursorPosition(std::clamp(cursorRow, 1, screenRows), std::clamp(cursorColumn, 1, screenColumns)));
    suspended_ = true;
    lendTerminal();
}

void PosixTerminal::resume() {
    if (!suspended_ || restored_) return;
    takeTerminalAgain();
    suspended_ = false;
    // The shell read whatever was left of a paste.
    pasting_ = droppingPaste_ = false;
    takeSignalWakeups();
    checkSize();
}

void PosixTerminal::repaint() { renderer_.invalidate(); }

std::unique_ptr<PosixTerminal> openTerminal() {
    return std::make_unique<PosixTerminal>(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace vantor

// ---------------------------------------------------------------------------
// terminfo. Its header defines macros with everyday names (columns, lines,
// bell, ...), so it comes last and nothing after it uses those names.
#include <term.h>

namespace vantor {
namespace {

// Padding ("$<5>") is for real hardware; modern terminals need none.
std::string withoutPadding(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

bool startsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

}  // namespace

TerminalProfile terminalProfile(const char* term, int fd, std::string_view codeset) {
    TerminalProfile profile;
    std::string name = term ? term : (std::getenv("TERM") ? std::getenv("TERM") : "");
    int error = 0;
    bool known = !name.empty() && ::setupterm(name.c_str(), fd, &error) == 0 && error == 1;
    auto text = [&](const char* cap) -> std::string {
        if (!known) return {};
        char* s = ::tigetstr(cap);
        if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
        return withoutPadding(s);
    };

    std::string lowerCodeset(codeset);
    std::transform(lowerCodeset.begin(), lowerCodeset.end(), lowerCodeset.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    bool utf8 = lowerCodeset == "utf-8" || lowerCodeset == "utf8";
    profile.utf8Input = utf8;

    TerminalCaps& caps = profile.caps;
    caps.charset = utf8 ? TerminalCaps::Charset::Utf8
                   : lowerCodeset == "iso-8859-1" ? TerminalCaps::Charset::Latin1
                                                  : TerminalCaps::Charset::Ascii;
    // https://no-color.org: set and not empty.
    const char* noColour = std::getenv("NO_COLOR");
    caps.noColour = noColour && *noColour;
    // A terminal that cannot place the cursor cannot show the screen at all.
    if (name == "dumb" || (known && text("cup").empty())) {
        profile.cannotDraw = true;
    } else if (!known) {
        profile.note = (name.empty() ? std::string("TERM is not set") :
                                       "the terminal type TERM=" + shellQuoted(name) + " has no terminfo entry here") +
                       "; the screen was drawn as for an xterm. If it looked wrong, set TERM to your "
                       "terminal's type.";
    }
    bool modern = startsWithAny(name, {"xterm", "rxvt", "screen", "tmux"});
    const bool multiplexed = startsWithAny(name, {"screen", "tmux"}) || std::getenv("TMUX") || std::getenv("STY");
    profile.mayAskForSize = !multiplexed && !startsWithAny(name, {"linux"});
    int colourCount = known ? ::tigetnum("colors") : 8;
    // A terminal that cannot show eight colours (xterm-mono, vt100, vt220:
    // no "colors" at all) would show the selection in a colour it lacks.
    if (known && colourCount < 8) caps.noColour = true;
    caps.colours = modern ? std::max(colourCount, 16) : std::max(colourCount, 8);
    caps.backColourErase = known ? ::tigetflag("bce") > 0 : startsWithAny(name, {"xterm", "rxvt"});
    caps.cursorShapes = startsWithAny(name, {"linux"}) ? TerminalCaps::CursorShapes::LinuxConsole
                                                        : TerminalCaps::CursorShapes::Decscusr;

    std::string smcup = known ? text("smcup") : "\x1b[?1049h";
    std::string rmcup = known ? text("rmcup") : "\x1b[?1049l";
    if (std::string s = text("civis"); !s.empty()) caps.hideCursor = s;
    if (std::string s = text("cnorm"); !s.empty()) caps.showCursor = s;
    std::string smkx = text("smkx"), rmkx = text("rmkx");
    std::string enacs;
    if (caps.charset != TerminalCaps::Charset::Utf8) {
        caps.enterAcs = text("smacs");
        caps.exitAcs = text("rmacs");
        caps.setAcsc(text("acsc"));
        enacs = text("enacs");
        if (caps.exitAcs.empty()) caps.enterAcs.clear();
    }

    std::string shapeReset = caps.cursorShapes == TerminalCaps::CursorShapes::Decscusr ? "\x1b[0 q" : "";
    // What an earlier program, one run from the shell or a binary file sent to
    // the screen may have switched on that the screen cannot live with is
    // switched off on the alternate screen (terminalModesReset homes the
    // cursor): the cursor that entering saved, below the shell's last lines,
    // is where leaving puts it back, and nothing after leaving moves it.
    const std::string modesReset(terminalModesReset);
    // Bracketed paste tells pasted keys from typed ones.
    profile.screenModes = enacs + "\x1b[?7l" + smkx + "\x1b[?2004h";
    profile.enter = smcup + modesReset + profile.screenModes + caps.hideCursor;
    // From wherever another program left it: off the alternate screen first, so
    // that entering it again saves the shell's cursor, not the program's.
    profile.reenter = (smcup.empty() ? "" : rmcup) + profile.enter;
    profile.suspend = "\x1b[0m" + caps.exitAcs + shapeReset + "\x1b[?7h" + rmkx + "\x1b[?2004l" + caps.showCursor;
    // Without an alternate screen the program's screen is cleared on the way out.
    profile.leave = profile.suspend + modesReset + (smcup.empty() ? std::string("\x1b[H\x1b[2J") : rmcup);

    if (known) {
        static constexpr std::pair<const char*, std::uint8_t> keyCaps[] = {
            {"kcuu1", scan::Up},       {"kcud1", scan::Down},      {"kcub1", scan::Left},
            {"kcuf1", scan::Right},    {"khome", scan::Home},      {"kend", scan::End},
            {"kpp", scan::PgUp},       {"knp", scan::PgDn},        {"kich1", scan::Ins},
            {"kdch1", scan::Del},      {"kf1", scan::F1},          {"kf2", scan::F2},
            {"kf3", scan::F3},         {"kf4", scan::F4},          {"kf5", scan::F5},
            {"kf6", scan::F6},         {"kf7", scan::F7},          {"kf8", scan::F8},
            {"kf9", scan::F9},         {"kf10", scan::F10},        {"kf11", scan::F11},
            {"kf12", scan::F12},       {"kLFT5", scan::CtrlLeft},  {"kRIT5", scan::CtrlRight},
            {"kEND5", scan::CtrlEnd},  {"kHOM5", scan::CtrlHome},
        };
        for (auto [cap, code] : keyCaps) {
            std::string sequence = text(cap);
            if (!sequence.empty()) profile.keys.emplace_back(sequence, Key::extended(code));
        }
        // Backspace is byte 127 or 8 almost everywhere; the decoder knows those.
        if (std::string kbs = text("kbs"); kbs.size() > 1) profile.keys.emplace_back(kbs, Key::Backspace);
        ::del_curterm(cur_term);
    }
    return profile;
}

}  // namespace vantor
