/*
 * Checks money held as a signed 64-bit count of ten-thousandths, so that 12.5 is the count 125000.
 * Tables of exact counts cover writing it as text, parsing it back, adding, and converting from
 * double. The ends of the 64-bit range come up throughout, since a result beyond them has to be a
 * Failure and not a wrapped count. The last test compares the conversion from double with x87 long
 * double arithmetic on pseudo-random values.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"

namespace vantor {
namespace {

constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();
// The range is lopsided: this count has no positive counterpart in 64 bits, so code that negates
// first and then formats or parses would break on it.
constexpr std::int64_t minCount = std::numeric_limits<std::int64_t>::min();

bool isOverflow(const Failure& f) { return f.kind() == FailureKind::Overflow; }

TEST(FormatMoney, WritesTheExactDecimalWithoutALeadingZero) {
    struct Case { std::int64_t count; const char* text; };
    // Zeros at the end of the decimals are dropped but inner ones stay: 10010 is 1.0010 and is
    // written 1.001. A whole amount such as 99990000 loses the point too.
    const Case cases[] = {
        {125000, "12.5"},   {99990000, "9999"}, {5000, ".5"},    {12346, "1.2346"},
        {1000000, "100"},   {1, ".0001"},       {-30000, "-3"},  {-2500, "-.25"},
        {0, "0"},           {10010, "1.001"},   {-1, "-.0001"},  {100, ".01"},
        {maxCount, "922337203685477.5807"},     {minCount, "-922337203685477.5808"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMoney(Money::fromCount(c.count)), c.text) << c.count;
}

TEST(ParsePlainDecimal, ReadsPlainTextDigitForDigit) {
    struct Case { const char* text; std::int64_t count; };
    const Case cases[] = {
        {"12.5", 125000}, {".5", 5000},     {"-.25", -2500},  {"+7", 70000},   {"5.", 50000},
        {"0", 0},         {"1.2346", 12346}, {"-0", 0},       {"0009999.0000", 99990000},
        {"922337203685477.5807", maxCount},  {"-922337203685477.5808", minCount},
    };
    for (const auto& c : cases) {
        auto m = parsePlainDecimal(c.text);
        ASSERT_TRUE(m.has_value()) << c.text;
        EXPECT_EQ(m->count(), c.count) << c.text;
    }
}

TEST(ParsePlainDecimal, LeavesOtherTextToTheNumberConversion) {
    // An empty result means "not plain", which differs from a failure. 1.00005 belongs here
    // because its fifth decimal has no exact count of ten-thousandths.
    for (const char* text : {"", "-", ".", "1E3", "1.00005", " 5", "5 ", "1,5", "$5", "1.2.3", "&H10", "12#"}) {
        EXPECT_FALSE(parsePlainDecimal(text).has_value()) << '"' << text << '"';
    }
}

TEST(ParsePlainDecimal, PlainTextOutsideTheRangeIsOverflow) {
    // These are plain in form, so they must throw and not come back empty. The first two lie one
    // count beyond either end of the range.
    for (const char* text : {"922337203685477.5808", "-922337203685477.5809", "99999999999999999999",
                             "1000000000000000000000000.5"}) {
        try {
            parsePlainDecimal(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const Failure& f) {
            EXPECT_TRUE(isOverflow(f)) << text;
        }
    }
}

TEST(MoneyArithmetic, AddsExactlyAndRefusesToLeaveTheRange) {
    EXPECT_EQ((Money::fromCount(125000) + Money::fromCount(-2500)).count(), 122500);
    // Operands of opposite sign cannot leave the range, so even the two extremes must add up.
    EXPECT_EQ((Money::fromCount(maxCount) + Money::fromCount(minCount)).count(), -1);
    // The total first lands exactly on the maximum, which is allowed; only the next count throws.
    Money total = Money::fromCount(maxCount - 1);
    total += Money::fromCount(1);
    EXPECT_EQ(total.count(), maxCount);
    EXPECT_THROW(total += Money::fromCount(1), Failure);
    EXPECT_THROW(Money::fromCount(minCount) + Money::fromCount(-1), Failure);
    EXPECT_LT(Money::fromCount(-1), Money::fromCount(0));
    EXPECT_GT(Money::fromCount(99990001), Money::fromCount(99990000));
}

TEST(MoneyFromDouble, ScalesWithTheExtendedRounding) {
    struct Case { double value; std::int64_t count; };
    const Case cases[] = {
        {12.5, 125000},
        {parseNumber(".00005"), 1},     // 0.50000000000000002 after scaling: above the half
        {parseNumber(".00015"), 1},     // 1.49999999999999987: below the half
        {-0.00005, -1},
        {9999.01, 99990100},
        {0.1, 1000},
        {1e-300, 0},
        {-1e-300, 0},
        {5e-324, 0},
        {0.0, 0},
        {-0.0, 0},
        {922337203685477.5, 9223372036854775000},
        {-922337203685477.5, -9223372036854775000},
    };
    for (const auto& c : cases) EXPECT_EQ(Money::fromDouble(c.value).count(), c.count) << c.value;
}

TEST(MoneyFromDouble, TiesGoToEven) {
    // (2n+1)/20000 is a double exactly when 625 divides 2n+1: real ties.
    EXPECT_EQ(Money::fromDouble(625.0 / 20000).count(), 312);    // 312.5
    // 937.5 lies midway between 937 and 938 and goes up to the even 938, while 312.5 goes down to
    // 312. Rounding halves in one fixed direction would fail one of the two.
    EXPECT_EQ(Money::fromDouble(1875.0 / 20000).count(), 938);   // 937.5
    EXPECT_EQ(Money::fromDouble(-625.0 / 20000).count(), -312);
    EXPECT_EQ(Money::fromDouble(-1875.0 / 20000).count(), -938);
}

TEST(MoneyFromDouble, OutsideSixtyFourBitsIsOverflow) {
    // At this size doubles are 0.125 apart, so 922337203685477.6 is held as .625 and scales to
    // 9223372036854776250, above the largest count. Infinity and NaN have no count and are
    // reported the same way.
    for (double v : {1e300, -1e300, 922337203685477.6, -922337203685477.6, 1e15,
                     std::numeric_limits<double>::infinity(), std::nan("")}) {
        try {
            Money::fromDouble(v);
            ADD_FAILURE() << v << " was taken";
        } catch (const Failure& f) {
            EXPECT_TRUE(isOverflow(f)) << v;
        }
    }
}

// Where long double is the x87 format, the scaling must agree with it bit for
// bit; the implementation itself never uses long double.
TEST(MoneyFromDouble, AgreesWithX87ExtendedPrecision) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the x87 format here";
    // The fixed seed makes the engine give the same sequence on every run.
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        double v = std::ldexp(unit(random), exponent(random));
        if (i % 3 == 0) v = std::nearbyint(v * 1e6) / 1e6 + 0.00005;   // near the halves
        // 10000 is 625 times 16, and a 53-bit significand times 625 fits in 63 bits, so this
        // product is exact. The only rounding is nearbyintl's, to even on ties in the default
        // mode.
        const long double product = static_cast<long double>(v) * 10000.0L;
        // Keeps the cast below within 64 bits, since converting a larger value is undefined.
        if (std::fabs(product) >= 9.2e18L) continue;
        const auto expected = static_cast<std::int64_t>(std::nearbyintl(product));
        ASSERT_EQ(Money::fromDouble(v).count(), expected) << std::hexfloat << v;
    }
}

}  // namespace
}  // namespace vantor
