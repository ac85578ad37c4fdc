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

namespace vantor {
namespace {

// Everything the signal handlers touch, set up before they are installed.
struct SignalState {
    volatile sig_atomic_t entered = 0;     // a PosixTerminal owns the tty
    volatile sig_atomic_t active = 0;      // the tty needs giving back
    volatile sig_atomic_t suspended = 0;   // another program has the tty
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0;
    int in = -1, out = -1;
    int wakeRead = -1, wakeWrite = -1;
    struct termios saved {}, raw {};
    char enter[512] = {};
    std::size_t enterLength = 0;
    char reenter[1024] = {};
    std::size_t reenterLength = 0;
    char leave[512] = {};
    std::size_t leaveLength = 0;
};
SignalState state;

constexpr int fatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int otherSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction previousActions[NSIG];

void writeRaw(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0) continue;
            }
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void wake() {
    if (state.wakeWrite >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(state.wakeWrite, &byte, 1);
    }
}

// Async-signal-safe: only write and tcsetattr.
void giveBack(int when) {
    if (!state.active) return;
    state.active = 0;
    // Modes first: whoever sees the screen given back finds the modes back too.
    ::tcsetattr(state.in, when, &state.saved);
    writeRaw(state.out, state.leave, state.leaveLength);
}

bool inForeground() { return ::tcgetpgrp(state.in) == ::getpgrp(); }

// Raw mode and the alternate screen again. `fromAnywhere`: it is not known
// whether the alternate screen is still on (leaving it first keeps the saved
// cursor of the normal screen from being overwritten).
void takeAgain(bool fromAnywhere) {
    ::tcsetattr(state.in, TCSANOW, &state.raw);
    if (fromAnywhere) writeRaw(state.out, state.reenter, state.reenterLength);
    else writeRaw(state.out, state.enter, state.enterLength);
    state.active = 1;
}

void setDefault(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
}

void onFatalSignal(int sig) {
    int savedErrno = errno;
    // While a child program has the terminal, keyboard signals are its business.
    if ((sig == SIGINT || sig == SIGQUIT) && state.suspended) {
        errno = savedErrno;
        return;
    }
    giveBack(TCSANOW);
    setDefault(sig);
    ::raise(sig);
    errno = savedErrno;
}

void onStop(int) {
    int savedErrno = errno;
    if (!state.suspended) {
        giveBack(TCSANOW);
        setDefault(SIGTSTP);
        ::raise(SIGTSTP);   // stops here; SIGCONT takes the terminal again
        struct sigaction again {};
        again.sa_handler = onStop;
        again.sa_flags = SA_RESTART | SA_NODEFER;
        sigemptyset(&again.sa_mask);
        ::sigaction(SIGTSTP, &again, nullptr);
        // In an orphaned process group the stop is discarded and no SIGCONT comes.
        if (state.entered && !state.active && inForeground()) {
            takeAgain(false);
            state.continued = 1;
            wake();
        }
    }
    errno = savedErrno;
}

void onContinue(int) {
    int savedErrno = errno;
    if (state.entered && !state.suspended && inForeground()) {
        takeAgain(state.active);
        state.continued = 1;
        wake();
    }
    errno = savedErrno;
}

void onResize(int) {
    int savedErrno = errno;
    state.resized = 1;
    wake();
    errno = savedErrno;
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &previousActions[sig]);
}

void installHandlers() {
    for (int sig : fatalSignals) install(sig, onFatalSignal, SA_RESTART | SA_NODEFER);
    install(SIGTSTP, onStop, SA_RESTART | SA_NODEFER);
    install(SIGCONT, onContinue, SA_RESTART);
    install(SIGWINCH, onResize, SA_RESTART);
}

void uninstallHandlers() {
    for (int sig : fatalSignals) ::sigaction(sig, &previousActions[sig], nullptr);
    for (int sig : otherSignals) ::sigaction(sig, &previousActions[sig], nullptr);
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatalSignals) sigaddset(&set, sig);
    for (int sig : otherSignals) sigaddset(&set, sig);
    return set;
}

std::terminate_handler previousTerminate = nullptr;

void onTerminate() {
    restoreTerminalNow();
    if (previousTerminate) previousTerminate();
    std::abort();
}

template <std::size_t N>
void copyInto(char (&buffer)[N], std::size_t& length, const std::string& text) {
    length = std::min(text.size(), sizeof buffer);
    std::memcpy(buffer, text.data(), length);
}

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

