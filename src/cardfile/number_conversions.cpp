#include "cardfile/number_conversions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/failure.h"
#include "common/text.h"

namespace vantor {

namespace {

constexpr int significantDigits = 19;

[[noreturn]] void overflow() { throw Failure(FailureKind::Overflow, "parseNumber"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Ignored anywhere inside decimal text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int digitValue(char c) {
    c = upperCase(c);
    if (isDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// "&H..." and "&"/"&O..." forms; `text` starts after the ampersand. Up to FFFF
// the value is a 16-bit two's-complement integer, up to FFFFFFFF a 32-bit one;
// anything larger does not fit any integer type the form stands for.
double parseRadix(std::string_view text) {
    std::size_t i = 0;
    int radix = 8;
    if (i < text.size() && upperCase(text[i]) == 'H') {
        radix = 16;
        ++i;
    } else if (i < text.size() && upperCase(text[i]) == 'O') {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d >= radix) break;
        value = value * std::uint64_t(radix) + std::uint64_t(d);
        if (value > 0xFFFFFFFFu) overflow();
    }
    if (value <= 0xFFFF) return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// "123.45", "-0.5", ".25", "7.": digits with one point among them, an
// optional sign before, nothing else; none for anything else.
std::optional<double> plainDecimal(std::string_view text) {
    constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::int64_t digits = 0;
    int count = 0, afterPoint = -1;
    for (const char c : text) {
        if (c == '.' && afterPoint < 0) {
            afterPoint = 0;
            continue;
        }
        if (!isDigit(c)) return std::nullopt;
        digits = digits * 10 + (c - '0');
        ++count;
        if (afterPoint >= 0) ++afterPoint;
    }
    if (count == 0 || count > 15) return std::nullopt;
    if (digits == 0) return 0.0;   // "-0.0" reads as zero, as below
    const double magnitude = static_cast<double>(digits) / tens[std::max(afterPoint, 0)];
    return negative ? -magnitude : magnitude;
}

}  // namespace

double parseNumber(std::string_view text) {
    // Plain whole numbers, the form nearly every year and card number has,
    // are exact in a double up to 15 digits: no need for the general road.
    if (!text.empty()) {
        const bool sign = text[0] == '-' || text[0] == '+';
        const std::size_t digits = text.size() - (sign ? 1 : 0);
        if (digits >= 1 && digits <= 15) {
            std::int64_t value = 0;
            std::size_t k = sign ? 1 : 0;
            for (; k < text.size() && isDigit(text[k]); ++k) value = value * 10 + (text[k] - '0');
            if (k == text.size()) {
                if (value == 0) return 0.0;   // "-0" reads as zero, as below
                return text[0] == '-' ? -static_cast<double>(value) : static_cast<double>(value);
            }
        }
    }

    // Plain decimals of up to 15 digits, the form of nearly every value:
    // digits over a power of ten of at most 22, both exact in a double, so
    // that the one division rounds as strtod rounds the whole text.
    if (const std::optional<double> decimal = plainDecimal(text)) return *decimal;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i < text.size() && text[i] == '&') return parseRadix(text.substr(i + 1));

    auto skipSpace = [&] {
        while (i < text.size() && isSpace(text[i])) ++i;
    };

    skipSpace();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // The value is 0.<kept digits> * 10^pointExponent (leading zeros never kept).
    std::string kept;
    std::int64_t pointExponent = 0;
    bool anyDigit = false, seenPoint = false;
    constexpr std::int64_t clamp = 1'000'000'000;   // far beyond any double, far inside int64
    for (;;) {
        skipSpace();
        if (i >= text.size()) break;
        const char c = text[i];
        if (isDigit(c)) {
            anyDigit = true;
            if (kept.empty() && c == '0') {
                if (seenPoint && pointExponent > -clamp) --pointExponent;
            } else {
                if (kept.size() < significantDigits) kept.push_back(c);
                if (!seenPoint && pointExponent < clamp) ++pointExponent;
            }
            ++i;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            ++i;
        } else {
            break;
        }
    }
    if (!anyDigit) return 0.0;

    // The exponent: E or D, an optional sign, digits. A mark that has no digits
    // after it is not part of the number, and reads as if absent.
    std::int64_t exponent = 0;
    if (i < text.size() && (upperCase(text[i]) == 'E' || upperCase(text[i]) == 'D')) {
        ++i;
        skipSpace();
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        for (;;) {
            skipSpace();
            if (i >= text.size() || !isDigit(text[i])) break;
            if (exponent < clamp) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    // What follows (a type mark such as ! # % & @, or anything else) ends the number.

    if (kept.empty()) return 0.0;
    const std::int64_t scale = pointExponent + exponent - static_cast<std::int64_t>(kept.size());
    const std::string literal = kept + "e" + std::to_string(scale);
    // Digits and an exponent only: no decimal point, so the locale plays no part.
    errno = 0;
    const double magnitude = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(magnitude)) overflow();
    return negative ? -magnitude : magnitude;
}

std::int16_t toInt16(double value) {
    // Whole numbers in range, as data files hold them, need no rounding.
    if (value >= -32768.0 && value <= 32767.0) {
        const auto whole = static_cast<std::int16_t>(value);
        if (whole == value) return whole;
    }
    if (!std::isfinite(value) || value >= 32768.5 || value <= -32769.0) {
        throw Failure(FailureKind::Overflow, "toInt16");
    }
    double whole = std::floor(value);
    const double rest = value - whole;   // exact for values of this size
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    if (whole > 32767.0 || whole < -32768.0) throw Failure(FailureKind::Overflow, "toInt16");
    return static_cast<std::int16_t>(whole);
}

}  // namespace vantor
