#include "console/shell_launch.h"

#include <optional>
#include <string_view>

namespace vantor {

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text in single quotes for the shell, so any bytes in it stay literal.
std::string singleQuoted(const std::string& text) {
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

std::optional<std::string> valueOf(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void setValue(std::vector<std::string>& environment, const std::string& name, const std::string& value) {
    std::erase_if(environment, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
    environment.push_back(name + "=" + value);
}

bool isKornLike(const std::string& name) {
    return name == "sh" || name == "dash" || name == "ksh" || name == "mksh" || name == "lksh" || name == "ksh93";
}

// The Korn-like shells read the file $ENV names; the user's own ENV is put
// back and read from ours.
std::string kornStartup(const std::optional<std::string>& userEnv) {
    std::string script;
    if (userEnv) {
        const std::string quoted = singleQuoted(*userEnv);
        script += "ENV=" + quoted + "; export ENV\n";
        if (!userEnv->empty()) script += "if [ -r " + quoted + " ]; then . " + quoted + "; fi\n";
    } else {
        script += "unset ENV\n";
    }
    return script + "alias EXIT=exit\n";
}

// zsh reads its start-up files from $ZDOTDIR. Ours removes its folder as soon
// as zsh reads it, puts the user's ZDOTDIR back (so zsh goes on with the
// user's own .zshrc and the rest), and reads the user's .zshenv.
std::string zshStartup(const std::optional<std::string>& userDotDir) {
    std::string script = "command rm -rf -- \"${ZDOTDIR}\" 2>/dev/null\n";
    script += userDotDir ? "ZDOTDIR=" + singleQuoted(*userDotDir) + "\n" : "unset ZDOTDIR\n";
    script += "if [[ -f \"${ZDOTDIR:-$HOME}/.zshenv\" ]]; then source \"${ZDOTDIR:-$HOME}/.zshenv\"; fi\n";
    return script + "alias EXIT=exit\n";
}

}  // namespace

ShellLaunch launchFor(const std::string& shellPath, const std::vector<std::string>& environment) {
    ShellLaunch launch;
    launch.argv = {shellPath};
    launch.environment = environment;
    const std::string name = baseName(shellPath);
    if (name == "bash") {
        launch.startup = ShellLaunch::Startup::File;
        launch.startupText = "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\nalias EXIT=exit\n";
        launch.startupOption = "--rcfile";
    } else if (isKornLike(name)) {
        launch.startup = ShellLaunch::Startup::File;
        launch.startupText = kornStartup(valueOf(environment, "ENV"));
        launch.startupVariable = "ENV";
    } else if (name == "zsh") {
        launch.startup = ShellLaunch::Startup::Folder;
        launch.startupText = zshStartup(valueOf(environment, "ZDOTDIR"));
        launch.startupVariable = "ZDOTDIR";
    } else if (name == "fish") {
        // fish reads the user's files itself; the command runs after them.
        launch.argv.push_back("--init-command");
        launch.argv.push_back("function EXIT; exit $argv; end");
    }
    return launch;
}

void placeStartup(ShellLaunch& launch, const std::string& path) {
    if (!launch.startupOption.empty()) {
        launch.argv.push_back(launch.startupOption);
        launch.argv.push_back(path);
    } else if (!launch.startupVariable.empty()) {
        setValue(launch.environment, launch.startupVariable, path);
    }
}

}  // namespace vantor
