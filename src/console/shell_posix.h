// The system's own command interpreter.
#pragma once

#include <optional>
#include <string>

#include "console/shell.h"

namespace vantor {

// Why the last run could not start the shell: the path it tried and the
// system's error number, for the report on standard error.
struct ShellStartFailure {
    std::string path;
    bool fromEnvironment = false;   // the path came from $SHELL
    int error = 0;
};

// $SHELL, else /bin/sh, in the current directory.
class SystemShell final : public Shell {
public:
    ShellOutcome run() override;
    // Set when the last run gave OutOfMemory or CouldNotStart.
    const std::optional<ShellStartFailure>& startFailure() const { return startFailure_; }

private:
    std::optional<ShellStartFailure> startFailure_;
};

}  // namespace vantor
