// End-to-end harness: a program in a pseudo-terminal, its output read by a real
// terminal emulator (libvterm), the screen read back cell by cell.
//
//   PtySession app({.program = VANTOR_BINARY});          // 80x25, TERM=xterm-256color, UTF-8
//   ASSERT_TRUE(app.waitForText(1, "V A N T O R")) << app.screen().dump();
//   app.send(keys::down);                                // bytes as a terminal sends them
//   ASSERT_TRUE(app.waitFor([](const VtermScreen& s) { return s.cell(9, 23).bg == 1; }));
//   // (colours are ANSI indexes: DOS red 4 is ANSI 1; see ansiColour())
//   app.send("6\r");
//   auto status = app.waitForExit();                    // wait status, as waitpid gives it
//   EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
//   EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));   // the tty was given back
//
// Nothing here sleeps for a fixed time: every wait polls the pty and the child
// with a deadline and ends as soon as its condition holds (or the child exits).
// The deadline is a safety net against a hung program, not a timing: it is
// long enough that a healthy run on a busy machine never meets it. A wait's
// condition covers everything the test then reads from the screen: a frame
// arrives in pieces, so one row on view says nothing about the rows after it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vantor::e2e {

using namespace std::chrono_literals;

// How long a wait gives a healthy program before it counts as hung.
inline constexpr std::chrono::milliseconds defaultDeadline = 60s;

// One cell of the emulated screen.
struct ScreenCell {
    char32_t ch = U' ';   // the cell's (first) code point; an empty cell reads as a blank
    int fg = -1;          // palette index (0..255) the program asked for; -1 the default colour
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

// The ANSI palette index of a DOS colour 0..15 as the program draws it on a
// 16-colour terminal (DOS 1 blue is ANSI 4, DOS 4 red is ANSI 1, 8..15 bright).
int ansiColour(int dosColour);

// A terminal emulator in memory: feed it bytes, read its cells. Rows and
// columns are 1-based, as the program counts them.
class VtermScreen {
public:
    explicit VtermScreen(int rows = 25, int columns = 80, bool utf8 = true);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int columns);
    // What the emulator answers to queries (device attributes and the like).
    std::string takeReplies();

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    ScreenCell cell(int row, int column) const;
    // The glyphs of a row as UTF-8, columns first..last (0: the last column).
    std::string text(int row, int first = 1, int last = 0) const;
    // Whether the text (UTF-8) appears in the row / anywhere on the screen.
    bool rowContains(int row, std::string_view text) const;
    bool contains(std::string_view text) const;
    // Row and column of the first place the text appears, or {0, 0}.
    std::pair<int, int> whereIs(std::string_view text) const;
    // The whole screen as text, one line per row, with the cursor: for failure messages.
    std::string dump() const;

    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return cursorVisible_; }
    bool cursorBlinking() const { return cursorBlink_; }
    // 1 block, 2 underline, 3 bar (libvterm's VTERM_PROP_CURSORSHAPE_*).
    int cursorShape() const { return cursorShape_; }
    bool altScreen() const { return altScreen_; }
    int bells() const { return bells_; }

private:
    static int onTermProp(int prop, void* value, void* user);
    static int onBell(void* user);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_, columns_;
    bool cursorVisible_ = true;
    bool cursorBlink_ = true;
    int cursorShape_ = 1;
    bool altScreen_ = false;
    int bells_ = 0;
};

// TERM=xterm-256color, LANG=C.UTF-8, and PATH and HOME from the test's own environment.
std::vector<std::string> defaultEnvironment();

// How the program's process group stands in the pty's session.
enum class JobControl {
    // The program leads the session and its one process group: always the
    // foreground, and orphaned (its parent, the test, is outside the session).
    None,
    // A job of a job-control shell: the shell leads the session and is the
    // program's parent, the program has a process group of its own, the
    // foreground at start. The test is the shell: foregroundToShell(),
    // foregroundToProgram(), signalProgramGroup(), waitForJobChange().
    Job,
    // The program leads the session, as with None, and the session holds
    // another process group that can take the foreground: a job whose shell
    // has gone. No waitForJobChange(): the test itself is the parent.
    OrphanedJob,
};

struct PtyOptions {
    std::string program;                 // path of the executable
    std::vector<std::string> args;       // after argv[0]
    int rows = 25;
    int columns = 80;
    std::vector<std::string> env = defaultEnvironment();   // the child's whole environment, "NAME=value"
    std::string workingDirectory;        // empty: the test's own
    bool utf8 = true;                    // the emulator decodes UTF-8 (false: 8-bit bytes)
    JobControl jobControl = JobControl::None;
};

