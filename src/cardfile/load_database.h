#pragma once
#include "app/program.h"
namespace vantor {
// Menu choice 4: list the directory, ask for a data file, make it current.
void LoadDatabase(Program& program);
// The listing of the current directory, written at the cursor.
void listDirectory(Program& program);
}  // namespace vantor
