// Money: a signed fixed-point amount with four decimals, held as a signed
// 64-bit count of ten-thousandths.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

class Money {
public:
    constexpr Money() = default;
    static constexpr Money fromCount(std::int64_t tenThousandths) { return Money(tenThousandths); }
    // The double times 10000, rounded to a 64-bit significand and then to the
    // nearest integer, ties to even; "Overflow" outside the 64-bit range.
    static Money fromDouble(double value);

    constexpr std::int64_t count() const { return count_; }
    // Exact; "Overflow" outside the range.
    Money operator+(Money other) const;
    Money& operator+=(Money other) { return *this = *this + other; }
    friend constexpr auto operator<=>(Money, Money) = default;

private:
    constexpr explicit Money(std::int64_t count) : count_(count) {}
    std::int64_t count_ = 0;
};

// The text written into data files: exact, no exponent, no digit before the
// point of a value below one (".5", "-.25", "12.5", "0").
std::string formatMoney(Money value);

// The exact reading of a plain decimal (optional sign, digits, optional point
// with at most four decimals, no exponent). Empty when the text is not plain;
// "Overflow" when it is plain but outside the range.
std::optional<Money> parsePlainDecimal(std::string_view text);

}  // namespace vantor
