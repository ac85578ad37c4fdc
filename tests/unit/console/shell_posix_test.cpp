/*
 * Runs SystemShell with SHELL pointing first at small recording scripts, then at real shells. Each
 * recording script writes what it received (arguments, environment, start-up text) into a
 * temporary folder named by OUT, and the test reads those files after run() returns. The
 * environment is process-wide, so ScopedEnv changes it and restores it as each test's scope ends.
 * The last suite instead forks a child onto a pseudo-terminal, types EXIT, and reads the outcome
 * from the child's exit status.
 */
#include "console/shell_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vantor {
namespace {

using testing::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before set() runs, because the pointer from getenv may
    // no longer be valid once the variable is changed. If the variable was not set, old_ stays
    // empty and the destructor unsets it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // No value and an empty string are different here: std::nullopt removes the variable, while ""
    // leaves it set but empty.
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// The script's file name matters as much as its body, since the tests expect different arguments
// and environment for "bash", "zsh", "fish" and so on. Without the execute bits from chmod the
// script could not be started.
void writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body);
    chmod(dir.file(name).c_str(), 0755);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The recording shells below source the start-up file they were given the way
// the real shell would, and write down what it did.
TEST(SystemShell, BashGetsAStartUpFileThatKeepsTheUsersOwnAndAddsExit) {
    TempDir dir;
    dir.write(".bashrc", "FROM_BASHRC=yes\n");
    writeScript(dir, "bash",
                "printf '%s\\n' \"$1\" \"$2\" > \"$OUT/args\"\n"
                ". \"$2\"\n"
                "echo \"$FROM_BASHRC\" > \"$OUT/bashrc\"\n"
                "alias EXIT > \"$OUT/alias\"\n"
                "grep SigIgn /proc/$$/status > \"$OUT/ignored\"\n"
                "pwd > \"$OUT/cwd\"\n"
                "ls -A \"$TMPDIR\" > \"$OUT/tmp-while-running\"\n");
    // TMPDIR gets a folder of its own, apart from OUT; otherwise the recorded files would show up
    // in the listing that has to be empty.
    std::filesystem::create_directory(dir.file("tmp"));
    ScopedEnv shell("SHELL", dir.file("bash"));
    ScopedEnv home("HOME", dir.path());
    ScopedEnv out("OUT", dir.path());
    ScopedEnv tmp("TMPDIR", dir.file("tmp"));

    EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);

    const std::string args = dir.read("args");
    EXPECT_EQ(firstLine(args), "--rcfile");
    // Cuts out the second line without its newline. For "--rcfile\n/dev/fd/9\n" the size is 19 and
    // the first newline is at 8, so this takes 9 characters from position 9: "/dev/fd/9".
    const std::string startup = args.substr(args.find('\n') + 1, args.size() - args.find('\n') - 2);
    // The start-up file has no name, so a kill cannot leave it behind.
    EXPECT_TRUE(startup.starts_with("/dev/fd/")) << startup;
    EXPECT_EQ(dir.read("tmp-while-running"), "");
    EXPECT_EQ(dir.read("bashrc"), "yes\n");
    EXPECT_EQ(dir.read("alias"), "EXIT='exit'\n");
    // Ctrl+C is ignored by the program while the shell runs, but not by the shell.
    // (Only those two: what the test itself inherited as ignored stays so.)
    const std::string ignored = dir.read("ignored");
    // The line reads like "SigIgn:", a tab, then a hexadecimal mask in which signal n is bit n-1.
    // SIGINT (2) and SIGQUIT (3) are bits 1 and 2, so a shell ignoring both would show 6 in the
    // last digit.
    const unsigned long long mask = std::stoull(ignored.substr(ignored.find('\t') + 1), nullptr, 16);
    EXPECT_EQ(mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u) << ignored;
    EXPECT_EQ(dir.read("cwd"), std::filesystem::current_path().string() + "\n");
}

