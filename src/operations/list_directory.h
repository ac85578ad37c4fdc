// The listing of a folder for the file chooser, behind one declaration so the
// screen does not depend on how the system lists folders.
#pragma once

#include <string>
#include <string_view>

#include "ui/program.h"

namespace vantor {
// The listing of the current directory, written at the cursor.
void listDirectory(Program& program);
// One 18-character cell of the directory listing, for a name in code page 437:
// the name before its first dot in 8 columns, the dot and the rest in 4, then
// "<DIR> " or 6 blanks. A part too long for its columns is cut and its last kept
// character becomes '~', so the grid stays aligned; control codes that would act
// on the screen show as '?'.
std::string directoryCell(std::string_view name, bool isDirectory);
}  // namespace vantor
