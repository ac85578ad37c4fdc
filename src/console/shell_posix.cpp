#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/shell_posix.h"

extern char** environ;

namespace vantor {

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// A text in single quotes for the shell, so any bytes in it stay literal.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp == '/') ? tmp : "/tmp";
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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
        if (!writeAll(fd, text)) {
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

// zsh reads its start-up files from a folder ($ZDOTDIR). The folder holds one
// .zshenv, which removes the folder as soon as zsh reads it, puts the user's
// ZDOTDIR back (so zsh goes on with the user's own .zshrc and the rest), and
// reads the user's .zshenv. The parent removes the folder too, should zsh
// never have got that far.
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
        const bool written = writeAll(fd, zshenv);
        return close(fd) == 0 && written;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool isKornLike(const std::string& name) {
    return name == "sh" || name == "dash" || name == "ksh" || name == "mksh" || name == "lksh" || name == "ksh93";
}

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

}  // namespace

ShellOutcome SystemShell::run() {
    const std::string path = shellPath();
    const std::string name = baseName(path);
    startFailure_.reset();
    const char* configured = std::getenv("SHELL");
    const auto failed = [&](int error, ShellOutcome outcome) {
        startFailure_ = ShellStartFailure{path, configured && *configured, error};
        return outcome;
    };

    std::vector<std::string> args{path};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);

    // EXIT leaves the shell as exit does; the user's own start-up files still run.
    StartupFile startup;
    StartupFolder zdotdir;
    const auto setEnv = [&env](const std::string& name, const std::string& value) {
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
        env.push_back(name + "=" + value);
    };
    if (name == "bash") {
        if (startup.create("if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\nalias EXIT=exit\n")) {
            args.push_back("--rcfile");
            args.push_back(startup.path());
        }
    } else if (isKornLike(name)) {
        const char* userEnv = std::getenv("ENV");
        std::string script;
        if (userEnv) {
            const std::string quoted = shellQuoted(userEnv);
            script += "ENV=" + quoted + "; export ENV\n";
            if (*userEnv) script += "if [ -r " + quoted + " ]; then . " + quoted + "; fi\n";
        } else {
            script += "unset ENV\n";
        }
        script += "alias EXIT=exit\n";
        if (startup.create(script)) setEnv("ENV", startup.path());
    } else if (name == "zsh") {
        const char* userDotDir = std::getenv("ZDOTDIR");
        std::string script = "command rm -rf -- \"${ZDOTDIR}\" 2>/dev/null\n";
        script += userDotDir ? "ZDOTDIR=" + shellQuoted(userDotDir) + "\n" : "unset ZDOTDIR\n";
        script += "if [[ -f \"${ZDOTDIR:-$HOME}/.zshenv\" ]]; then source \"${ZDOTDIR:-$HOME}/.zshenv\"; fi\n";
        script += "alias EXIT=exit\n";
        if (zdotdir.create(script)) setEnv("ZDOTDIR", zdotdir.path());
    } else if (name == "fish") {
        // fish reads the user's files itself; the command runs after them.
        args.push_back("--init-command");
        args.push_back("function EXIT; exit $argv; end");
    }

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return failed(errno, ShellOutcome::CouldNotStart);

    const pid_t foregroundBefore = isatty(STDIN_FILENO) ? tcgetpgrp(STDIN_FILENO) : -1;
    IgnoreInteractiveSignals ignoring;

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return failed(err, (err == ENOMEM || err == EAGAIN) ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart);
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
        return failed(execError, execError == ENOMEM ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart);
    return ShellOutcome::Ran;
}

}  // namespace vantor
