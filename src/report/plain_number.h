#pragma once
#include <string>

#include "common/text.h"   // the whole-number form
namespace vantor {
// The plain number form (plainNumber, common/text.h) of a single-precision
// amount: a sign position, the amount in at most seven significant digits,
// one trailing blank. Its own name, since a float would otherwise meet the
// whole-number form by conversion wherever this header is not included.
std::string plainAmount(float value);
}  // namespace vantor