TEST(SystemShell, ShAndKornShellsGetAnEnvFileThatSourcesTheUsersAndPutsItBack) {
  for (const char* name : {"sh", "ksh", "mksh"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write("user.env", "FROM_USER_ENV=yes\n");
    writeScript(dir, name,
                "echo \"$#\" > \"$OUT/argc\"\n"
                ". \"$ENV\"\n"
                "echo \"$FROM_USER_ENV\" > \"$OUT/userenv\"\n"
                "echo \"$ENV\" > \"$OUT/env\"\n"
                "alias EXIT > \"$OUT/alias\"\n");
    ScopedEnv shell("SHELL", dir.file(name));
    ScopedEnv env("ENV", dir.file("user.env"));
    ScopedEnv out("OUT", dir.path());

    EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);
    EXPECT_EQ(dir.read("argc"), "0\n");
    EXPECT_EQ(dir.read("userenv"), "yes\n");
    // The script wrote this after sourcing the start-up file, so ENV must by then name the user's
    // file again and not the one the shell was started with.
    EXPECT_EQ(dir.read("env"), dir.file("user.env") + "\n");
    EXPECT_EQ(dir.read("alias"), "EXIT='exit'\n");
  }
}

TEST(SystemShell, ZshGetsAFolderThatGoesAtOnceAndLeadsBackToTheUsersOwn) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("tmp"));
    writeScript(dir, "zsh",
                "echo \"$# $ZDOTDIR\" > \"$OUT/seen\"\n"
                "cp \"$ZDOTDIR/.zshenv\" \"$OUT/zshenv\"\n");
    ScopedEnv shell("SHELL", dir.file("zsh"));
    ScopedEnv out("OUT", dir.path());
    ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    // The first round has no ZDOTDIR and the second has one, covering both the "unset ZDOTDIR"
    // line and the quoted assignment.
    for (const std::optional<std::string>& user : {std::optional<std::string>(), std::optional<std::string>("/home/u/.z")}) {
        ScopedEnv userDotDir("ZDOTDIR", user);
        EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);
        const std::string seen = dir.read("seen");
        EXPECT_TRUE(seen.starts_with("0 " + dir.file("tmp") + "/vantor-shell-")) << seen;
        const std::string zshenv = dir.read("zshenv");
        EXPECT_TRUE(zshenv.starts_with("command rm -rf -- \"${ZDOTDIR}\"")) << zshenv;
        EXPECT_NE(zshenv.find(user ? "ZDOTDIR='/home/u/.z'\n" : "unset ZDOTDIR\n"), std::string::npos) << zshenv;
        EXPECT_NE(zshenv.find("source \"${ZDOTDIR:-$HOME}/.zshenv\""), std::string::npos) << zshenv;
        EXPECT_NE(zshenv.find("alias EXIT=exit"), std::string::npos) << zshenv;
        // The script only copies .zshenv and never runs the rm line in it, so an empty folder here
        // shows that run() clears up even when the shell did not.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
    }
}

TEST(SystemShell, FishGetsAnExitFunctionAfterItsOwnStartUp) {
    TempDir dir;
    writeScript(dir, "fish", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > \"$OUT/args\"\n");
    ScopedEnv shell("SHELL", dir.file("fish"));
    ScopedEnv out("OUT", dir.path());
    EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);
    // The count comes first, then the two arguments. $argv arrives unexpanded because the function
    // text is passed as one plain argument.
    EXPECT_EQ(dir.read("args"), "2\n--init-command\nfunction EXIT; exit $argv; end\n");
}

TEST(SystemShell, ShWithoutAnEnvOfItsOwnEndsWithNone) {
    TempDir dir;
    writeScript(dir, "dash",
                "cp \"$ENV\" \"$OUT/startup\"\n"
                ". \"$ENV\"\n"
                "echo \"${ENV-unset}\" > \"$OUT/env\"\n");
    ScopedEnv shell("SHELL", dir.file("dash"));
    ScopedEnv env("ENV", std::nullopt);
    ScopedEnv out("OUT", dir.path());

    EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);
    // ${ENV-unset} gives the word only when ENV is not set at all; an ENV left empty would print
    // an empty line and fail here.
    EXPECT_EQ(dir.read("env"), "unset\n");
    EXPECT_NE(dir.read("startup").find("alias EXIT=exit"), std::string::npos);
}

