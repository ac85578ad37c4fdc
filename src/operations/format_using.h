// Numbers through the pictures "##########,", "#############,.##",
// "$$#############,.##" and "##########,.##".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cardfile/money.h"

namespace vantor {

// A number too wide for the picture comes back longer, led by "%", so the width can vary.
std::string formatUsing(std::string_view picture, std::int64_t integer);
std::string formatUsing(std::string_view picture, Money amount);

}  // namespace vantor
