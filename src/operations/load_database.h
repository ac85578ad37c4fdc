#pragma once
#include "ui/program.h"
namespace vantor {
// Menu choice 4: list the directory, ask for a data file, make it current.
void LoadDatabase(Program& program);
}  // namespace vantor
