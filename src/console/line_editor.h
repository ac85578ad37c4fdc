// The line editor behind Console::inputLine (declared with the console, whose
// state it edits in place) and the rules that take the answer from the line
// the user typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The answer in a typed line: leading blanks and tabs skipped; a quoted answer
// up to its closing quote (or the end), after which only blanks and tabs may
// follow; otherwise the text up to the end with trailing blanks dropped, and no
// comma. Nothing when the line has to be typed again ("Redo from start").
std::optional<std::string> takeAnswer(std::string_view line);

}  // namespace vantor
