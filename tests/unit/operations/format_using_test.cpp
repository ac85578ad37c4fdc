#include "operations/format_using.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantor {
namespace {

constexpr std::string_view entries = "##########,";
constexpr std::string_view total = "#############,.##";
constexpr std::string_view viewed = "$$#############,.##";
constexpr std::string_view single = "##########,.##";

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

Money money(std::int64_t tenThousandths) { return Money::fromCount(tenThousandths); }

struct MoneyCase {
    std::string_view picture;
    std::int64_t count;   // ten-thousandths
    std::string text;
};

void PrintTo(const MoneyCase& c, std::ostream* os) {
    *os << c.picture << " of " << c.count << "/10000";
}

class MoneyPictures : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(MoneyPictures, GiveTheExactText) {
    const MoneyCase& c = GetParam();
    EXPECT_EQ(formatUsing(c.picture, money(c.count)), c.text);
}

// The worked examples that every picture is held to (the integer rows are in
// the integer table below).
INSTANTIATE_TEST_SUITE_P(WorkedExamples, MoneyPictures, ::testing::Values(
    MoneyCase{total, 0, blanks(13) + "0.00"},
    MoneyCase{total, 50, blanks(13) + "0.01"},
    MoneyCase{total, 49, blanks(13) + "0.00"},
    MoneyCase{total, -1, blanks(12) + "-0.00"},
    MoneyCase{total, 125000, blanks(12) + "12.50"},
    MoneyCase{total, 12345650, blanks(9) + "1,234.57"},
    MoneyCase{total, -12345000, blanks(8) + "-1,234.50"},
    MoneyCase{total, 19999999999999, blanks(1) + "2,000,000,000.00"},
    MoneyCase{total, -50000000000000, "-5,000,000,000.00"},
    MoneyCase{total, -500000000000000, "%-50,000,000,000.00"},
    MoneyCase{viewed, 0, blanks(14) + "$0.00"},
    MoneyCase{viewed, 12345000, blanks(10) + "$1,234.50"},
    MoneyCase{viewed, -12345000, blanks(9) + "-$1,234.50"},
    MoneyCase{viewed, std::numeric_limits<std::int64_t>::max(), "%$922,337,203,685,477.58"},
    MoneyCase{viewed, -1000000000000000000, "%-$10000000000000.00E+01"},
    MoneyCase{single, 0, blanks(10) + "0.00"},
    MoneyCase{single, -5000, blanks(9) + "-0.50"},
    MoneyCase{single, 123456, blanks(9) + "12.35"},
    MoneyCase{single, 999999999950, "100,000,000.00"},
    MoneyCase{single, 1234567890123400, "%123,456,789,012.34"},
    MoneyCase{single, 12345678901234500, "% 1234567890.12E+03"}));

// Where the rules meet: the dropped digit exactly at and just under one half,
// negative halves, the sign and "$" with the "0" of a value below one, the
// width limits of each form, and the very ends of the Money range.
INSTANTIATE_TEST_SUITE_P(Boundaries, MoneyPictures, ::testing::Values(
    MoneyCase{total, -50, blanks(12) + "-0.01"},
    MoneyCase{total, -49, blanks(12) + "-0.00"},
    MoneyCase{total, 12344949, blanks(9) + "1,234.49"},
    MoneyCase{total, -99995, blanks(11) + "-10.00"},
    MoneyCase{viewed, -5000, blanks(13) + "-$0.50"},
    MoneyCase{viewed, 5000, blanks(14) + "$0.50"},
    MoneyCase{viewed, 9999999999999900, "$999,999,999,999.99"},
    MoneyCase{viewed, 10000000000000000, "%$1,000,000,000,000.00"},
    // 20 positions with sign and "$": the last that still takes the "%" form.
    MoneyCase{viewed, -999999999999990000, "%-$99,999,999,999,999.00"},
    MoneyCase{viewed, std::numeric_limits<std::int64_t>::min(),
              "%-$92233720368547.76E+01"},
    MoneyCase{total, std::numeric_limits<std::int64_t>::min(), "%-9223372036854.78E+02"},
    // Rounding to significant digits carries into a new leading digit.
    MoneyCase{single, 99999999999999999, "% 1000000000.00E+04"},
    // The significant digits are rounded from the exact value, not from the
    // value already rounded to two decimals (.495 would become .50 first).
    MoneyCase{single, -9999999999994950, "%-9999999999.99E+02"},
    MoneyCase{single, -9999999999995000, "%-1000000000.00E+03"},
    MoneyCase{single, 999999999999900, "%99,999,999,999.99"},
    MoneyCase{single, 9999999999999900, "%999,999,999,999.99"},
    MoneyCase{single, 10000000000000000, "% 1000000000.00E+03"}));

struct IntegerCase {
    std::int64_t number;
    std::string text;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.number; }

class IntegerPicture : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerPicture, GivesTheExactText) {
    EXPECT_EQ(formatUsing(entries, GetParam().number), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Counts, IntegerPicture, ::testing::Values(
    IntegerCase{0, blanks(10) + "0"},
    IntegerCase{7, blanks(10) + "7"},
    IntegerCase{1234, blanks(6) + "1,234"},
    IntegerCase{32767, blanks(5) + "32,767"},
    // The count is wider than 16 bits and still goes through the same picture.
    IntegerCase{32768, blanks(5) + "32,768"},
    IntegerCase{1000000, blanks(2) + "1,000,000"},
    IntegerCase{9999999999, "%9,999,999,999"},
    IntegerCase{-1, blanks(9) + "-1"},
    IntegerCase{999999999999, "%999,999,999,999"},
    IntegerCase{1000000000000, "% 1000000000.E+03"},
    IntegerCase{-1000000000, "%-1,000,000,000"},
    IntegerCase{std::numeric_limits<std::int64_t>::max(), "% 9223372037.E+09"},
    IntegerCase{std::numeric_limits<std::int64_t>::min(), "%-9223372037.E+09"}));

TEST(FormatUsing, FieldWidthIsFixedBelowTheLimit) {
    // Every text that fits is exactly the field width of its picture, so the
    // figures of a screen overwrite each other without leftovers.
    const std::vector<std::pair<std::string_view, std::size_t>> pictures = {
        {total, 17}, {viewed, 19}, {single, 14}};
    for (auto [picture, width] : pictures) {
        for (std::int64_t count : {0LL, 1LL, -1LL, 49LL, 10000LL, -99999999LL, 123456789LL}) {
            EXPECT_EQ(formatUsing(picture, money(count)).size(), width) << picture << " " << count;
        }
    }
}

}  // namespace
}  // namespace vantor
