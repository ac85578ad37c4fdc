// The system's own command interpreter.
#pragma once

#include "console/shell.h"

namespace vantor {

// $SHELL, else /bin/sh, in the current directory.
class SystemShell final : public Shell {
public:
    ShellOutcome run() override;
};

}  // namespace vantor
