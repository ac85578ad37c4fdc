// The seam to the operating system's command interpreter.
#pragma once

namespace vantor {

enum class ShellOutcome { Ran, OutOfMemory, CouldNotStart };

class Shell {
public:
    virtual ~Shell() = default;
    // Run the interactive shell with no command and wait until the user leaves it.
    // The terminal is already in its normal mode when this is called.
    virtual ShellOutcome run() = 0;
};

}  // namespace vantor
