#include "report/plain_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace vantor {

namespace {

constexpr int significantDigits = 7;

// The value's seven significant digits, rounded half away from zero on the
// value's exact binary value, and the power of ten of the first of them.
struct Rounded {
    std::string digits;  // exactly seven, the first not zero
    int exponent = 0;
};

// Half away from zero: a dropped part of one half or more rounds up,
// whatever follows it.
void roundUp(Rounded& r) {
    int i = significantDigits - 1;
    while (i >= 0 && r.digits[static_cast<std::size_t>(i)] == '9') r.digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
        ++r.digits[static_cast<std::size_t>(i)];
    } else {
        r.digits = "1" + std::string(significantDigits - 1, '0');
        ++r.exponent;
    }
}

// pow(10, n), looked up for every n a float's digits can need: asked for
// every value listed.
double powerOfTen(int n) {
    constexpr int least = -64, most = 48;
    static const std::array<double, most - least + 1> powers = [] {
        std::array<double, most - least + 1> all{};
        for (int k = least; k <= most; ++k) all[static_cast<std::size_t>(k - least)] = std::pow(10.0, k);
        return all;
    }();
    if (n < least || n > most) return std::pow(10.0, n);
    return powers[static_cast<std::size_t>(n - least)];
}

// Shortest digits of seven or fewer stand for the float's exact value only
// up to half its last bit. Where half a bit can reach half a unit of the
// seventh digit (the top of a few decades, where a float holds less than
// seven digits), they cannot tell which side of it the exact value is on.
bool halfABitReachesTheSeventhDigit(float magnitude, int exponent) {
    const int binade = std::max(std::ilogb(magnitude), -126);
    return std::ldexp(1.0, binade - 24) >= 0.5 * powerOfTen(exponent - (significantDigits - 1));
}

// Through the float's exact decimal expansion: glibc prints a double's exact
// digits when asked for enough of them, and every float is exactly a double
// (the smallest subnormal float needs about 105 significant digits, so 120
// never rounds). Slow, and so only for the few values the shortest digits
// cannot decide.
Rounded roundExactly(float magnitude) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.120e", static_cast<double>(magnitude));
    std::string mantissa;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.') mantissa += *p;
    }
    Rounded result{mantissa.substr(0, significantDigits), std::atoi(p + 1)};
    if (mantissa[significantDigits] >= '5') roundUp(result);
    return result;
}

Rounded roundToSeven(float magnitude) {
    // The shortest digits that read back as this float (at most nine), and of
    // those the nearest to it. Eight or nine of them lie nearer to the exact
    // value than to any other number of as many digits, so the exact value
    // rounds as they do, unless what they drop is exactly one half ("5",
    // "50"), which the exact value may lie on either side of.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string digits;
    const char* p = buffer;
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits += *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), written.ptr, exponent);
    if (digits.size() <= static_cast<std::size_t>(significantDigits)) {
        // A power of ten may stand for a float just below it, a decade lower.
        const int decade = digits == "1" ? exponent - 1 : exponent;
        if (halfABitReachesTheSeventhDigit(magnitude, decade)) return roundExactly(magnitude);
        digits.resize(significantDigits, '0');
        return Rounded{digits, exponent};
    }
    const std::string_view dropped = std::string_view(digits).substr(significantDigits);
    if (dropped == "5" || dropped == "50") return roundExactly(magnitude);
    Rounded result{digits.substr(0, significantDigits), exponent};
    if (dropped[0] >= '5') roundUp(result);
    return result;
}

}  // namespace

std::string plainAmount(float value) {
    if (!std::isfinite(value)) throw Failure(FailureKind::Overflow, "plainAmount");
    std::string text = std::signbit(value) && value != 0 ? "-" : " ";
    if (value == 0) return text + "0 ";

    Rounded r = roundToSeven(std::fabs(value));
    std::string digits = r.digits;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int count = static_cast<int>(digits.size());
    const int lastPlace = r.exponent - (count - 1);   // power of ten of the last digit

    if (r.exponent < significantDigits && lastPlace >= -significantDigits) {
        if (r.exponent >= 0) {
            // Digits before the point, padded with zeros when the value is whole
            // but ends in zeros (such as 1000000).
            const int before = r.exponent + 1;
            if (count <= before) {
                text += digits + std::string(before - count, '0');
            } else {
                text += digits.substr(0, before) + "." + digits.substr(before);
            }
        } else {
            // Below one: no zero before the point.
            text += "." + std::string(-r.exponent - 1, '0') + digits;
        }
    } else {
        text += digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "E%c%02d", r.exponent < 0 ? '-' : '+',
                      std::abs(r.exponent));
        text += exponent;
    }
    text += ' ';
    return text;
}

}  // namespace vantor
