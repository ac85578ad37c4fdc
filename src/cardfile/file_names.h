#pragma once

#include <string_view>

namespace vantor {

// The file-name rules: "Bad file name or number" for an empty name, "Bad file
// name" for a name the rules refuse; any other name passes unchanged.
void checkFileName(std::string_view name);

// Whether the name starts with a drive ("A:"): the rules accept one, but
// there are no drives here to open it on.
constexpr bool namesDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

}  // namespace vantor
