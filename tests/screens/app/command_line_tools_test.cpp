// The command line's --totals and --listing against the screens they stand
// for, on the same files: the statistics screen's figures and message, and
// the bytes menu choice 2 gives the printer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cardfile/money.h"
#include "common/failure.h"
#include "common/text.h"
#include "operations/format_using.h"
#include "operations/totals_screen.h"
#include "report/print_listing.h"
#include "support/fakes.h"
#include "support/run_without_terminal.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::TempDir;

using testing::Ran;

Ran runVantor(const TempDir& dir, const std::string& arguments) {
    // The listing's date stands still at the harness's.
    return testing::runWithoutTerminal(dir, arguments, "VANTOR_FIXED_CLOCK='1994-12-20 10:30:00'");
}

std::string card(std::string_view value, std::string_view year = "1989") {
    return "\"J. Doe\",\"Acme\"," + std::string(year) + ",117,\"Mint\"," + std::string(value) + "\r\n";
}

// Cards enough for a file of more than `bytes`, whose values add up to a
// total with every decimal place in use.
std::string manyCards(std::size_t bytes) {
    std::string data;
    static const char* const values[] = {"12.5", ".0001", "-3", "1234.5601", "9999", "-.25", "0", "7.0307"};
    for (std::size_t i = 0; data.size() <= bytes; ++i) data += card(values[i % 8]);
    return data;
}

struct FileCase {
    const char* label;
    std::string bytes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

const std::size_t parallelSize = 2 * 1024 * 1024 + 4096;

// What the statistics screen showed: the two figures as drawn when reading
// stopped, and the message of the pop-up, if one came.
struct ScreenTotals {
    std::string entries, value, message;
};

ScreenTotals statisticsScreen() {
    Harness h;
    h.runUntilIdle([&] { TotalsScreen(h.program); });   // stops at the first wait for a key
    const auto& frames = h.terminal.frames;
    ScreenTotals seen;
    const Page* figures = &frames.back().page;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (Harness::rowOf(frames[i].page, 15, 34, 46) != "(Press A Key)") continue;
        figures = &frames[i - 1].page;
        for (int r = 10; r <= 14; ++r) seen.message += Harness::rowOf(frames[i].page, r);
        break;
    }
    seen.entries = Harness::rowOf(*figures, 10, 16, 26);
    seen.value = Harness::rowOf(*figures, 12, 16, 32);
    return seen;
}

class Totals : public ::testing::TestWithParam<FileCase> {};

TEST_P(Totals, AreTheStatisticsScreensFiguresAndMessage) {
    const FileCase& c = GetParam();
    TempDir dir;
    dir.write("VANTOR.DAT", c.bytes);
    const ScreenTotals screen = statisticsScreen();
    const Ran ran = runVantor(dir, "--totals");

    const std::size_t tab = ran.out.find('\t');
    ASSERT_NE(tab, std::string::npos) << ran.out;
    ASSERT_TRUE(ran.out.ends_with("\n"));
    const std::int64_t count = std::stoll(ran.out.substr(0, tab));
    const std::optional<Money> value = parsePlainDecimal(ran.out.substr(tab + 1, ran.out.size() - tab - 2));
    ASSERT_TRUE(value) << ran.out;
    // A digit before the point, as the export writes it.
    EXPECT_NE(ran.out[tab + 1], '.');
    EXPECT_NE(ran.out.substr(tab + 1, 2), "-.");
    if (count == 0) {
        // The screen draws no figures for no card.
        EXPECT_EQ(screen.entries, std::string(11, ' '));
        EXPECT_EQ(value->count(), 0);
    } else {
        EXPECT_EQ(formatUsing("##########,", count), screen.entries);
        EXPECT_EQ(formatUsing("#############,.##", *value), screen.value);
    }

    const std::string stoppedAt = "vantor: VANTOR.DAT: card " + std::to_string(count + 1) + ": ";
    if (screen.message.find("Maximum Exceeded") != std::string::npos) {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, stoppedAt + "Maximum Exceeded (the total reaches 2000000000)\n");
    } else if (screen.message.find("File corrupted") != std::string::npos) {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err.rfind(stoppedAt, 0), 0u) << ran.err;
        EXPECT_TRUE(ran.err.ends_with(" (File corrupted)\n")) << ran.err;
    } else {
        EXPECT_EQ(screen.message, "");
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Totals, ::testing::Values(
    FileCase{"every value form", card("12.5") + card("9999") + card(".5") + card("1.2346") + card(".0001") +
                                     card("-3") + card("-.25") + card("0") + card(" 1E3") + card(".00005")},
    FileCase{"an empty file", ""},
    FileCase{"a negative total", card("-12.5") + card("-.0001")},
    FileCase{"an end mark", card("12.5") + "\x1A" + card("99")},
    FileCase{"a card cut short", card("12.5") + "\"A\",\"B\",1"},
    FileCase{"a year out of range", card("12.5") + card("1", "40000")},
    FileCase{"the maximum reached", card("1999999999.9999") + card(".0001") + card("5")},
    FileCase{"just below the maximum", card("1999999999.9998") + card(".0001")},
    FileCase{"read in parts", manyCards(parallelSize)},
    FileCase{"read in parts, a card cut short at the end", manyCards(parallelSize) + "\"A\",\"B\",1"},
    FileCase{"read in parts, the maximum reached in the middle",
             manyCards(parallelSize / 2) + card("1999999999") + manyCards(parallelSize / 2)}));

// ---------------------------------------------------------------- --listing

struct ListingCase {
    const char* label;
    std::string name;   // as typed on the command line; empty for none
    std::string bytes;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, IsTheBytesChoiceTwoGivesThePrinter) {
    const ListingCase& c = GetParam();
    TempDir dir;
    const std::string file = c.name.empty() ? "VANTOR.DAT" : upperCased(c.name);
    dir.write(file, c.bytes);

    Harness h;
    h.program.currentFile = file;
    h.terminal.type("P");
    bool stopped = false;
    try {
        stopped = h.runUntilIdle([&] { PrintListing(h.program); });
    } catch (const Failure&) {
        stopped = true;   // a number out of range ends the program there
    }
    const Ran ran = runVantor(dir, "--listing " + c.name);

    EXPECT_EQ(ran.out, h.printer.bytes);
    EXPECT_FALSE(h.printer.bytes.empty());
    if (stopped) {   // at a card that is no card
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err.rfind("vantor: " + (c.name.empty() ? file : c.name) + ": card ", 0), 0u) << ran.err;
        EXPECT_FALSE(ran.out.ends_with("\f\r\n"));
    } else {
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
        EXPECT_TRUE(ran.out.ends_with("\f\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Listing, ::testing::Values(
    ListingCase{"cards of every kind", "",
                card("12.5") + card("1234567.89") + card("12345678") + card(".05", "-5") +
                    "\"Jos\x82 \x01\",\"T\x84pps\",1,2,\"\",-3\r\n"},
    ListingCase{"an empty file", "", ""},
    ListingCase{"texts longer than the printer's line", "rookies.dat",
                "\"" + std::string(120, 'P') + "\",\"" + std::string(79, 'M') + "\",1,2,\"C\",3\r\n"},
    ListingCase{"an end mark", "", card("1") + "\x1A" + card("2")},
    ListingCase{"a card cut short", "", card("12.5") + card("3") + "\"A\",\"B\",1"},
    ListingCase{"a year out of range", "", card("1") + card("2", "-40000")},
    ListingCase{"a value beyond single precision", "", card("1") + card("1E39")}));

}  // namespace
}  // namespace vantor
