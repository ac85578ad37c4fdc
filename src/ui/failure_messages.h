// The pop-up texts with which a screen reports a data file it cannot use.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/failure.h"

namespace vantor {

// The pop-up text for `kind` when it is one of the kinds the screen answers
// itself (`answered`); nothing otherwise, and the failure then ends the
// program. Each screen names its own kinds: they differ with what the screen
// reads and with what a failure of that kind means there.
std::optional<std::string_view> failurePopupText(FailureKind kind,
                                                 std::initializer_list<FailureKind> answered);

}  // namespace vantor
