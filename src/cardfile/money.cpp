#include "cardfile/money.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/failure.h"

namespace vantor {

namespace {

using u128 = unsigned __int128;

int bitLength(u128 v) {
    int n = 0;
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

// v / 2^shift rounded to nearest, ties to even (shift >= 1).
u128 shiftRoundEven(u128 v, int shift) {
    if (shift >= 128) return 0;   // callers only pass values far below 2^127
    const u128 kept = v >> shift;
    const u128 rest = v - (kept << shift);
    const u128 half = u128(1) << (shift - 1);
    if (rest > half || (rest == half && (kept & 1) != 0)) return kept + 1;
    return kept;
}

[[noreturn]] void overflow() { throw Failure(FailureKind::Overflow, "Money"); }

}  // namespace

// The scaling is done the way an x87 unit with a 64-bit significand does it,
// whatever long double is here: the exact product of the double's integer
// significand and 10000 (at most 67 bits) is rounded once to 64 significant
// bits, and that value is rounded once more to an integer. Both roundings are
// to nearest, ties to even. (10000 is 16 * 625, so the product's significant
// bits number at most 53 + 10 and the first rounding never changes a finite
// double's product; it is kept so the steps stay those of the x87 unit.)
Money Money::fromDouble(double value) {
    if (!std::isfinite(value)) overflow();
    if (value == 0.0) return Money(0);

    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);   // [0.5, 1)
    // fraction * 2^53 is an integer for every double, subnormals included.
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;

    u128 product = u128(significand) * 10000u;
    const int excess = bitLength(product) - 64;
    if (excess > 0) {
        product = shiftRoundEven(product, excess);
        exponent += excess;
        if (bitLength(product) > 64) {   // the rounding carried into a new bit: an exact power of two
            product >>= 1;
            exponent += 1;
        }
    }

    u128 magnitude;
    if (exponent >= 0) {
        if (exponent > 63 || bitLength(product) + exponent > 64) overflow();
        magnitude = product << exponent;
    } else {
        magnitude = shiftRoundEven(product, -exponent);
    }

    const u128 limit = u128(std::numeric_limits<std::int64_t>::max()) + (value < 0 ? 1 : 0);
    if (magnitude > limit) overflow();
    if (magnitude == 0) return Money(0);
    if (value < 0) return Money(static_cast<std::int64_t>(-static_cast<std::int64_t>(magnitude - 1) - 1));
    return Money(static_cast<std::int64_t>(magnitude));
}

Money Money::operator+(Money other) const {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(count_, other.count_, &sum)) overflow();
    return Money(sum);
}

std::string formatMoney(Money value) {
    const std::int64_t count = value.count();
    if (count == 0) return "0";
    // The magnitude as unsigned, so the most negative count has one too.
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const std::uint64_t whole = magnitude / 10000;
    std::uint64_t fraction = magnitude % 10000;

    std::string text = count < 0 ? "-" : "";
    if (whole != 0) text += std::to_string(whole);
    if (fraction != 0) {
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        std::string f = std::to_string(fraction);
        text += '.';
        text.append(static_cast<std::size_t>(digits) - f.size(), '0');
        text += f;
    }
    return text;
}

std::optional<Money> parsePlainDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The magnitude in ten-thousandths, kept within what a negative count can hold.
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t whole = 0;
    bool tooLarge = false;
    int digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
        if (whole > limit / 10) tooLarge = true;
        else whole = whole * 10 + std::uint64_t(text[i] - '0');
        if (whole > limit) tooLarge = true;
    }
    std::uint64_t fraction = 0;
    int fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i, ++fractionDigits) {
            if (fractionDigits == 4) return std::nullopt;
            fraction = fraction * 10 + std::uint64_t(text[i] - '0');
        }
    }
    if (i != text.size() || digits + fractionDigits == 0) return std::nullopt;
    for (int k = fractionDigits; k < 4; ++k) fraction *= 10;

    if (tooLarge || whole > (limit - fraction) / 10000) overflow();
    const std::uint64_t magnitude = whole * 10000 + fraction;
    if (negative) {
        if (magnitude == limit) return Money::fromCount(std::numeric_limits<std::int64_t>::min());
        return Money::fromCount(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude == limit) overflow();
    return Money::fromCount(static_cast<std::int64_t>(magnitude));
}

}  // namespace vantor
