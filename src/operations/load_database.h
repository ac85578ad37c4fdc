#pragma once
#include <string>
#include <string_view>

#include "ui/program.h"
namespace vantor {
// Menu choice 4: list the directory, ask for a data file, make it current.
void LoadDatabase(Program& program);
// The message that refuses a typed file name before it reaches the file-name
// rules, or "" when the name passes; looks at the text exactly as typed.
std::string typedNameProblem(std::string_view typed);
}  // namespace vantor
