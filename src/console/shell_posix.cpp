#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/write_all.h"
#include "console/shell_launch.h"
#include "console/shell_posix.h"

extern char** environ;

namespace vantor {

namespace {

// $SHELL is normally a full path; a bare name is looked up on $PATH.
std::string shellPath() {
    const char* configured = std::getenv("SHELL");
    std::string path = (configured && *configured) ? configured : "/bin/sh";
    if (path.find('/') != std::string::npos) return path;
    const char* searchPath = std::getenv("PATH");
    std::string dirs = searchPath ? searchPath : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir.push_back('.');
        std::string candidate = std::move(dir);
        candidate.append("/").append(path);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return path;   // exec will fail and say so
}

bool writeText(int fd, const std::string& text) {
    return writeAll(
        [fd](const char* next, std::size_t size) {
            ssize_t n;
            do n = write(fd, next, size);
            while (n < 0 && errno == EINTR);
            return n;
        },
        text.data(), text.size());
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp == '/') ? tmp : "/tmp";
}

// A start-up file that never has a name: its text in a file already removed,
// open on a descriptor the shell inherits and opens again as /dev/fd/N.
// Nothing is left behind, whatever way the program ends.
class StartupFile {
public:
    StartupFile() = default;
    StartupFile(const StartupFile&) = delete;
    StartupFile& operator=(const StartupFile&) = delete;
    ~StartupFile() {
        if (fd_ >= 0) close(fd_);
    }

    bool create(const std::string& text) {
        const std::string folder = temporaryFolder();
        int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
        if (fd < 0) {
            std::string pattern = folder + "/vantor-shell-XXXXXX";
            fd = mkstemp(pattern.data());
            if (fd < 0) return false;
            unlink(pattern.c_str());
        }
        if (!writeText(fd, text)) {
            close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    std::string path() const { return "/dev/fd/" + std::to_string(fd_); }
    // The parent has no use for it once the shell is started.
    void closeInParent() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// zsh's start-up folder, holding one .zshenv (which removes the folder as
// soon as zsh reads it). The parent removes the folder too, should zsh never
// have got that far.
class StartupFolder {
public:
    StartupFolder() = default;
    StartupFolder(const StartupFolder&) = delete;
    StartupFolder& operator=(const StartupFolder&) = delete;
    ~StartupFolder() {
        if (path_.empty()) return;
        unlink((path_ + "/.zshenv").c_str());
        rmdir(path_.c_str());
    }

    bool create(const std::string& zshenv) {
        std::string pattern = temporaryFolder() + "/vantor-shell-XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        path_ = pattern;
        const std::string file = path_ + "/.zshenv";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = writeText(fd, zshenv);
        return close(fd) == 0 && written;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// While the shell runs, Ctrl+C and Ctrl+\ are the shell's business.
class IgnoreInteractiveSignals {
public:
    IgnoreInteractiveSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGQUIT, &ignore, &oldQuit_);
    }
    ~IgnoreInteractiveSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGQUIT, &oldQuit_, nullptr);
    }
    IgnoreInteractiveSignals(const IgnoreInteractiveSignals&) = delete;
    IgnoreInteractiveSignals& operator=(const IgnoreInteractiveSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldQuit_ {};
};

// A shell that dies without handing the terminal back would leave this program
// in the background, unable to read a key.
void takeTerminalBack(pid_t foregroundBefore) {
    if (foregroundBefore < 0 || foregroundBefore != getpgrp()) return;
    if (tcgetpgrp(STDIN_FILENO) == foregroundBefore) return;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(STDIN_FILENO, foregroundBefore);
    sigaction(SIGTTOU, &old, nullptr);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

// Makes the launch's start-up file or folder and tells the launch where it
// is; a shell whose file cannot be made starts without it.
void makeStartup(ShellLaunch& launch, StartupFile& file, StartupFolder& folder) {
    if (launch.startup == ShellLaunch::Startup::File && file.create(launch.startupText))
        placeStartup(launch, file.path());
    if (launch.startup == ShellLaunch::Startup::Folder && folder.create(launch.startupText))
        placeStartup(launch, folder.path());
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Why the shell did not start.
struct StartError {
    ShellOutcome outcome;
    int error;
};

// Starts the launch's shell and waits until it ends.
std::optional<StartError> spawnAndWait(ShellLaunch& launch, StartupFile& startup) {
    std::vector<char*> argv = pointersTo(launch.argv);
    std::vector<char*> envp = pointersTo(launch.environment);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return StartError{ShellOutcome::CouldNotStart, errno};

    const pid_t foregroundBefore = isatty(STDIN_FILENO) ? tcgetpgrp(STDIN_FILENO) : -1;
    IgnoreInteractiveSignals ignoring;

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return StartError{(err == ENOMEM || err == EAGAIN) ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart, err};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may have other threads.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        const int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }

    close(report[1]);
    startup.closeInParent();
    int execError = 0;
    ssize_t got;
    do got = read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    takeTerminalBack(foregroundBefore);

    if (got == static_cast<ssize_t>(sizeof execError))
        return StartError{execError == ENOMEM ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart, execError};
    return std::nullopt;
}

}  // namespace

ShellOutcome SystemShell::run() {
    const std::string path = shellPath();
    startFailure_.reset();
    ShellLaunch launch = launchFor(path, currentEnvironment());
    StartupFile startup;
    StartupFolder zdotdir;
    makeStartup(launch, startup, zdotdir);

    const std::optional<StartError> failed = spawnAndWait(launch, startup);
    if (!failed) return ShellOutcome::Ran;
    const char* configured = std::getenv("SHELL");
    startFailure_ = ShellStartFailure{path, configured && *configured, failed->error};
    return failed->outcome;
}

}  // namespace vantor
