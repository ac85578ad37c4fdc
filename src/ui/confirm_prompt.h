// The one pop-up of the program: a red box on a copy of the screen, one key.
#pragma once

#include <string_view>

#include "ui/program.h"

namespace vantor {

// Sounds the two tones, shows `text` and "(Press A Key)", waits for one key and
// leaves it upper-cased in program.answer; afterwards page 0 is shown with rows
// 5..23 blank white on black, the viewport rows 5..23, the cursor at 5,1.
void ConfirmPrompt(Program& program, std::string_view text);

// ConfirmPrompt for a failure: the keys typed before it appeared are dropped
// first, so that only a key pressed for it dismisses it.
void FailurePrompt(Program& program, std::string_view text);

}  // namespace vantor
