/*
 * Holds parseNumber, which turns text into a double, and toInt16, which rounds a double to a
 * 16-bit integer, to tables of exact results and to random decimals compared with std::strtod.
 * Text without a number reads as 0, while a result too large for its type throws a Failure of kind
 * Overflow. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "cardfile/number_conversions.h"
#include "common/failure.h"

namespace vantor {
namespace {

TEST(ParseNumber, ReadsTheNumberAtTheStartOfTheText) {
    struct Case { const char* text; double value; };
    // Blanks between digits are skipped, yet one right after &H leaves no digits and gives 0.
    // Hexadecimal and octal are read as signed: up to &HFFFF in 16 bits, so &H8000 is -32768, and
    // beyond that in 32 bits, so &H10000 is 65536 but &HFFFFFFFF is -1.
    const Case cases[] = {
        {"1989", 1989},        {"  117", 117},       {"\t\n42", 42},       {"1 9 8 9", 1989},
        {"19\r\n89", 1989},    {"- 5", -5},          {"+3", 3},            {"19.5", 19.5},
        {".5", 0.5},           {"5.", 5},            {"1E3", 1000},        {"1e3", 1000},
        {"2D2", 200},          {"1.5E-1", 0.15},     {"1E", 1},            {"1E+", 1},
        {"3 E 2", 300},        {"abc", 0},           {"", 0},              {"$5", 0},
        {"12abc", 12},         {"1.2.3", 1.2},       {"--5", 0},           {".", 0},
        {"E5", 0},             {"12,5", 12},         {"0.000", 0},         {"-0", 0},
        {"0E999999", 0},       {"1E-400", 0},        {"00012.50", 12.5},
        // type marks end the number
        {"12!", 12},           {"12#3", 12},         {"7%", 7},            {"9&", 9},   {"5@1", 5},
        // hexadecimal and octal
        {"&H10", 16},          {"&hff", 255},        {"&HFFFF", -1},       {"&H8000", -32768},
        {"&H7FFF", 32767},     {"&H10000", 65536},   {"&HFFFFFFFF", -1},   {"&H80000000", -2147483648.0},
        {"&17", 15},           {"&O17", 15},         {"&o777", 511},       {"&177777", -1},
        {"&H", 0},             {"&", 0},             {"&9", 0},            {"&H1G", 1},
        {"  &H10", 16},        {"&H 10", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseNumber, UsesNineteenSignificantDigitsAndTheNearestDouble) {
    // Digits past the nineteenth are dropped, though they still count for the size.
    EXPECT_EQ(parseNumber("12345678901234567899999"), 1234567890123456789e4);
    // Leading zeros use up none of the nineteen digits: ten zeros and nineteen digits make 29
    // places, hence e-29, and the last 9 is dropped.
    EXPECT_EQ(parseNumber("0.000000000012345678901234567899"), 1234567890123456789e-29);
    // Nineteen nines exceed a signed 64-bit integer but fit an unsigned one.
    EXPECT_EQ(parseNumber("9999999999999999999.9"), 9999999999999999999.0);
    // Correct rounding to the nearest double, not a digit-by-digit sum.
    EXPECT_EQ(parseNumber("0.1"), 0.1);
    EXPECT_EQ(parseNumber("2.2250738585072014E-308"), DBL_MIN);
    EXPECT_EQ(parseNumber("1.7976931348623157D308"), DBL_MAX);
    EXPECT_EQ(parseNumber("9007199254740993"), 9007199254740992.0);   // the tie goes to even
    EXPECT_EQ(parseNumber(".00005"), 5e-5);
    EXPECT_EQ(parseNumber(std::string(300, '0') + "7"), 7);
}

// Plain decimals, the form of nearly every value, are read without the
// general road: still the nearest double to the text, bit for bit.
TEST(ParseNumber, APlainDecimalIsTheNearestDouble) {
    std::mt19937_64 random(23);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::string text = random() % 3 == 0 ? "-" : "";
        for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
        // The point lands anywhere from before the first digit to after the last, but not before
        // the minus: in "-123" at positions 1 to 4.
        text.insert(text.size() - random() % (digits + 1), ".");
        const double expected = text == "-." || text == "." ? 0.0 : std::strtod(text.c_str(), nullptr);
        const double read = parseNumber(text);
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign is compared on its own: "-0.0" must
        // read as plus zero, though strtod gives minus zero.
        EXPECT_EQ(std::signbit(read), std::signbit(expected) && expected != 0) << text;
        EXPECT_EQ(read, expected) << text;
    }
}

TEST(ParseNumber, BeyondTheRangeOfADoubleIsOverflow) {
    // &H100000000 is 2^32, one past what 32 bits hold.
    for (const char* text : {"1E309", "-1E309", "1E300000000000000", "1.8E308", "&H100000000", "&O77777777777"}) {
        try {
            parseNumber(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::Overflow) << text;
        }
    }
}

TEST(ToInt16, RoundsHalfToEven) {
    struct Case { double value; int result; };
    // The range applies to the rounded value: -32768.5 is a tie that goes to the even -32768 and
    // is taken.
    const Case cases[] = {
        {18.5, 18}, {19.5, 20}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4999, 2},
        {-0.5, 0},  {-0.6, -1}, {0, 0},     {32767, 32767},       {32767.4, 32767},
        {-32768, -32768},       {-32768.5, -32768},               {1989, 1989},
    };
    for (const auto& c : cases) EXPECT_EQ(toInt16(c.value), c.result) << c.value;
}

TEST(ToInt16, OutsideSixteenBitsIsOverflow) {
    // 32767.5 is a tie as well, but its even neighbour is 32768, one past the top; -32768.6 rounds
    // to -32769.
    for (double v : {32767.5, 32768.0, 40000.0, -32768.6, -32769.0, 1e10, -1e300, 9e4}) {
        try {
            toInt16(v);
            ADD_FAILURE() << v << " was taken";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::Overflow) << v;
        }
    }
}

}  // namespace
}  // namespace vantor
