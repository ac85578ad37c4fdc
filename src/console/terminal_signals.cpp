#include "console/terminal_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/write_all.h"


namespace vantor {
namespace {

// Everything the signal handlers touch, set up before they are installed.
struct SignalState {
    volatile sig_atomic_t armed = 0;       // a PosixTerminal owns the tty
    // The tty needs giving back. A process-wide signal may run its handler on
    // any thread (the speaker's worker among them), beside a handler on
    // another: taken changes in one step, and one taking at a time.
    std::atomic<int> taken{0};
    std::atomic<bool> taking{false};
    volatile sig_atomic_t lent = 0;        // another program has the tty
    volatile sig_atomic_t resized = 0;
    // Counted, never cleared, so that no handler's news is lost to the main
    // loop clearing a flag: how often the terminal was taken again after a
    // stop, and how often the program was continued at all.
    std::atomic<unsigned> retakes{0};
    std::atomic<unsigned> continues{0};
    unsigned retakesSeen = 0;              // the main loop's own
    int in = -1, out = -1;
    int wakeRead = -1, wakeWrite = -1;
    struct termios saved {}, raw {};
    char enter[512] = {};
    std::size_t enterLength = 0;
    char reenter[1024] = {};
    std::size_t reenterLength = 0;
    char leave[512] = {};
    std::size_t leaveLength = 0;
    char sizeBack[32] = {};
    volatile std::size_t sizeBackLength = 0;
};
SignalState state;
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the handlers count and flag without a lock");

constexpr int fatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int otherSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction previousActions[NSIG];

// A terminal slow to take its bytes is waited for a little, each time.
void writeRaw(int fd, const char* data, std::size_t length) {
    writeAll(
        [fd](const char* next, std::size_t size) {
            for (;;) {
                const ssize_t n = ::write(fd, next, size);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                struct pollfd p = {fd, POLLOUT, 0};
                if (errno != EAGAIN || ::poll(&p, 1, 1000) <= 0) return n;
            }
        },
        data, length);
}

void wake() {
    if (state.wakeWrite >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(state.wakeWrite, &byte, 1);
    }
}

// A tty that is not the program's controlling terminal, or has no foreground
// group, stops nobody who uses it: it counts as the program's.
bool inForeground() {
    const pid_t foreground = ::tcgetpgrp(state.in);
    return foreground <= 0 || foreground == ::getpgrp();
}

// Raw mode and the alternate screen again. `fromAnywhere`: it is not known
// whether the alternate screen is still on (leaving it first keeps the saved
// cursor of the normal screen from being overwritten); else the terminal was
// given back, and the modes that the shell's programs may have left on are
// switched off once the alternate screen is on (enter does it).
//
// Taken twice from the normal screen, the second entering would save the
// program's cursor over the shell's, and leaving would put the shell's
// prompt there: while one thread takes it, another leaves it to that one.
void takeAgain(bool fromAnywhere) {
    if (state.taking.exchange(true)) return;
    if (fromAnywhere || !state.taken) {
        ::tcsetattr(state.in, TCSANOW, &state.raw);
        // Whatever was typed while the screen was not the program's was typed
        // blind, or for someone else: it must not act on the screen now shown.
        ::tcflush(state.in, TCIFLUSH);
        if (fromAnywhere) {
            writeRaw(state.out, state.reenter, state.reenterLength);
        } else {
            writeRaw(state.out, state.enter, state.enterLength);
        }
        state.taken = 1;
        state.retakes.fetch_add(1);
        wake();
    }
    state.taking = false;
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
    if ((sig == SIGINT || sig == SIGQUIT) && state.lent) {
        errno = savedErrno;
        return;
    }
    giveTerminalBack(TCSANOW);
    setDefault(sig);
    ::raise(sig);
    errno = savedErrno;
}

void onStop(int) {
    int savedErrno = errno;
    if (!state.lent) {
        giveTerminalBack(TCSANOW, false);
        setDefault(SIGTSTP);
        ::raise(SIGTSTP);   // stops here; SIGCONT takes the terminal again
        struct sigaction again {};
        again.sa_handler = onStop;
        again.sa_flags = SA_RESTART | SA_NODEFER;
        sigemptyset(&again.sa_mask);
        ::sigaction(SIGTSTP, &again, nullptr);
        // In an orphaned process group the stop is discarded and no SIGCONT comes.
        if (state.armed && !state.taken && inForeground()) takeAgain(false);
    }
    errno = savedErrno;
}

void onContinue(int) {
    int savedErrno = errno;
    if (state.armed && !state.lent) {
        state.continues.fetch_add(1);
        // Continued in the background (bg): the terminal is the shell's. The
        // main loop stops again before it reads a key, as the tty would stop it.
        if (inForeground()) takeAgain(state.taken);
        else wake();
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
    giveTerminalBack(TCSADRAIN);
    if (previousTerminate) previousTerminate();
    std::abort();
}

template <std::size_t N>
void copyInto(char (&buffer)[N], std::size_t& length, std::string_view text) {
    length = std::min(text.size(), sizeof buffer);
    std::memcpy(buffer, text.data(), length);
}

}  // namespace

SignalBlock::SignalBlock() {
    sigset_t handled = handledSignals();
    ::sigprocmask(SIG_BLOCK, &handled, &old_);
}

SignalBlock::~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool terminalSignalsArmed() { return state.armed; }

bool armTerminalSignals(const TerminalHandover& handover) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    state.in = handover.in;
    state.out = handover.out;
    state.saved = handover.saved;
    state.raw = handover.raw;
    state.wakeRead = pipeFds[0];
    state.wakeWrite = pipeFds[1];
    state.resized = 0;
    state.retakesSeen = state.retakes.load();
    state.lent = 0;
    state.sizeBackLength = 0;
    copyInto(state.enter, state.enterLength, handover.enter);
    copyInto(state.reenter, state.reenterLength, handover.reenter);
    copyInto(state.leave, state.leaveLength, handover.leave);

