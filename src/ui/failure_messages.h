// How each screen answers a failure of the data file or the printer: with a
// pop-up, after which the menu comes back, or not at all, and the failure
// ends the program.
#pragma once

#include <optional>
#include <string_view>

#include "common/failure.h"

namespace vantor {

// The screens that catch the failures of what they do.
enum class FailingScreen { AddEntries, SearchRecords, LoadDatabase, Totals, PrintListing };

// The pop-up text with which `screen` answers a failure of `kind`; nothing
// when the failure ends the program.
std::optional<std::string_view> failurePopupText(FailingScreen screen, FailureKind kind);

}  // namespace vantor
