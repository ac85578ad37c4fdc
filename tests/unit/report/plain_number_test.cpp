#include "report/plain_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "common/failure.h"

namespace vantor {
namespace {

struct FloatCase {
    float value;
    const char* printed;
};

// The value in its shortest exact form, for failure messages and, spelt with
// letters and digits only behind the case's place in the table (two cases may
// hold the same float), for the case's name: the same in every build.
std::string shortestText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void PrintTo(const FloatCase& c, std::ostream* os) { *os << shortestText(c.value) << " printed as \"" << c.printed << '"'; }

std::string caseName(const ::testing::TestParamInfo<FloatCase>& info) {
    std::string name = "c" + std::to_string(info.index) + "_";
    for (const char c : shortestText(info.param.value)) {
        if (c == '-') name += "minus";
        else if (c == '.') name += 'p';
        else if (c != '+') name += c;
    }
    return name;
}

class PlainNumberFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(PlainNumberFloat, PrintsSevenSignificantDigits) {
    EXPECT_EQ(plainAmount(GetParam().value), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainNumberFloat,
    ::testing::Values(
        // The values a data file commonly holds.
        FloatCase{12.5f, " 12.5 "}, FloatCase{0.0f, " 0 "}, FloatCase{0.5f, " .5 "},
        FloatCase{0.05f, " .05 "}, FloatCase{-3.0f, "-3 "}, FloatCase{19.99f, " 19.99 "},
        FloatCase{123456.78f, " 123456.8 "}, FloatCase{1234567.89f, " 1234568 "},
        FloatCase{12345678.0f, " 1.234568E+07 "}, FloatCase{0.0001f, " .0001 "},
        FloatCase{1000000.01f, " 1000000 "}, FloatCase{9999999.99f, " 1E+07 "},
        // Whole values that end in zeros stay fixed; zero has no sign.
        FloatCase{100.0f, " 100 "}, FloatCase{-0.0f, " 0 "}, FloatCase{-0.25f, "-.25 "},
        // A tie on the exact value rounds away from zero, not to even.
        FloatCase{1234568.5f, " 1234569 "}, FloatCase{-1234568.5f, "-1234569 "},
        FloatCase{1234567.5f, " 1234568 "},
        // The last significant digit more than seven places after the point.
        FloatCase{0.0000001f, " .0000001 "}, FloatCase{0.00000001f, " 1E-08 "}, FloatCase{0.00000012345f, " 1.2345E-07 "},
        FloatCase{0.1234567f, " .1234567 "}, FloatCase{0.01234567f, " 1.234567E-02 "},
        // Carry through every digit into a new exponent, and the float range's ends.
        FloatCase{9999999.5f, " 1E+07 "}, FloatCase{std::numeric_limits<float>::max(), " 3.402823E+38 "},
        FloatCase{std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "}),
    caseName);

TEST(PlainNumberInteger, SignPositionDigitsAndTrailingBlank) {
    EXPECT_EQ(plainNumber(std::int64_t{1989}), " 1989 ");
    EXPECT_EQ(plainNumber(std::int64_t{-5}), "-5 ");
    EXPECT_EQ(plainNumber(std::int64_t{0}), " 0 ");
    EXPECT_EQ(plainNumber(std::int64_t{100000}), " 100000 ");
    EXPECT_EQ(plainNumber(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808 ");
}

TEST(PlainNumberFloatRange, ANumberBeyondTheRangeIsOverflow) {
    EXPECT_THROW(plainAmount(std::numeric_limits<float>::infinity()), Failure);
    EXPECT_THROW(plainAmount(std::numeric_limits<float>::quiet_NaN()), Failure);
}

}  // namespace
}  // namespace vantor
