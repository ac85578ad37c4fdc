#pragma once
#include <string>
#include <string_view>

#include "app/program.h"
namespace vantor {
// Menu choice 4: list the directory, ask for a data file, make it current.
void LoadDatabase(Program& program);
// The listing of the current directory, written at the cursor.
void listDirectory(Program& program);

// The message that refuses a typed file name before it reaches the file-name
// rules, or "" when the name passes; looks at the text exactly as typed.
std::string typedNameProblem(std::string_view typed);

// One 18-character cell of the directory listing, for a name in code page 437:
// the name before its first dot in 8 columns, the dot and the rest in 4, then
// "<DIR> " or 6 blanks. A part too long for its columns is cut and its last kept
// character becomes '~', so the grid stays aligned; control codes that would act
// on the screen show as '?'.
std::string directoryCell(std::string_view name, bool isDirectory);
}  // namespace vantor
