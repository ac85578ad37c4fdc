// The line editor, which works on the console through its public face, and
// the rules that take the answer from the line the user typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

class Console;

// Shows the prompt and edits a typed line at the cursor until Enter, then
// gives its answer; a line with none is answered "Redo from start" and typed
// again. Ctrl+C writes "*Break*" and throws ProgramExit{0}; Ctrl+L, which the
// terminal has answered by drawing the whole screen again, rings the bell.
// With `stayOnLine` the cursor stays at the end of the line, else it goes to
// the start of the next.
std::string inputLine(Console& con, std::string_view prompt, bool stayOnLine);

// The answer in a typed line: leading blanks and tabs skipped; a quoted answer
// up to its closing quote (or the end), after which only blanks and tabs may
// follow; otherwise the text up to the end with trailing blanks dropped, and no
// comma. Nothing when the line has to be typed again ("Redo from start").
std::optional<std::string> takeAnswer(std::string_view line);

}  // namespace vantor
