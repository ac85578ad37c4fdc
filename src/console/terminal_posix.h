// The real terminal: a POSIX tty in raw mode on the alternate screen, driven
// through the renderer and the key decoder, with terminfo read once at start.
//
// Whatever way the program ends, the terminal is given back as it was found:
// the destructor restores it; so do the handlers that openTerminal() installs
// for SIGINT, SIGTERM, SIGHUP, SIGQUIT and the crash signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT), which then let the signal take its default course;
// so do std::terminate and exit(). SIGTSTP gives the terminal back while the
// program is stopped and SIGCONT takes it again. SIGWINCH repaints, and so does
// Ctrl+L, which is still handed on as a key.
//
// Job control: a key is read only while the program's process group has the
// terminal's foreground. Continued in the background, or with the foreground
// gone to another group, the program stops as the tty stops a background job
// (SIGTTOU), the terminal given back; with the foreground again it takes the
// terminal again, drops what was typed meanwhile and draws the whole frame.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal.h"

namespace vantor {

// The terminal cannot be used at all (not a tty, or its modes cannot be set).
struct TerminalUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PosixTerminal final : public Terminal {
public:
    // Use openTerminal(). Takes over the tty on inFd/outFd.
    PosixTerminal(int inFd, int outFd);
    ~PosixTerminal() override;
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    // While the terminal is smaller than 80x25 a message says so and present()
    // only records the frame; the frame is drawn as soon as the window is large
    // enough. A resize always repaints. Too small at start, an xterm-like
    // terminal (not a multiplexer, not the Linux console) is asked once to
    // grow to 80x25; when it did, it is asked for its old size on the way out.
    void present(const Frame& frame) override;
    // Waits (poll, no spinning) for a key, a resize or the timeout. While the
    // terminal is too small, Q and Ctrl+C throw ProgramExit{0} and every other
    // key is dropped.
    // A character with no code page 437 byte rings the bell and is dropped.
    // While the terminal is not the program's (see Job control above) it
    // returns nothing, not even at the timeout: the program is stopped, or
    // waits for the foreground where it cannot stop.
    // End of input or a read error (the terminal went away) throws
    // Failure(DeviceIOError, "keyboard").
    Key readKey(std::optional<std::chrono::milliseconds> timeout) override;
    void bell() override;
    // Normal mode (the saved termios), still on the alternate screen, colours
    // reset, cursor shown at (row, column). SIGINT and SIGQUIT are ignored
    // until resume(), as while any child program runs.
    void suspend(int cursorRow, int cursorColumn) override;
    // Raw mode again; the whole frame is sent at the next present().
    void resume() override;
    void repaint() override;
    bool dropRestOfPaste() override;

    // Gives the terminal back now (also done by the destructor); idempotent.
    void restore();

    const TerminalCaps& caps() const { return renderer_.caps(); }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    void checkSize();
    void handleWakeups();
    void dropDecodedKeys();
    // Whether the bytes on the tty are the program's to read now.
    bool ownsTerminal() const;
    // Returns once the terminal is the program's: in the foreground and
    // taken (stopping meanwhile as the tty would stop it).
    void claimTerminal();
    void write(std::string_view bytes);
    void keysWhileTooSmall();
    // Whether the event marks a paste's start or end (noted, not a key).
    bool pasteMark(const KeyEvent& event);
    // Ctrl+L: the screen's modes and the whole frame (or the message that
    // the window is too small) sent again, from nothing.
    void redraw();

    int in_, out_;
    Renderer renderer_;
    KeyDecoder decoder_;
    Frame last_{};
    bool haveFrame_ = false;
    bool tooSmall_ = false;
    bool suspended_ = false;
    bool restored_ = false;
    bool inputGone_ = false;
    std::string suspendText_;
    std::string redrawModes_;
    // Inside a bracketed paste (its end not read yet), and dropping its rest.
    bool pasting_ = false;
    bool droppingPaste_ = false;
    std::string note_;
    int rows_ = 0, columns_ = 0;
    // The size asked for at start (0: none pending) and the size found then.
    int askedRows_ = 0, askedColumns_ = 0;
    int foundRows_ = 0, foundColumns_ = 0;
    std::chrono::steady_clock::time_point lastInput_{};
    // How often a program that cannot stop in the background (an orphaned
    // process group) looks whether it has the foreground again.
    static constexpr std::chrono::seconds backgroundLookAgain{1};
};

// Opens the terminal on standard input and output, reads terminfo and the
// locale, installs the signal handlers and enters raw mode on the alternate
// screen. Throws TerminalUnavailable, having written nothing to the terminal,
// when stdin or stdout is not a terminal or the terminal type cannot place
// the cursor (TERM=dumb and the like).
std::unique_ptr<PosixTerminal> openTerminal();

// Sent on the alternate screen each time the terminal is taken, at start
// included, and on every way out before the alternate screen is left: G0 to
// ASCII and shift in, insert and origin modes off, the scrolling region the
// whole screen, mouse tracking (9, 1000, 1002, 1003) and its encodings (1005,
// 1006, 1015) off, focus reports (1004) and bracketed paste (2004) off. The
// origin mode and the scrolling region home the cursor, so none of it may be
// sent on the normal screen, where the shell's cursor is.
inline constexpr std::string_view terminalModesReset =
    "\x1b(B\x0f\x1b[4l\x1b[?6l\x1b[r\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?1004l\x1b[?2004l";

// What openTerminal() makes of the environment, exposed for tests: the
// capabilities for a terminal type (nullptr: $TERM) and a locale codeset.
struct TerminalProfile {
    TerminalCaps caps;
    std::string enter;     // alternate screen, terminalModesReset, screenModes, cursor hidden
    std::string reenter;   // the same from wherever another program left the terminal
    std::string suspend;   // back to the terminal's defaults, still on the alternate screen
    std::string leave;     // all the way back: terminalModesReset, then off the alternate screen
    std::string screenModes;   // keypad mode, no autowrap, bracketed paste, the line-drawing set
    bool utf8Input = true;
    bool mayAskForSize = false;   // the window-size request may be sent
    bool cannotDraw = false;      // TERM=dumb, or no cursor addressing: refuse to start
    std::string note;             // said on standard error after the terminal is given back
    std::vector<std::pair<std::string, Key>> keys;   // from terminfo
};
TerminalProfile terminalProfile(const char* term, int fd, std::string_view codeset);

}  // namespace vantor
