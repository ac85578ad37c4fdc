#pragma once
#include "ui/program.h"
namespace vantor {
// Start-up, the main loop and the exit box; returns the exit status.
int runProgram(Program& program);
// The report of a failure no screen handled; waits for a key.
void showFatalFailure(Program& program, const class Failure& failure);
}  // namespace vantor
