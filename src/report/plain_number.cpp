#include "report/plain_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

Rounded roundToSeven(float magnitude) {
    // Every float is exactly a double, and glibc prints a double's exact
    // decimal expansion when asked for enough digits: the smallest subnormal
    // float needs about 105 significant digits, so 120 never rounds.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.120e", static_cast<double>(magnitude));
    std::string mantissa;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.') mantissa += *p;
    }
    int exponent = std::atoi(p + 1);

    Rounded result{mantissa.substr(0, significantDigits), exponent};
    // Half away from zero: a dropped part of one half or more rounds up,
    // whatever follows it.
    if (mantissa[significantDigits] >= '5') {
        int i = significantDigits - 1;
        while (i >= 0 && result.digits[i] == '9') result.digits[i--] = '0';
        if (i >= 0) {
            ++result.digits[i];
        } else {
            result.digits = "1" + std::string(significantDigits - 1, '0');
            ++result.exponent;
        }
    }
    return result;
}

}  // namespace

std::string plainNumber(float value) {
    if (!std::isfinite(value)) throw Failure(FailureKind::Overflow, "plainNumber");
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
