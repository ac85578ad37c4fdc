/*
 * Runs a program on a pseudo-terminal and keeps, through libvterm, the screen a terminal would
 * show for it. Bytes read from the master side go to take(), which logs them, feeds them to the
 * VtermScreen and sends back what the terminal itself answers; the wait functions repeat this
 * until a condition on the screen holds, the child ends or a deadline passes. With job control a
 * small helper process plays the shell, taking one command at a time over a socket pair. The
 * session's status is recorded once, when the direct child is reaped, and most later decisions
 * depend on it.
 */
#include "vterm_screen/vterm_screen.h"

#include "console/cp437.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace vantor::e2e {
namespace {

// Swaps the lowest and highest of the three colour bits, since the adapter counts blue as 1 and
// ANSI counts red as 1. The table is its own inverse: 1 gives 4 and 4 gives 1, while 0, 2, 5 and 7
// stay.
constexpr int ansiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using cp437::appendUtf8;

// Gives -1 for the terminal's default, the palette index for an indexed colour and -2 for a direct
// RGB colour. The default is tested first because libvterm marks it with a flag of its own beside
// the colour's type.
int colourIndex(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    // An RGB colour: report it as the palette index it matches, if any.
    return -2;
}

// Reads errno when called, so no other call that may change it should come between the failure and
// this.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// What the test asks of the job-control shell, and its answer.
struct ShellCommand {
    char command = 0;   // 's' foreground to the shell, 'p' to the program, 'k' signal, 'w' wait
    // The signal number for 'k'; the other commands do not look at it.
    int argument = 0;
};
struct ShellAnswer {
    int error = 0;      // errno of what failed, 0 when it was done
    int status = 0;     // for 'w': the wait status
};

// From here to the exec, in the child: async-signal-safe calls only.

void setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

// Does not return: exit status 126 means the folder could not be entered, 127 that the exec
// failed. The copies on 0, 1 and 2 stay open across the exec, while the slave descriptor itself is
// close-on-exec.
[[noreturn]] void execProgram(int slave, const char* workingDirectory, char* const argv[], char* const envp[]) {
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (*workingDirectory && ::chdir(workingDirectory) != 0) ::_exit(126);
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The blocked mask and ignored signals both survive an exec. Without these resets the program
    // would inherit, for example, the SIGTTOU ignored for it just before in the job-control start.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// The shell keeps only the tty and its talk with the test: another session's
// pty master held here would keep that terminal from going away.
void closeAllBut(int keep, int alsoKeep) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep && fd != alsoKeep) ::close(fd);
    }
}

