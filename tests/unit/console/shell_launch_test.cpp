#include "console/shell_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

using Strings = std::vector<std::string>;
using Startup = ShellLaunch::Startup;

// One shell's recipe, and what it gives once its start-up file is at
// /dev/fd/9 (or, for zsh, its folder at /tmp/vantor-shell-1).
struct LaunchCase {
    const char* shell;
    Strings environment;
    Startup startup;
    Strings textHolds;   // lines the start-up text must hold
    Strings argvPlaced;
    Strings environmentPlaced;
};

std::string placedAt(const LaunchCase& c) {
    return c.startup == Startup::Folder ? "/tmp/vantor-shell-1" : "/dev/fd/9";
}

class LaunchFor : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchFor, GivesTheShellsArgumentsEnvironmentAndStartUpText) {
    const LaunchCase& c = GetParam();
    ShellLaunch launch = launchFor(c.shell, c.environment);
    EXPECT_EQ(launch.startup, c.startup);
    for (const std::string& line : c.textHolds)
        EXPECT_NE(launch.startupText.find(line), std::string::npos) << line << "\nin\n" << launch.startupText;
    placeStartup(launch, placedAt(c));
    EXPECT_EQ(launch.argv, c.argvPlaced);
    EXPECT_EQ(launch.environment, c.environmentPlaced);
}

INSTANTIATE_TEST_SUITE_P(
    EachShell, LaunchFor,
    ::testing::Values(
        LaunchCase{"/bin/bash", {"HOME=/h"}, Startup::File,
                   {"if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n", "alias EXIT=exit\n"},
                   {"/bin/bash", "--rcfile", "/dev/fd/9"}, {"HOME=/h"}},
        // The user's ENV is put back and read; ours takes its place.
        LaunchCase{"/usr/bin/mksh", {"ENV=/h/it's.rc", "TERM=xterm"}, Startup::File,
                   {"ENV='/h/it'\\''s.rc'; export ENV\n",
                    "if [ -r '/h/it'\\''s.rc' ]; then . '/h/it'\\''s.rc'; fi\n", "alias EXIT=exit\n"},
                   {"/usr/bin/mksh"}, {"TERM=xterm", "ENV=/dev/fd/9"}},
        LaunchCase{"/bin/dash", {"TERM=xterm"}, Startup::File, {"unset ENV\n", "alias EXIT=exit\n"},
                   {"/bin/dash"}, {"TERM=xterm", "ENV=/dev/fd/9"}},
        // An empty ENV is kept empty and nothing is read from it.
        LaunchCase{"sh", {"ENV="}, Startup::File, {"ENV=''; export ENV\n"}, {"sh"}, {"ENV=/dev/fd/9"}},
        LaunchCase{"/bin/zsh", {"ZDOTDIR=/h/z"}, Startup::Folder,
                   {"command rm -rf -- \"${ZDOTDIR}\" 2>/dev/null\n", "ZDOTDIR='/h/z'\n",
                    "source \"${ZDOTDIR:-$HOME}/.zshenv\"", "alias EXIT=exit\n"},
                   {"/bin/zsh"}, {"ZDOTDIR=/tmp/vantor-shell-1"}},
        LaunchCase{"/bin/zsh", {}, Startup::Folder, {"unset ZDOTDIR\n"}, {"/bin/zsh"},
                   {"ZDOTDIR=/tmp/vantor-shell-1"}},
        // fish reads the user's files itself and needs no file of ours.
        LaunchCase{"/usr/bin/fish", {"HOME=/h"}, Startup::None, {},
                   {"/usr/bin/fish", "--init-command", "function EXIT; exit $argv; end"}, {"HOME=/h"}},
        LaunchCase{"/bin/tcsh", {"HOME=/h"}, Startup::None, {}, {"/bin/tcsh"}, {"HOME=/h"}}));

// A variable whose name only begins like ENV is not the user's ENV.
TEST(LaunchForKornShells, ReadsOnlyTheVariableNamedEnv) {
    const ShellLaunch launch = launchFor("/bin/ksh", {"ENVIRONMENT=x", "ENV_X=y"});
    EXPECT_NE(launch.startupText.find("unset ENV\n"), std::string::npos);
}

}  // namespace
}  // namespace vantor