std::string cursorAt(int row, int column) {
    return "\x1b[" + std::to_string(std::clamp(row, 1, screenRows)) + ";" +
           std::to_string(std::clamp(column, 1, screenColumns)) + "H";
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
    if (state.entered) throw TerminalUnavailable("The terminal is already open.");
    struct termios saved {};
    if (::tcgetattr(in_, &saved) != 0) {
        throw TerminalUnavailable(std::string("The terminal's modes cannot be read: ") + std::strerror(errno));
    }

    TerminalProfile profile = terminalProfile(nullptr, out_, localeCodeset());
    renderer_ = Renderer(profile.caps);
    decoder_ = KeyDecoder(profile.utf8Input ? KeyDecoder::Encoding::Utf8 : KeyDecoder::Encoding::Latin1);
    for (const auto& [sequence, key] : profile.keys) decoder_.addSequence(sequence, key);
    suspendText_ = profile.suspend;

    struct termios raw = saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw TerminalUnavailable(std::string("No pipe for the terminal's signals: ") + std::strerror(errno));
    }

    state.in = in_;
    state.out = out_;
    state.saved = saved;
    state.raw = raw;
    state.wakeRead = pipeFds[0];
    state.wakeWrite = pipeFds[1];
    state.resized = 0;
    state.continued = 0;
    state.suspended = 0;
    copyInto(state.enter, state.enterLength, profile.enter);
    copyInto(state.reenter, state.reenterLength, profile.reenter);
    copyInto(state.leave, state.leaveLength, profile.leave);

    static bool processHooks = false;
    if (!processHooks) {
        processHooks = true;
        previousTerminate = std::set_terminate(onTerminate);
        std::atexit([] { restoreTerminalNow(); });
    }

    sigset_t handled = handledSignals(), old;
    ::sigprocmask(SIG_BLOCK, &handled, &old);
    installHandlers();
    state.entered = 1;
    if (::tcsetattr(in_, TCSADRAIN, &raw) != 0) {
        int error = errno;
        state.entered = 0;
        uninstallHandlers();
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        state.wakeRead = state.wakeWrite = -1;
        throw TerminalUnavailable(std::string("The terminal's modes cannot be set: ") + std::strerror(error));
    }
    writeRaw(out_, state.enter, state.enterLength);
    state.active = 1;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);

    checkSize();
}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::restore() {
    if (restored_) return;
    restored_ = true;
    sigset_t handled = handledSignals(), old;
    ::sigprocmask(SIG_BLOCK, &handled, &old);
    state.entered = 0;
    giveBack(TCSADRAIN);
    uninstallHandlers();
    ::close(state.wakeRead);
    ::close(state.wakeWrite);
    state.wakeRead = state.wakeWrite = -1;
    state.suspended = 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void PosixTerminal::write(std::string_view bytes) {
    if (!bytes.empty()) writeRaw(out_, bytes.data(), bytes.size());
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
    tooSmall_ = rows_ < screenRows || columns_ < screenColumns;
    renderer_.invalidate();
    if (tooSmall_) {
        write(renderer_.caps().hideCursor + tooSmallScreen(rows_, columns_));
    } else if (haveFrame_) {
        write(renderer_.render(last_));
    }
}

void PosixTerminal::handleWakeups() {
    if (state.wakeRead >= 0) {
        char buffer[64];
        while (::read(state.wakeRead, buffer, sizeof buffer) > 0) {
        }
    }
    bool again = state.resized || state.continued;
    state.resized = 0;
    state.continued = 0;
    if (again && !suspended_) checkSize();
}

void PosixTerminal::present(const Frame& frame) {
    last_ = frame;
    haveFrame_ = true;
    if (restored_ || suspended_ || !state.active) return;
    if (state.resized || state.continued) {
        handleWakeups();   // repaints the new frame itself
        return;
    }
    if (tooSmall_) return;
    write(renderer_.render(frame));
}

std::optional<Key> PosixTerminal::readKey(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    if (inputGone_ || restored_) throw Failure(FailureKind::DeviceIOError, "keyboard");
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    bool looked = false;
    for (;;) {
        if (state.resized || state.continued) handleWakeups();
        if (!tooSmall_) {
            while (auto event = decoder_.next()) {
                if (event->kind == KeyEvent::Kind::Refused) {
                    bell();
                    continue;
                }
                return event->key;
            }
            if (decoder_.incomplete() && Clock::now() - lastInput_ >= escapeDelay) {
                decoder_.expire();
                continue;
            }
        }

        auto now = Clock::now();
        if (timeout && now >= deadline && looked) return std::nullopt;
        int wait = timeout ? waitMilliseconds(deadline - now) : -1;
        if (!tooSmall_ && decoder_.incomplete()) {
            int rest = waitMilliseconds(lastInput_ + escapeDelay - now);
            wait = wait < 0 ? rest : std::min(wait, rest);
        }
        struct pollfd fds[2] = {{state.wakeRead, POLLIN, 0}, {in_, POLLIN, 0}};
        // While the terminal is too small the keys wait in the tty.
        int count = ::poll(fds, tooSmall_ ? 1 : 2, wait);
        looked = true;
        if (count < 0) {
            if (errno == EINTR) continue;
            inputGone_ = true;
            throw Failure(FailureKind::DeviceIOError, "keyboard");
        }
        if (count == 0) continue;
        if (fds[0].revents) handleWakeups();
        if (!tooSmall_ && fds[1].revents) {
            char buffer[512];
            ssize_t got = ::read(in_, buffer, sizeof buffer);
            if (got > 0) {
                decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                lastInput_ = Clock::now();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputGone_ = true;
                throw Failure(FailureKind::DeviceIOError, "keyboard");
            }
        }
    }
}

void PosixTerminal::bell() {
    if (!restored_ && state.active) write("\a");
}

void PosixTerminal::suspend(int cursorRow, int cursorColumn) {
    if (suspended_ || restored_) return;
    write(suspendText_ + cursorAt(cursorRow, cursorColumn));
    state.suspended = 1;
    suspended_ = true;
    ::tcsetattr(in_, TCSADRAIN, &state.saved);
}

void PosixTerminal::resume() {
    if (!suspended_ || restored_) return;
    ::tcsetattr(in_, TCSADRAIN, &state.raw);
    // A program run from the shell may have left the alternate screen or changed modes.
    write(std::string_view(state.reenter, state.reenterLength));
    suspended_ = false;
    state.suspended = 0;
    state.resized = 0;
    state.continued = 0;
    handleWakeups();
    checkSize();
}

void PosixTerminal::repaint() { renderer_.invalidate(); }

std::unique_ptr<PosixTerminal> openTerminal() {
    return std::make_unique<PosixTerminal>(STDIN_FILENO, STDOUT_FILENO);
}

void restoreTerminalNow() noexcept { giveBack(TCSADRAIN); }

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
    bool modern = startsWithAny(name, {"xterm", "rxvt", "screen", "tmux"});
    int colourCount = known ? ::tigetnum("colors") : 8;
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
    profile.enter = smcup + enacs + "\x1b[?7l" + smkx + caps.hideCursor;
    profile.reenter = (smcup.empty() ? "" : rmcup) + profile.enter;
    profile.suspend = "\x1b[0m" + caps.exitAcs + shapeReset + "\x1b[?7h" + rmkx + caps.showCursor;
    // Without an alternate screen the program's screen is cleared on the way out.
    profile.leave = profile.suspend + (smcup.empty() ? std::string("\x1b[H\x1b[2J") : rmcup);

    if (known) {
        static constexpr std::pair<const char*, int> keyCaps[] = {
            {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71}, {"kend", 79},
            {"kpp", 73},   {"knp", 81},   {"kich1", 82}, {"kdch1", 83}, {"kf1", 59},   {"kf2", 60},
            {"kf3", 61},   {"kf4", 62},   {"kf5", 63},   {"kf6", 64},   {"kf7", 65},   {"kf8", 66},
            {"kf9", 67},   {"kf10", 68},  {"kf11", 133}, {"kf12", 134}, {"kLFT5", 115}, {"kRIT5", 116},
            {"kEND5", 117}, {"kHOM5", 119},
        };
        for (auto [cap, code] : keyCaps) {
            std::string sequence = text(cap);
            if (!sequence.empty()) profile.keys.emplace_back(sequence, extendedKey(static_cast<char>(code)));
        }
        // Backspace is byte 127 or 8 almost everywhere; the decoder knows those.
        if (std::string kbs = text("kbs"); kbs.size() > 1) profile.keys.emplace_back(kbs, Key(""));
        ::del_curterm(cur_term);
    }
    return profile;
}

}  // namespace vantor