// Ends as the program ended, so the test reads the program's own status.
[[noreturn]] void endAs(int status) {
    // To die by a signal the shell must first undo its own ignoring of it. A program killed by
    // SIGINT thus leaves a shell killed by SIGINT; should the signal not end the process, the exit
    // below reports 128 plus its number.
    if (WIFSIGNALED(status)) {
        setDisposition(WTERMSIG(status), SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::kill(::getpid(), WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A job-control shell as far as the test drives it: it sends the program's
// pid, then does one command at a time and answers each. As the program's
// parent it also ends when the program does.
[[noreturn]] void serveAsShell(int talk, int tty, pid_t program, bool parent) {
    // As every job-control shell: the terminal's signals are for its jobs.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) setDisposition(sig, SIG_IGN);
    // The pid is the first message on the socket; the constructor reads it before any command is
    // sent, so every later message from here is a ShellAnswer.
    [[maybe_unused]] ssize_t sent = ::write(talk, &program, sizeof program);
    // Only a parent can reap the program, so only then is its end watched. Otherwise the
    // descriptor stays -1 and poll is given the socket alone.
    const int programFd = parent ? static_cast<int>(::syscall(SYS_pidfd_open, program, 0)) : -1;
    for (;;) {
        struct pollfd fds[2] = {{talk, POLLIN, 0}, {programFd, POLLIN, 0}};
        if (::poll(fds, programFd >= 0 ? 2 : 1, -1) < 0) continue;
        // Nothing on the socket means that the pidfd woke the poll: the program has ended. A
        // waiting command is served before that end is looked at.
        if (!fds[0].revents) {
            int status = 0;
            if (::waitpid(program, &status, WNOHANG) == program) endAs(status);
            continue;
        }
        ShellCommand command;
        // A short read means that the test's end of the socket is gone. A shell that is the parent
        // then takes the program's whole process group with it, so that nothing is left running.
        if (::read(talk, &command, sizeof command) != static_cast<ssize_t>(sizeof command)) {
            if (parent) {
                ::kill(-program, SIGKILL);
                ::waitpid(program, nullptr, 0);
            }
            ::_exit(0);
        }
        ShellAnswer answer;
        int done = 0;
        switch (command.command) {
        // Changing the foreground from a background group raises SIGTTOU, which would stop the
        // shell here if it were not ignored above.
        case 's': done = ::tcsetpgrp(tty, ::getpgrp()); break;
        case 'p': done = ::tcsetpgrp(tty, program); break;
        case 'k': done = ::kill(-program, command.argument); break;
        // Blocks until the program stops, continues or ends, so no further command is answered
        // before then.
        case 'w':
            do done = ::waitpid(program, &answer.status, WUNTRACED | WCONTINUED);
            while (done < 0 && errno == EINTR);
            break;
        default: done = -1; errno = EINVAL; break;
        }
        if (done < 0) answer.error = errno;
        [[maybe_unused]] ssize_t answered = ::write(talk, &answer, sizeof answer);
        // The program is already reaped here, so its end cannot be collected a second time. The
        // answer goes out first, then the shell ends the same way, and the test gets the status
        // both from the answer and from its own wait.
        if (command.command == 'w' && done > 0 && !WIFSTOPPED(answer.status) && !WIFCONTINUED(answer.status)) {
            endAs(answer.status);
        }
    }
}

}  // namespace

// Only the low four bits count. Colour 14 is 6 plus the bright bit: 6 maps to 3, and adding 8
// gives 11.
int ansiColour(int dosColour) {
    dosColour &= 15;
    return ansiOrder[dosColour & 7] + (dosColour >= 8 ? 8 : 0);
}

// ---------------------------------------------------------------------------
// VtermScreen

VtermScreen::VtermScreen(int rows, int columns, bool utf8) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    // One table serves all screens and must outlive them, as libvterm keeps the pointer to it. The
    // object concerned comes back through the user argument. The lambda is needed because
    // onTermProp takes an int and a void pointer, not libvterm's own types.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            return VtermScreen::onTermProp(prop, value, user);
        };
        c.bell = &VtermScreen::onBell;
        return c;
    }();
    // Set before the reset, so that the cursor and screen properties the reset announces already
    // reach this object. Its address is now held by libvterm and must not change while vt_ lives.
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

// Frees screen_ as well, which belongs to vt_.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

int VtermScreen::onTermProp(int prop, void* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    auto* v = static_cast<VTermValue*>(value);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = v->boolean; break;
    case VTERM_PROP_CURSORBLINK: self->cursorBlink_ = v->boolean; break;
    case VTERM_PROP_CURSORSHAPE: self->cursorShape_ = v->number; break;
    case VTERM_PROP_ALTSCREEN: self->altScreen_ = v->boolean; break;
    default: break;
    }
    // Tells libvterm that the property was accepted, also for those not recorded here.
    return 1;
}

int VtermScreen::onBell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells_;
    return 1;
}

// The parser's state lives in vt_, so an escape sequence cut between two reads is completed by the
// next call.
void VtermScreen::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
}

