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

// A start-up file for the shell, removed when the shell has gone.
class TempScript {
public:
    TempScript() = default;
    TempScript(const TempScript&) = delete;
    TempScript& operator=(const TempScript&) = delete;
    ~TempScript() {
        if (!path_.empty()) unlink(path_.c_str());
    }

    bool create(const std::string& text) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp == '/') ? tmp : "/tmp";
        pattern += "/vantor-shell-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return false;
        path_ = pattern;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return close(fd) == 0;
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

}  // namespace

ShellOutcome SystemShell::run() {
    const std::string path = shellPath();
    const std::string name = baseName(path);

    std::vector<std::string> args{path};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);

    // EXIT leaves the shell as exit does; the user's own start-up files still run.
    TempScript startup;
    if (name == "bash") {
        if (startup.create("if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\nalias EXIT=exit\n")) {
            args.push_back("--rcfile");
            args.push_back(startup.path());
        }
    } else if (name == "sh" || name == "dash") {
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
        if (startup.create(script)) {
            std::erase_if(env, [](const std::string& v) { return v.rfind("ENV=", 0) == 0; });
            env.push_back("ENV=" + startup.path());
        }
    }

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return ShellOutcome::CouldNotStart;

    const pid_t foregroundBefore = isatty(STDIN_FILENO) ? tcgetpgrp(STDIN_FILENO) : -1;
    IgnoreInteractiveSignals ignoring;

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return (err == ENOMEM || err == EAGAIN) ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart;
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
        return execError == ENOMEM ? ShellOutcome::OutOfMemory : ShellOutcome::CouldNotStart;
    return ShellOutcome::Ran;
}

}  // namespace vantor
