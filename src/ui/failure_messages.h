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

// The kinds a data file the user named can meet when it is opened, before
// anything is written: a folder of that name, a file that may not be read, a
// folder or a drive that is not there, several files that differ only in
// case. Every screen that opens a data file answers them, and returns to the
// menu.
std::optional<std::string_view> nameFailurePopupText(FailureKind kind);

// The kinds a write to a data file can meet, beyond those of its name: the
// disk, the lock another program keeps, what a rewrite may not change. The
// file layer leaves the file as it was (or, after the rename, as it is now),
// so the screen reports it and the menu comes back.
std::optional<std::string_view> writeFailurePopupText(FailureKind kind);

}  // namespace vantor
