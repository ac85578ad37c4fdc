// The signal side of the POSIX terminal: the handlers that give the tty back
// when the program is killed, stopped or crashes, and take it again when it
// continues, with the little state they may touch from a signal (flags, the
// saved modes and the fixed byte strings to send, all set up before any
// handler is installed).
//
// The terminal's set-up order lives in PosixTerminal's constructor; this unit
// offers its steps:
//   SignalBlock block;                  // no handler runs half-way through
//   armTerminalSignals(handover);      // state first, then the handlers
//   ... raw mode on, enter sequence sent ...
//   markTerminalTaken();               // from now on a signal gives it back
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>
#include <string_view>

namespace vantor {

// What the handlers need to give the terminal back and take it again.
struct TerminalHandover {
    int in = -1, out = -1;
    struct termios saved {}, raw {};
    std::string enter;     // raw mode's screen set-up, from the normal screen
    std::string reenter;   // the same from wherever another program left the terminal
    std::string leave;     // all the way back to the terminal as it was found
};

// Blocks the signals the terminal handles for as long as it lives.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

// Whether a terminal is armed (only one at a time).
bool terminalSignalsArmed();
// Copies the handover into the handlers' state, opens the wake pipe and
// installs the handlers (SIGINT, SIGTERM, SIGHUP, SIGQUIT, the crash signals,
// SIGTSTP, SIGCONT, SIGWINCH), and once per process the std::terminate and
// exit() hooks. Returns false (and changes nothing) when no pipe can be made.
bool armTerminalSignals(const TerminalHandover& handover);
// The handlers out, the pipe closed, the state forgotten.
void disarmTerminalSignals();

// The terminal is in raw mode with the program's screen: a signal now gives it back.
void markTerminalTaken();
// Whether the terminal is the program's now (not given back).
bool terminalTaken();

// Lends the terminal to another program (the shell) in its normal modes:
// keyboard signals are then its business, and a stop or continue leaves the
// terminal alone.
void lendTerminal();

// Gives the terminal back: modes first, then the leave sequence, and, when it
// is `forGood` (not a stop), the window size the program found if it asked
// for another. Idempotent. Async-signal-safe.
void giveTerminalBack(int when, bool forGood = true) noexcept;
// Raw mode and the program's screen again after lending it, from whatever
// state the other program left the terminal in.
void takeTerminalAgain();

// Writes all the bytes, waiting a little when the terminal is slow to take
// them. Async-signal-safe.
void writeAllBytes(int fd, std::string_view bytes) noexcept;

// The window size to ask for again on the way out (empty: none).
// Async-signal-safe to read; set it only with the signals blocked.
void setSizeToGiveBack(std::string_view sequence);

// The read end of the pipe the handlers write to when the program must look
// again (a resize, a continue); -1 when not armed.
int signalWakeFd();
// What happened since last asked.
struct SignalWakeups {
    bool resized = false;
    bool retaken = false;   // the terminal was taken again: what was typed before is stale
};
// Empties the wake pipe and tells what happened since last asked.
SignalWakeups takeSignalWakeups();
// Whether a resize or a taking again waits to be handled.
bool signalWakeupPending();

// Job control. The tty stops a job of the background that uses it; one that
// is continued in the background, or finds the foreground gone to another
// process group, stops itself the same way before it reads a key, and takes
// the terminal again once it has the foreground.
//
// Whether the program's process group may use the terminal: it is the
// foreground group, or the tty leaves it alone (not the controlling terminal,
// no foreground group). One ioctl. Async-signal-safe.
bool terminalInForeground();
// Gives the terminal back as a stop does and stops the program's process
// group as the tty would (SIGTTOU). Whether it was stopped and continued;
// false when the stop came to nothing: the kernel discards it in an orphaned
// process group, and an ignored SIGTTOU stops nobody.
bool stopForTerminal();
// Takes the terminal again after it was given back (raw mode, what was typed
// meanwhile dropped, the modes reset, the alternate screen); counted as a
// SIGCONT's taking again is. Nothing when it is taken.
void retakeTerminal();

}  // namespace vantor
