#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace vantor {

// The file-name rules: "Bad file name or number" for an empty name, "Bad file
// name" for a name the rules refuse; nothing for any other name.
std::optional<FailureKind> fileNameRefusal(std::string_view name);

// The file-name rules, a refusal thrown.
void checkFileName(std::string_view name);

// Whether the name starts with a drive ("A:"): the rules accept one, but
// there are no drives here to open it on.
constexpr bool namesDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

// What a name typed for the data file makes current, as the chooser takes it;
// the command line takes a name the same way.
struct ChosenName {
    // The typed name in capitals (a to z only) without the blanks around it;
    // empty for an empty answer, for a name `dropped`, and for one of blanks
    // only, where the chooser makes the default data file current (an empty
    // name cannot stay current: every later screen would end the program on
    // it).
    std::string current;
    // The chooser's message for a name that its length or its dots drop before
    // the file-name rules see it, counting the blanks around it as typed
    // between quotes; empty when the name passed.
    std::string_view dropped;
    // What the name meets under the file-name rules: "Bad file name" (the
    // chooser leaves the refused name current), "Bad file name or number" for
    // blanks only, "Device unavailable" for a drive in front.
    std::optional<FailureKind> refused;
};

// `typed` is the answer as the line editor gives it back.
ChosenName chooseFileName(std::string_view typed);

}  // namespace vantor
