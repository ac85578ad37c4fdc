// The plain number form of a float, made as it was first made: from the
// float's exact decimal expansion, rounded half away from zero to seven
// significant digits. Slow; the reference the fast form is held to.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantor::testing {

// Spells out a float's exact decimal digits, rounds them as text to seven significant digits, and
// lays them out in fixed or exponent form. A sign position leads and a blank ends each result;
// negative zero gets a blank sign. Since rounding works on the exact digits, a tie is a true tie.
inline std::string plainNumberExactly(float value) {
    constexpr int significantDigits = 7;
    std::string text = std::signbit(value) && value != 0 ? "-" : " ";
    if (value == 0) return text + "0 ";
    char buffer[160];
    // No float needs more than 112 significant digits, so 120 decimals print the value exactly.
    std::snprintf(buffer, sizeof buffer, "%.120e", static_cast<double>(std::fabs(value)));
    std::string mantissa;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.') mantissa += *p;
    }
    int exponent = std::atoi(p + 1);
    std::string digits = mantissa.substr(0, significantDigits);
    // The eighth digit alone decides, as a 5 rounds away from zero whatever follows it.
    if (mantissa[significantDigits] >= '5') {
        int i = significantDigits - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
        if (i >= 0) {
            ++digits[static_cast<std::size_t>(i)];
        } else {
            // All nines carry out: 9999999 becomes 1000000, one exponent higher.
            digits = "1" + std::string(significantDigits - 1, '0');
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int count = static_cast<int>(digits.size());
    const int lastPlace = exponent - (count - 1);
    // Trailing zeros are already gone, so 0.0000001 (last place -7) stays fixed, while 0.01234567
    // (last place -8) becomes 1.234567E-02.
    if (exponent < significantDigits && lastPlace >= -significantDigits) {
        if (exponent >= 0) {
            const int before = exponent + 1;
            if (count <= before) {
                text += digits + std::string(static_cast<std::size_t>(before - count), '0');
            } else {
                text += digits.substr(0, static_cast<std::size_t>(before)) + "." +
                        digits.substr(static_cast<std::size_t>(before));
            }
        } else {
            // No zero precedes the point: 0.05 has exponent -2, giving one zero and ".05".
            text += "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        text += digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += e;
    }
    return text + ' ';
}

}  // namespace vantor::testing
