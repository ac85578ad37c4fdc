// How each shell is started so that EXIT leaves it as exit does while the
// user's own start-up files still run: its arguments, its environment and
// the start-up text it is to read first. Pure: the making of the start-up
// file and the process work are SystemShell's (shell_posix.cpp).
#pragma once

#include <string>
#include <vector>

namespace vantor {

struct ShellLaunch {
    // Where the start-up text goes. File: a file with no name, which the
    // shell opens again as /dev/fd/N. Folder: a folder holding only a
    // .zshenv with the text.
    enum class Startup { None, File, Folder };

    std::vector<std::string> argv;          // argv[0] is the shell's path
    std::vector<std::string> environment;   // NAME=value
    Startup startup = Startup::None;
    std::string startupText;
    // How the shell learns where the start-up file or folder is: the path
    // follows this option on its command line, or is this variable's value.
    std::string startupOption;
    std::string startupVariable;
};

// The recipe for the shell at `shellPath` (known by its last part: bash; sh,
// dash and the Korn shells; zsh; fish; any other is started as it is), in
// `environment`, the NAME=value strings the program runs in.
ShellLaunch launchFor(const std::string& shellPath, const std::vector<std::string>& environment);

// The launch once its start-up file or folder is at `path`: the option and
// the path appended to argv, or the variable set to it. Without a start-up
// file the shell starts as the recipe says, only without EXIT.
void placeStartup(ShellLaunch& launch, const std::string& path);

}  // namespace vantor
