// The number conversions of typed and stored text.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantor {

// The number at the start of the text (0 when there is none): blanks ignored,
// "&H" hexadecimal and "&"/"&O" octal forms, E or D exponents, 19 significant
// digits, the nearest double; "Overflow" beyond the range of a double.
double parseNumber(std::string_view text);

// Round to the nearest integer, ties to even; "Overflow" outside -32768..32767.
std::int16_t toInt16(double value);

}  // namespace vantor
