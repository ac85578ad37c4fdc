#pragma once

#include <string_view>

namespace vantor {

// The file-name rules: "Bad file name or number" for an empty name, "Bad file
// name" for a name the rules refuse; any other name passes unchanged.
void checkFileName(std::string_view name);

}  // namespace vantor
