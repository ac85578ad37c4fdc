// The number conversions of typed and stored text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/failure.h"

namespace vantor {

// The number at the start of the text (0 when there is none): blanks ignored,
// "&H" hexadecimal and "&"/"&O" octal forms, E or D exponents, 19 significant
// digits, the nearest double; "Overflow" beyond the range of a double.
double parseNumber(std::string_view text);

// Round to the nearest integer, ties to even; "Overflow" outside -32768..32767.
std::int16_t toInt16(double value);

// What `convert` gives, or nothing when it raises "Overflow": a typed number
// out of range is asked again, not an error. Any other failure passes on.
template <typename Convert>
auto unlessOverflow(Convert convert) -> std::optional<decltype(convert())> {
    try {
        return convert();
    } catch (const Failure& failure) {
        if (failure.kind() != FailureKind::Overflow) throw;
        return std::nullopt;
    }
}

}  // namespace vantor