// A program running in a pseudo-terminal of its own (its controlling tty, as
// stdin, stdout and stderr), its output fed into a VtermScreen. Core dumps are
// off in the child. The destructor kills the child if it still runs.
class PtySession {
public:
    explicit PtySession(PtyOptions options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // The screen as far as output has been read; waits bring it up to date.
    const VtermScreen& screen() const { return screen_; }
    // Reads whatever output is there without waiting: everything the program
    // has written so far, including what the kernel still holds for the pty.
    void pump();

    // Sends bytes as typed on the terminal.
    void send(std::string_view bytes);

    // Reads output until the condition holds; false when the deadline passes
    // or the child ends without it holding.
    bool waitFor(const std::function<bool(const VtermScreen&)>& condition,
                 std::chrono::milliseconds timeout = defaultDeadline);
    bool waitForText(std::string_view text, std::chrono::milliseconds timeout = defaultDeadline);
    bool waitForText(int row, std::string_view text, std::chrono::milliseconds timeout = defaultDeadline);
    // Reads output until check finds nothing amiss (returns an empty text).
    // Empty when it came to hold; else the last complaint and the screen, for
    // the failure message: ASSERT_EQ(app.waitUntil(check), "").
    std::string waitUntil(const std::function<std::string(const VtermScreen&)>& check,
                          std::chrono::milliseconds timeout = defaultDeadline);

    // Waits for the child to end and reads the rest of its output; the wait
    // status (as waitpid gives it) or nothing on timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = defaultDeadline);
    bool running();
    // Waits until the child is stopped (by SIGTSTP, SIGSTOP, ...).
    bool waitForStop(std::chrono::milliseconds timeout = defaultDeadline);
    // The program's process id (also its process group's).
    pid_t pid() const { return program_; }
    void kill(int signal);

    // With JobControl::Job or OrphanedJob, what a job-control shell does; each
    // is done when it returns, and false when it failed. The foreground goes
    // to the other process group (the shell's) or to the program's, with no
    // signal sent, as the shell's fg does for a job that runs.
    bool foregroundToShell();
    bool foregroundToProgram();
    // A signal to the program's whole process group, as kill -SIG -pgid.
    bool signalProgramGroup(int signal);
    // With JobControl::Job: the program's next change of state (stopped,
    // continued, ended) as waitpid with WUNTRACED | WCONTINUED gives it,
    // reading output meanwhile; nothing at the deadline.
    std::optional<int> waitForJobChange(std::chrono::milliseconds timeout = defaultDeadline);

    // Changes the window size (the child gets SIGWINCH) and the emulator's.
    void resize(int rows, int columns);
    // Closes the pty's master side: the terminal goes away (the child gets SIGHUP).
    void hangUp();

    // The tty's modes now, and as they were before the program started.
    struct termios modes() const;
    const struct termios& initialModes() const { return initial_; }
    // Sets the tty's modes, as another program on the terminal might.
    void setModes(const struct termios& modes);

    // Every byte the program wrote, in order.
    const std::string& output() const { return output_; }

private:
    bool readOnce(int timeoutMs);
    void take(std::string_view bytes);
    void reap(bool block);
    bool shellDoes(char command, int argument);

    VtermScreen screen_;
    int master_ = -1, slave_ = -1, pidfd_ = -1;
    int shell_ = -1;      // the job-control shell's end of the talk
    pid_t pid_ = -1;      // the test's child: the program, or the shell whose program it is
    pid_t program_ = -1;
    std::optional<int> status_;
    struct termios initial_ {};
    std::string output_;
};

// Whether two sets of tty modes agree in everything a program may change
// (input, output, local and control flags, the control characters).
bool sameModes(const struct termios& a, const struct termios& b);
// "exited with 3", "killed by signal 15", ...
std::string describeStatus(std::optional<int> status);

// Keys as an xterm sends them in keypad-transmit mode. Escape is told from the
// start of a sequence by the pause after it: send the next key only once the
// screen shows the Escape was taken, or it may be read together with it (as Alt
// and that key, or as a sequence).
namespace keys {
inline constexpr std::string_view up = "\x1bOA", down = "\x1bOB", right = "\x1bOC", left = "\x1bOD";
inline constexpr std::string_view home = "\x1bOH", end = "\x1bOF", pageUp = "\x1b[5~", pageDown = "\x1b[6~";
inline constexpr std::string_view insert = "\x1b[2~", del = "\x1b[3~", backspace = "\x7f", enter = "\r";
inline constexpr std::string_view escape = "\x1b", ctrlC = "\x03", tab = "\t";
inline constexpr std::string_view f1 = "\x1bOP", f10 = "\x1b[21~", f12 = "\x1b[24~";
inline constexpr std::string_view ctrlLeft = "\x1b[1;5D", ctrlRight = "\x1b[1;5C";
inline constexpr std::string_view ctrlHome = "\x1b[1;5H", ctrlEnd = "\x1b[1;5F";
}  // namespace keys

}  // namespace vantor::e2e
