// The built program run as a script runs it: no terminal, its standard output
// and standard error caught whole.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace vantor::testing {

struct Ran {
    int status = -1;
    std::string out, err;
};

// In `dir`, with `arguments` as a shell reads them, `environment` (NAME=value
// ...) before it, and standard input from `input` (a file in the folder) or
// /dev/null.
inline Ran runWithoutTerminal(const TempDir& dir, const std::string& arguments, const std::string& environment = "",
                              const std::string& input = "") {
    const std::string command = std::string("cd '") + dir.path() + "' && " + environment + " '" + VANTOR_BINARY +
                                "' " + arguments + " <" + (input.empty() ? "/dev/null" : input) +
                                " >out.txt 2>err.txt";
    Ran ran;
    const int raw = std::system(command.c_str());
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ran.out = dir.read("out.txt");
    ran.err = dir.read("err.txt");
    return ran;
}

}  // namespace vantor::testing