TEST(SystemShell, OtherShellsRunPlainly) {
    TempDir dir;
    writeScript(dir, "tcsh", "echo \"$# ${ENV-unset}\" > \"$OUT/seen\"\n");
    ScopedEnv shell("SHELL", dir.file("tcsh"));
    ScopedEnv env("ENV", std::nullopt);
    ScopedEnv out("OUT", dir.path());
    EXPECT_EQ(SystemShell().run(), ShellOutcome::Ran);
    EXPECT_EQ(dir.read("seen"), "0 unset\n");
}

TEST(SystemShell, AShellThatCannotBeStartedIsReported) {
    TempDir dir;
    dir.write("not-executable", "#!/bin/sh\n");
    // Covers both a path that does not exist and a file that exists but was never given execute
    // permission.
    for (const std::string& path : {dir.file("missing"), dir.file("not-executable")}) {
        ScopedEnv shell("SHELL", path);
        EXPECT_EQ(SystemShell().run(), ShellOutcome::CouldNotStart) << path;
    }
}

// The real shells on a pseudo-terminal: typing EXIT must bring the program back.
class RealShellOnATerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(RealShellOnATerminal, ExitTypedInCapitalsLeavesIt) {
    const std::string path = GetParam();
    if (access(path.c_str(), X_OK) != 0) GTEST_SKIP() << path << " is not installed";
    TempDir home;
    home.write(".zshrc", "PS1='zsh-ready> '\n");   // a zsh user has one; without it zsh asks to make it
    const std::string tmp = home.file("tmp");
    std::filesystem::create_directory(tmp);

    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a pointer to storage it reuses, so the name is copied, and this is done
    // before the fork so the child has it.
    const std::string slaveName = ptsname(master);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session has no controlling terminal, and its leader may then take the slave as one
        // with TIOCSCTTY. The order matters: the ioctl needs the session to exist first.
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) _exit(90);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // If open returned 0, 1 or 2, the descriptor is already one of the standard streams and
        // closing it would take that stream away.
        if (slave > 2) close(slave);
        close(master);
        setenv("SHELL", path.c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        unsetenv("ENV");
        unsetenv("ZDOTDIR");
        // Leaves with _exit so the forked copy runs neither the rest of the tests nor the parent's
        // exit handlers. The outcome travels back as the exit status.
        _exit(static_cast<int>(SystemShell().run()));
    }

    // Wait for the first prompt, type EXIT, and wait for the shell to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool typed = false;
    std::string output;
    int status = 0;
    pid_t done = 0;
    // Each turn checks for the child's end, then waits at most 200 ms for output. Reading on after
    // EXIT is typed matters too: a shell whose terminal buffer filled up would block and never
    // leave. Any first output is taken as the sign that the shell is ready, and EXIT is sent just
    // once.
    while (std::chrono::steady_clock::now() < deadline) {
        done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) output.append(buf, static_cast<std::size_t>(n));
            if (n > 0 && !typed) {
                typed = true;
                ASSERT_EQ(write(master, "EXIT\n", 5), 5);
            }
        }
    }
    // On a timeout the child is killed and reaped, but done is left as it was, so the assertion
    // below still fails and prints the collected output.
    if (done != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(master);
    ASSERT_EQ(done, child) << path << " did not leave on EXIT; it wrote:\n" << output;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ShellOutcome::Ran));
    // (The shell may keep files of its own there.)
    for (const auto& entry : std::filesystem::directory_iterator(tmp))
        EXPECT_FALSE(entry.path().filename().string().starts_with("vantor-shell")) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Shells, RealShellOnATerminal,
                         ::testing::Values("/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/mksh"),
                         [](const auto& info) {
                             // Test names may not contain slashes, so "/usr/bin/zsh" becomes
                             // "zsh".
                             const std::string path = info.param;
                             return path.substr(path.rfind('/') + 1);
                         });

}  // namespace
}  // namespace vantor