// Drains what the terminal wants to say to the program, such as the answer to a cursor position
// query. Each reply is handed out once; the caller has to pass it on.
std::string VtermScreen::takeReplies() {
    std::string out;
    char buffer[256];
    while (std::size_t n = vterm_output_read(vt_, buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

ScreenCell VtermScreen::cell(int row, int column) const {
    ScreenCell result;
    // Rows and columns count from 1 here and from 0 in libvterm. A place outside the screen gives
    // a default cell, not an error.
    if (row < 1 || row > rows_ || column < 1 || column > columns_) return result;
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    // A cell that was never written or was erased has no character and reads as a blank. Of a
    // glyph with combining marks only the first code point is kept.
    result.ch = c.chars[0] ? c.chars[0] : U' ';
    result.fg = colourIndex(c.fg, true);
    result.bg = colourIndex(c.bg, false);
    result.bold = c.attrs.bold;
    result.blink = c.attrs.blink;
    result.reverse = c.attrs.reverse;
    return result;
}

std::string VtermScreen::text(int row, int first, int last) const {
    // A last column of 0 or less, or beyond the edge, means the whole rest of the row. With 80
    // columns, first 78 and last 0 give columns 78 to 80; a first beyond last gives an empty
    // string.
    if (last <= 0 || last > columns_) last = columns_;
    std::string out;
    for (int c = std::max(first, 1); c <= last; ++c) appendUtf8(out, cell(row, c).ch);
    return out;
}

bool VtermScreen::rowContains(int row, std::string_view needle) const {
    return text(row).find(needle) != std::string::npos;
}

// Rows start at 1, so row 0 can only mean not found.
bool VtermScreen::contains(std::string_view needle) const { return whereIs(needle).first != 0; }

// Looks row by row from the top and gives the first hit. Text that runs over the end of a row is
// not found, as each row is searched alone.
std::pair<int, int> VtermScreen::whereIs(std::string_view needle) const {
    for (int r = 1; r <= rows_; ++r) {
        std::string line = text(r);
        auto at = line.find(needle);
        if (at == std::string::npos) continue;
        // Back from the byte offset to a column.
        int column = 1;
        // Counts the bytes that begin a character and skips UTF-8 continuation bytes (binary
        // 10xxxxxx). If one three-byte box glyph stands before the text, the offset is 3, only
        // byte 0 counts, and the column is 2.
        for (std::size_t i = 0; i < at; ++i) {
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
        }
        return {r, column};
    }
    return {0, 0};
}

std::string VtermScreen::dump() const {
    std::string out = "screen " + std::to_string(rows_) + "x" + std::to_string(columns_) + ", cursor " +
                      std::to_string(cursorRow()) + "," + std::to_string(cursorColumn()) +
                      (cursorVisible_ ? " shown" : " hidden") + (altScreen_ ? ", alternate screen" : "") + "\n";
    for (int r = 1; r <= rows_; ++r) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", r);
        out += label + text(r) + "|\n";
    }
    return out;
}

int VtermScreen::cursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int VtermScreen::cursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

// ---------------------------------------------------------------------------
// PtySession

std::vector<std::string> defaultEnvironment() {
    // Only PATH and HOME are taken over, and only if set, so the program's terminal type and
    // locale do not depend on who runs the test.
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
    for (const char* name : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Opens the terminal, gives it its size, notes its first modes and only then forks, so the program
// finds the size in place from its first look. A failed step throws with the name of the call.
PtySession::PtySession(PtyOptions options) : screen_(options.rows, options.columns, options.utf8) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw systemError("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw systemError("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw systemError("ptsname");
    // Kept open here as well: the modes stay readable after the child is gone.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw systemError("open pty");
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
    ::tcgetattr(slave_, &initial_);

    // The pointer arrays refer to the strings in argvText and options.env, which must stay
    // unchanged until the fork. All this is built beforehand because the child may not allocate
    // memory.
    std::vector<std::string> argvText = {options.program};
    argvText.insert(argvText.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : options.env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both ends stay -1 without job control, which later tells that there is no shell. The socket
    // type keeps message boundaries, so one read takes exactly one command or answer.
    int talk[2] = {-1, -1};
    if (options.jobControl != JobControl::None &&
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, talk) != 0) {
        throw systemError("socketpair");
    }
    const char* folder = options.workingDirectory.c_str();

    pid_ = ::fork();
    if (pid_ < 0) throw systemError("fork");
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        // Here the direct child becomes the shell and session leader, and the program is its
        // child. pid_ is then the shell, program_ the program.
        if (options.jobControl == JobControl::Job) {
            closeAllBut(talk[1], slave_);
            struct rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Parent and child both call setpgid, so the group exists whichever of them runs
            // first.
            const pid_t program = ::fork();
            if (program == 0) {
                // As a shell's child does before the exec: a process group of
                // its own, the terminal's foreground.
                ::setpgid(0, 0);
                // The new group is not yet the foreground one, so the tcsetpgrp that follows would
                // stop this process with SIGTTOU. execProgram puts the default back.
                setDisposition(SIGTTOU, SIG_IGN);
                ::tcsetpgrp(slave_, ::getpid());
                execProgram(slave_, folder, argv.data(), envp.data());
            }
            if (program < 0) ::_exit(125);
            ::setpgid(program, program);
            serveAsShell(talk[1], slave_, program, true);
        }
        // The roles are turned round: the direct child becomes the program and its own child the
        // shell. The pid is taken before the fork, and as setsid made it the group id too, signals
        // to the group still reach the program.
        if (options.jobControl == JobControl::OrphanedJob) {
            const pid_t program = ::getpid();
            if (::fork() == 0) {
                closeAllBut(talk[1], slave_);
                ::setpgid(0, 0);
                serveAsShell(talk[1], slave_, program, false);
            }
        }
        execProgram(slave_, folder, argv.data(), envp.data());
    }
    program_ = pid_;
    // With the shell's end closed here, a shell that dies early gives end of file on the read
    // below instead of a wait without end.
    if (talk[1] >= 0) {
        ::close(talk[1]);
        shell_ = talk[0];
        ssize_t got;
        do got = ::read(shell_, &program_, sizeof program_);
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof program_)) throw systemError("the job-control shell");
    }
    // Becomes readable when the direct child ends, which lets one poll wait for output and for the
    // end together. If it is -1, readOnce looks at short intervals instead.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

PtySession::~PtySession() {
    // Under a shell the program is a separate process that the shell's death by SIGKILL would not
    // end, so it is killed first. The blocking reap then leaves no zombie.
    if (!status_ && pid_ > 0) {
        if (program_ != pid_) ::kill(program_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {master_, slave_, pidfd_, shell_}) {
        if (fd >= 0) ::close(fd);
    }
}

void PtySession::reap(bool block) {
    // A reaped pid may be given to another process, so once the status is known it is not waited
    // for again.
    if (status_ || pid_ <= 0) return;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // An error or a child still running leaves status_ empty.
    if (got == pid_) status_ = status;
}

bool PtySession::running() {
    reap(false);
    return !status_;
}

// Waits for one event at most. True means that output was taken or a signal interrupted the wait,
// so looking again is worthwhile; false covers a timeout, the child's end and a closed terminal.
bool PtySession::readOnce(int timeoutMs) {
    // Without a pidfd the child's end is only seen by looking again.
    if (pidfd_ < 0 && !status_) timeoutMs = std::min(timeoutMs, 20);
    if (master_ < 0) {
        struct pollfd child = {pidfd_, POLLIN, 0};
        // After hangUp only the child's end is left to wait for. Without a pidfd this poll has no
        // descriptors and simply sleeps.
        if (status_ || ::poll(&child, pidfd_ >= 0 ? 1 : 0, timeoutMs) > 0) reap(false);
        return false;
    }
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // The pidfd of an ended child stays readable, so it is left out once the status is known;
    // otherwise each poll would return at once.
    int count = ::poll(fds, pidfd_ >= 0 && !status_ ? 2 : 1, timeoutMs);
    if (count < 0) return errno == EINTR;
    // Output comes before the child's end, so that what is already there is read first.
    if (fds[0].revents & POLLIN) {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
            return true;
        }
    }
    if (fds[1].revents) reap(false);
    return false;
}

void PtySession::pump() {
    while (readOnce(0)) {
    }
    // The kernel hands what the child wrote on to the master side later, from
    // a worker of its own: a poll may not see it yet. A read without waiting
    // makes the kernel finish that hand-over first, so what was written before
    // this call is all on the screen when it returns (the last frame of a
    // child that has just ended, above all).
    if (master_ < 0) return;
    // The old flags are kept to be restored after the loop, because the other reads and writes
    // expect a blocking descriptor.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) < 0) return;
    for (;;) {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Stops when nothing is left to read, and also on the error Linux gives once no process
        // holds the slave.
        if (n <= 0) break;
        take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::fcntl(master_, F_SETFL, flags);
}

// The raw bytes stay in output_ beside the screen they produce. Replies go back at once, since a
// program that has queried the terminal may be waiting for the answer before it draws on.
void PtySession::take(std::string_view bytes) {
    output_.append(bytes);
    screen_.feed(bytes);
    std::string replies = screen_.takeReplies();
    if (!replies.empty()) send(replies);
}

void PtySession::send(std::string_view bytes) {
    // A write may take only part of the bytes, so the rest is tried again. After hangUp the bytes
    // are dropped without an error.
    while (!bytes.empty() && master_ >= 0) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {   // while pump reads without waiting
                struct pollfd out = {master_, POLLOUT, 0};
                if (::poll(&out, 1, static_cast<int>(defaultDeadline.count())) > 0) continue;
                throw std::runtime_error("the program reads nothing of what is typed");
            }
            throw systemError("write to pty");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool PtySession::waitFor(const std::function<bool(const VtermScreen&)>& condition,
                         std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole call: output that keeps arriving does not extend it.
    const auto deadline = Clock::now() + timeout;
    pump();
    for (;;) {
        // Tested before the clock, so a timeout of 0 still gives the present screen one chance.
        if (condition(screen_)) return true;
        if (!running()) {
            pump();   // the last of its output
            return condition(screen_);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // One read takes at most 4096 bytes; the pump fetches the rest, so that the condition is
        // less often tried on half a frame.
        if (readOnce(static_cast<int>(left.count()))) pump();
    }
}

std::string PtySession::waitUntil(const std::function<std::string(const VtermScreen&)>& check,
                                  std::chrono::milliseconds timeout) {
    // Holds the answer of the latest check. An empty string means satisfied, so after a failure
    // this is the last thing that was wrong, reported with the state of the program and the
    // screen.
    std::string complaint;
    if (waitFor([&](const VtermScreen& s) { return (complaint = check(s)).empty(); }, timeout)) return "";
    return complaint + (running() ? "" : " (the program " + describeStatus(status_) + ")") + "\n" + screen_.dump();
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
    return waitFor([&](const VtermScreen& s) { return s.contains(text); }, timeout);
}

bool PtySession::waitForText(int row, std::string_view text, std::chrono::milliseconds timeout) {
    return waitFor([&](const VtermScreen& s) { return s.rowContains(row, text); }, timeout);
}

std::optional<int> PtySession::waitForExit(std::chrono::milliseconds timeout) {
    // The condition is never met, so this ends with the child or the deadline. Output is read all
    // the while, as a full terminal buffer could keep the program from ending.
    waitFor([](const VtermScreen&) { return false; }, timeout);
    reap(false);
    if (status_) pump();
    return status_;
}

bool PtySession::waitForStop(std::chrono::milliseconds timeout) {
    // A stop shows in no descriptor: look at the process state until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string path = "/proc/" + std::to_string(program_) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        if (!running()) return false;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char line[512] = {};
            std::size_t n = std::fread(line, 1, sizeof line - 1, f);
            std::fclose(f);
            // The name in parentheses may itself hold spaces or a ")", so the last one is sought.
            // In "12 (a) b) T 1" the state letter after it is T: stopped, or t when stopped by a
            // tracer.
            const char* close = std::strrchr(line, ')');
            if (n > 0 && close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't')) return true;
        }
        struct timespec pause = {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void PtySession::kill(int signal) {
    // Reaches the program alone, not its group, and does nothing once the child's status is known.
    if (!status_ && program_ > 0) ::kill(program_, signal);
}

// One command, one answer: false if there is no shell, if the talk fails or if the shell reports
// an errno.
bool PtySession::shellDoes(char command, int argument) {
    if (shell_ < 0) return false;
    const ShellCommand message{command, argument};
    if (::write(shell_, &message, sizeof message) != static_cast<ssize_t>(sizeof message)) return false;
    ShellAnswer answer;
    ssize_t got;
    do got = ::read(shell_, &answer, sizeof answer);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof answer) && answer.error == 0;
}

bool PtySession::foregroundToShell() { return shellDoes('s', 0); }
bool PtySession::foregroundToProgram() { return shellDoes('p', 0); }
bool PtySession::signalProgramGroup(int signal) { return shellDoes('k', signal); }

std::optional<int> PtySession::waitForJobChange(std::chrono::milliseconds timeout) {
    // If both pids are the same, the shell is not the program's parent and could not wait for it.
    if (shell_ < 0 || program_ == pid_) return std::nullopt;
    const ShellCommand message{'w', 0};
    if (::write(shell_, &message, sizeof message) != static_cast<ssize_t>(sizeof message)) return std::nullopt;
    // The program may be writing a frame meanwhile: read it, or a full pty
    // would hold the program before the change waited for.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        struct pollfd fds[2] = {{shell_, POLLIN, 0}, {master_, POLLIN, 0}};
        // An interrupted poll only goes round again; the time left is worked out afresh each time.
        if (::poll(fds, master_ >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) take(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        if (fds[0].revents) {
            ShellAnswer answer;
            if (::read(shell_, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer) || answer.error != 0) {
                return std::nullopt;
            }
            // Brings the screen up to what the program wrote before the change. The status
            // returned is a raw wait status, to be read with WIFSTOPPED and its kin.
            pump();
            return answer.status;
        }
    }
}

void PtySession::resize(int rows, int columns) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The model and the terminal must have the same size, or the program's redraw would be placed
    // wrongly. The kernel signals a changed size to the foreground group with SIGWINCH.
    screen_.resize(rows, columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::hangUp() {
    // The slave kept here would keep the terminal alive: close both ends.
    if (slave_ >= 0) ::close(slave_);
    // The value -1 marks the end as closed: send, pump and readOnce test master_ for it, and the
    // destructor does not close it again.
    slave_ = -1;
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// Reads through the slave kept open here, so it is of use only before hangUp.
struct termios PtySession::modes() const {
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now;
}

void PtySession::setModes(const struct termios& modes) { ::tcsetattr(slave_, TCSANOW, &modes); }

// Compares the four flag words and the control characters; line speeds are left out.
bool sameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Takes the raw wait status, not an exit code: on Linux 256 reads as "exited with 1" and 9 as
// "killed by signal 9".
std::string describeStatus(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

}  // namespace vantor::e2e
