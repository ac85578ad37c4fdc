// parseNumber and toInt16 on arbitrary text.
//
// Checked: the only failure is "Overflow"; a result is finite; plain decimal
// text of at most 19 significant digits gives exactly the double the C library
// reads from it (and "Overflow" exactly when that is infinite); "&H" text of up
// to eight digits gives its 16- or 32-bit two's-complement value; toInt16
// rounds to within a half and fails only outside the 16-bit range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/number_conversions.h"
#include "common/failure.h"

using namespace vantor;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is [+-]digits[.digits][E[+-]digits] with a digit somewhere
// in the mantissa and at most 19 significant mantissa digits.
bool plainWithFewDigits(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    int significant = 0, digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (isDigit(t[i])) {
            ++digits;
            if (significant > 0 || t[i] != '0') ++significant;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || significant > 19) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t first = i;
        while (i < t.size() && isDigit(t[i])) ++i;
        if (i == first || i - first > 6) return false;   // keep the C library's exponent parsing out of play
    }
    return i == t.size();
}

std::optional<double> hexValue(std::string_view t) {
    if (t.size() < 3 || t.size() > 10 || t[0] != '&' || (t[1] != 'H' && t[1] != 'h')) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 2; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (isDigit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (v <= 0xFFFF) return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return static_cast<std::int32_t>(v);
}

std::optional<double> parsed(std::string_view text) {
    try {
        const double value = parseNumber(text);
        check(std::isfinite(value));
        return value;
    } catch (const Failure& f) {
        check(f.kind() == FailureKind::Overflow);
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<double> value = parsed(text);

    if (plainWithFewDigits(text)) {
        const double expected = std::strtod(text.c_str(), nullptr);
        if (std::isinf(expected)) check(!value);
        else check(value && *value == expected);
    }
    if (auto hex = hexValue(text)) check(value && *value == *hex);

    if (value) {
        try {
            const std::int16_t n = toInt16(*value);
            check(std::fabs(*value - n) <= 0.5);
            if (std::fabs(*value - n) == 0.5) check(n % 2 == 0);
        } catch (const Failure& f) {
            check(f.kind() == FailureKind::Overflow);
            check(*value >= 32767.5 || *value < -32768.5);
        }
    }
    return 0;
}
