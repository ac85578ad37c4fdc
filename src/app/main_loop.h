#pragma once
#include <string>

#include "cardfile/card_file.h"
#include "ui/program.h"
namespace vantor {
// Start-up, the main loop and the exit box; returns the exit status.
// `startFile` is the data file made current and created when missing.
int runProgram(Program& program, const std::string& startFile = std::string(defaultDataFile));
// The report of a failure no screen handled; waits for a key.
void showFatalFailure(Program& program, const class Failure& failure);
}  // namespace vantor