    static bool processHooks = false;
    if (!processHooks) {
        processHooks = true;
        previousTerminate = std::set_terminate(onTerminate);
        std::atexit([] { giveTerminalBack(TCSADRAIN); });
    }
    installHandlers();
    state.armed = 1;
    return true;
}

void disarmTerminalSignals() {
    state.armed = 0;
    uninstallHandlers();
    ::close(state.wakeRead);
    ::close(state.wakeWrite);
    state.wakeRead = state.wakeWrite = -1;
    state.lent = 0;
}

void markTerminalTaken() { state.taken = 1; }
bool terminalTaken() { return state.taken; }
void lendTerminal() {
    state.lent = 1;
    ::tcsetattr(state.in, TCSADRAIN, &state.saved);
}

void giveTerminalBack(int when, bool forGood) noexcept {
    // Once, whichever thread's handler comes first: a second giving back
    // would send the modes' reset on the normal screen, which homes the cursor.
    if (!state.taken.exchange(0)) return;
    // From the background (a signal while the shell has the terminal) setting
    // the modes raises SIGTTOU, which would stop the program instead of
    // letting it end; blocked, the call goes through.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &old);
    // Modes first: whoever sees the screen given back finds the modes back too.
    ::tcsetattr(state.in, when, &state.saved);
    writeRaw(state.out, state.leave, state.leaveLength);
    if (forGood) writeRaw(state.out, state.sizeBack, state.sizeBackLength);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void takeTerminalAgain() {
    ::tcsetattr(state.in, TCSADRAIN, &state.raw);
    // A program run from the shell may have left the alternate screen or changed modes.
    writeRaw(state.out, state.reenter, state.reenterLength);
    state.lent = 0;
}

void writeAllBytes(int fd, std::string_view bytes) noexcept { writeRaw(fd, bytes.data(), bytes.size()); }

void setSizeToGiveBack(std::string_view sequence) {
    std::size_t length = 0;
    copyInto(state.sizeBack, length, sequence);
    state.sizeBackLength = length;
}

int signalWakeFd() { return state.wakeRead; }

SignalWakeups takeSignalWakeups() {
    if (state.wakeRead >= 0) {
        char buffer[64];
        while (::read(state.wakeRead, buffer, sizeof buffer) > 0) {
        }
    }
    SignalWakeups wakeups;
    wakeups.resized = state.resized;
    state.resized = 0;
    const unsigned retakes = state.retakes.load();
    wakeups.retaken = retakes != state.retakesSeen;
    state.retakesSeen = retakes;
    return wakeups;
}

bool signalWakeupPending() { return state.resized || state.retakes.load() != state.retakesSeen; }

bool terminalInForeground() { return inForeground(); }

bool stopForTerminal() {
    {
        SignalBlock block;
        giveTerminalBack(TCSANOW, false);
    }
    const unsigned before = state.continues.load();
    // The whole group, as the tty signals it; SIGCONT's handler runs before
    // kill returns, so the count tells a stop from a discarded signal.
    ::kill(0, SIGTTOU);
    return state.continues.load() != before;
}

void retakeTerminal() {
    SignalBlock block;
    if (state.armed && !state.taken) takeAgain(false);
}

}  // namespace vantor
