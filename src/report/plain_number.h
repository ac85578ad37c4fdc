#pragma once
#include <string>

#include "common/text.h"   // the whole-number form
namespace vantor {
// A number without a picture: a sign position, the number, one trailing blank;
// a single-precision amount in at most seven significant digits.
std::string plainNumber(float value);
}  // namespace vantor
