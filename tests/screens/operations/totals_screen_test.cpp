#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardfile/file_system.h"
#include "operations/totals_screen.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::padded;
using testing::rowColours;
using testing::spanColours;
using testing::TempDir;

// The real file system, counting opens and closes so a test can tell the data
// file was closed on every way out.
class CountingFiles final : public testing::DelegatingFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        int fd = real().open(path, flags, mode);
        if (fd >= 0) ++opened;
        return fd;
    }
    int close(int fd) override {
        ++closed;
        return real().close(fd);
    }

    int opened = 0, closed = 0;
};

std::string card(std::string_view value) {
    return "\"J. Doe\",\"Acme\",1989,117,\"Mint\"," + std::string(value) + "\r\n";
}

std::string cards(const std::vector<std::string>& values) {
    std::string bytes;
    for (const auto& v : values) bytes += card(v);
    return bytes;
}

const std::string entriesLabel = "Total Entries :";
const std::string valueLabel = "Total Value  :$";

struct Totals {
    TempDir dir;
    CountingFiles files;
    Harness h;
    Program program{
        .console = h.console, .printer = h.printer, .currentFile = "CARDS.DAT", .files = files};
    Page mainPage;

    Totals() {
        // A main page as the menu leaves it: text outside and inside the work
        // area, the work area as the viewport.
        h.console.setColor(15, 1);
        h.console.locate(3, 1);
        h.console.print("File: CARDS.DAT");
        h.console.setViewport(5, 23);
        h.console.setColor(14, 4);
        h.console.locate(10, 30);
        h.console.print("menu box");
        h.console.locate(25, 1);
        h.console.print("status line");
        mainPage = h.console.page(0);
    }

    // True when the screen stopped waiting for a key the test did not script.
    bool run() { return h.runUntilIdle([&] { TotalsScreen(program); }); }

    // What the terminal showed first: the frame with "Retrieving", sent before
    // the file is read.
    const Page& firstFrame() const { return h.terminal.frames.at(0).page; }
    // The totals page just before the pop-up box was drawn over it.
    const Page& beforeTheBox() const {
        const auto& frames = h.terminal.frames;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (Harness::rowOf(frames[i].page, 15, 34, 46) == "(Press A Key)") return frames[i - 1].page;
        }
        return frames.back().page;
    }
};

void expectFrameRows(const Page& page) {
    EXPECT_EQ(Harness::rowOf(page, 1), std::string(80, '\x08'));
    EXPECT_TRUE(rowColours(page, 1, 1, 80, 4, 0));
    EXPECT_EQ(Harness::rowOf(page, 2), padded(std::string(34, ' ') + " STATISTICS  "));
    EXPECT_TRUE(rowColours(page, 2, 35, 47, 14, 0));
    EXPECT_EQ(Harness::rowOf(page, 9), std::string(80, '\xCD'));
    EXPECT_TRUE(rowColours(page, 9, 1, 80, 5, 0));
    EXPECT_EQ(Harness::rowOf(page, 13), std::string(80, '\xC4'));
    EXPECT_TRUE(rowColours(page, 13, 1, 80, 5, 0));
    EXPECT_EQ(Harness::rowOf(page, 10, 1, 15), entriesLabel);
    EXPECT_TRUE(rowColours(page, 10, 1, 15, 11, 0));
    EXPECT_EQ(Harness::rowOf(page, 12, 1, 15), valueLabel);
    EXPECT_TRUE(rowColours(page, 12, 1, 15, 11, 0));
}

// Row 8 while the file is being read.
void expectRetrieving(const Page& page) {
    EXPECT_EQ(Harness::rowOf(page, 8), padded("    Retrieving CARDS.DAT data. . ."));
    EXPECT_TRUE(spanColours(page, {
        {8, 5, 15, 14, 0, true},
        {8, 16, 24, 7, 0},
        {8, 25, 34, 14, 0, true},
    }));
}

TEST(TotalsScreen, OneCardShowsItsFiguresAndWaitsForEnter) {
    Totals t;
    const std::string bytes = card("12.5");
    t.dir.write("CARDS.DAT", bytes);
    ASSERT_TRUE(t.run());

    ASSERT_EQ(t.h.console.shownPage(), 1);
    const Page& p = t.h.screen();
    expectFrameRows(p);
    EXPECT_TRUE(rowColours(p, 2, 1, 34, 0, 0));
    EXPECT_TRUE(rowColours(p, 2, 48, 80, 0, 0));

    EXPECT_EQ(t.h.row(8), padded(std::string(15, ' ') + "CARDS.DAT Contains..."));
    EXPECT_TRUE(spanColours(p, {
        {8, 1, 4, 0, 0},
        {8, 5, 15, 14, 0},
        {8, 16, 24, 15, 0},
        {8, 25, 36, 7, 0},
        {8, 37, 79, 14, 0},
        {8, 80, 80, 0, 0},
    }));

    EXPECT_EQ(t.h.row(10), padded(entriesLabel + std::string(10, ' ') + "1"));
    EXPECT_TRUE(rowColours(p, 10, 16, 26, 14, 0));
    EXPECT_EQ(t.h.row(12), padded(valueLabel + std::string(12, ' ') + "12.50"));
    EXPECT_TRUE(rowColours(p, 12, 16, 32, 14, 0));

    EXPECT_EQ(t.h.row(22), padded("Press [ENTER] to return..."));
    EXPECT_TRUE(rowColours(p, 22, 1, 26, 14, 0));
    EXPECT_EQ(t.h.console.cursorRow(), 22);
    EXPECT_EQ(t.h.console.cursorColumn(), 27);

    ASSERT_EQ(t.h.speaker.tones.size(), 1u);
    EXPECT_EQ(t.h.speaker.tones[0].hertz, 1500);
    EXPECT_NEAR(t.h.speaker.tones[0].seconds, 1 / 18.2, 1e-9);

    // While the user reads the figures the main page stays as it was, and the
    // data file is already closed.
    EXPECT_EQ(t.h.console.page(0), t.mainPage);
    EXPECT_EQ(t.files.opened, 1);
    EXPECT_EQ(t.files.closed, 1);
}

TEST(TotalsScreen, EnterBringsBackTheUntouchedMainPage) {
    Totals t;
    const std::string bytes = cards({"12.5", "-3", ".25"});
    t.dir.write("CARDS.DAT", bytes);
    t.h.terminal.type("anything typed\r");
    t.h.terminal.type("q");
    EXPECT_FALSE(t.run());

    EXPECT_EQ(t.h.console.shownPage(), 0);
    EXPECT_EQ(t.h.console.page(0), t.mainPage);
    EXPECT_EQ(t.h.console.viewportFirst(), 1);
    EXPECT_EQ(t.h.console.viewportLast(), 24);
    EXPECT_EQ(t.h.terminal.keys.size(), 1u);   // only the line up to Enter was taken
    EXPECT_EQ(t.dir.read("CARDS.DAT"), bytes);
    EXPECT_EQ(t.files.opened, t.files.closed);
}

struct FiguresCase {
    const char* label;
    std::vector<std::string> values;
    std::string entries;   // columns 16 to 80 of rows 10 and 12
    std::string value;
};

void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.label; }

class Figures : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(Figures, StandAfterTheLabelsWhenReadingEnds) {
    const FiguresCase& c = GetParam();
    Totals t;
    t.dir.write("CARDS.DAT", cards(c.values));
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.h.row(10), padded(entriesLabel + c.entries));
    EXPECT_EQ(t.h.row(12), padded(valueLabel + c.value));
    EXPECT_EQ(t.h.row(8), padded(std::string(15, ' ') + "CARDS.DAT Contains..."));
    EXPECT_EQ(t.h.row(22), padded("Press [ENTER] to return..."));
    ASSERT_EQ(t.h.speaker.tones.size(), 1u);
    EXPECT_EQ(t.h.speaker.tones[0].hertz, 1500);
}

INSTANTIATE_TEST_SUITE_P(Files, Figures, ::testing::Values(
    FiguresCase{"empty file: the labels alone", {}, "", ""},
    FiguresCase{"one card", {"12.5"}, std::string(10, ' ') + "1", std::string(12, ' ') + "12.50"},
    FiguresCase{"just under the maximum", {"1999999999.9999"}, std::string(10, ' ') + "1",
                " 2,000,000,000.00"},
    FiguresCase{"negative values lower the total", {"-5", "-7.25"}, std::string(10, ' ') + "2",
                std::string(11, ' ') + "-12.25"},
    FiguresCase{"a negative total has no limit", {"-3000000000", "-1000000000"},
                std::string(10, ' ') + "2", "-4,000,000,000.00"},
    FiguresCase{"an edited line with blanks", {" 2.5", " 10"}, std::string(10, ' ') + "2",
                std::string(12, ' ') + "12.50"}));

TEST(TotalsScreen, EmptyFileLeavesTheFiguresBlank) {
    Totals t;
    t.dir.write("CARDS.DAT", "");
    ASSERT_TRUE(t.run());
    expectFrameRows(t.h.screen());
    EXPECT_TRUE(rowColours(t.h.screen(), 10, 16, 80, 0, 0));
    // Wiping the "Retrieving" line happens in the labels' colour.
    EXPECT_TRUE(rowColours(t.h.screen(), 8, 5, 15, 11, 0));
}

struct MaximumCase {
    const char* label;
    std::string bytes;
    std::string entries;   // the figures of the last card drawn before the stop
    std::string value;
};

void PrintTo(const MaximumCase& c, std::ostream* os) { *os << c.label; }

class Maximum : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(Maximum, StopsReadingWithTheMessageAndReturns) {
    const MaximumCase& c = GetParam();
    Totals t;
    t.dir.write("CARDS.DAT", c.bytes);
    ASSERT_TRUE(t.run());

    // The box is up over a copy of the main page.
    EXPECT_EQ(t.h.console.shownPage(), 1);
    EXPECT_EQ(t.h.row(12, 21, 59), padded("          Maximum Exceeded").substr(0, 39));
    EXPECT_EQ(t.h.row(3), Harness::rowOf(t.mainPage, 3));

    // Just before the box: the card that reached the limit was not drawn.
    const Page& before = t.beforeTheBox();
    expectFrameRows(before);
    expectRetrieving(before);
    EXPECT_EQ(Harness::rowOf(before, 10, 16, 80), padded(c.entries).substr(0, 65));
    EXPECT_EQ(Harness::rowOf(before, 12, 16, 80), padded(c.value).substr(0, 65));
}

TEST_P(Maximum, AfterTheKeyTheMenuComesBackWithoutTheClosing) {
    const MaximumCase& c = GetParam();
    Totals t;
    t.dir.write("CARDS.DAT", c.bytes);
    t.h.terminal.type("x\r");
    EXPECT_FALSE(t.run());

    EXPECT_EQ(t.h.console.shownPage(), 0);
    EXPECT_EQ(t.h.terminal.keys.size(), 1u);   // no Enter prompt after the box
    ASSERT_EQ(t.h.speaker.tones.size(), 2u);    // the box's two tones, no 1500 Hz
    EXPECT_EQ(t.h.speaker.tones[0].hertz, 250);
    EXPECT_EQ(t.h.speaker.tones[1].hertz, 450);
    for (int r : {1, 2, 3, 4, 24, 25}) EXPECT_EQ(t.h.row(r), Harness::rowOf(t.mainPage, r)) << r;
    for (int r = 5; r <= 23; ++r) EXPECT_EQ(t.h.row(r), std::string(80, ' ')) << r;
    EXPECT_EQ(t.files.opened, 1);
    EXPECT_EQ(t.files.closed, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Maximum, ::testing::Values(
    MaximumCase{"the first card reaches it", card("2000000000"), "", ""},
    MaximumCase{"the second card reaches it by the last ten-thousandth",
                cards({"1999999999.9999", ".0001"}), std::string(10, ' ') + "1",
                " 2,000,000,000.00"},
    MaximumCase{"after a negative card", cards({"-5", "2000000005"}), std::string(10, ' ') + "1",
                std::string(12, ' ') + "-5.00"},
    // Reading stops at once: the cut-short card after the limit is never read.
    MaximumCase{"before a corrupted card", cards({"1000000000", "1500000000"}) + "\"Cut\",\"Short\"",
                std::string(10, ' ') + "1", " 1,000,000,000.00"}));

struct FailureCase {
    const char* label;
    std::string name;
    std::string bytes;
    std::string message;
    std::string entries;   // the figures drawn before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

const std::string corrupted = "   Error!  File corrupted.";
const std::string badMode = "   Error!  Bad file mode.";

TEST_P(Failures, AreAnsweredWithTheMessageAndTheFileClosed) {
    const FailureCase& c = GetParam();
    Totals t;
    t.program.currentFile = c.name;
    if (!c.bytes.empty()) t.dir.write(c.name, c.bytes);
    t.h.terminal.type("x");
    EXPECT_FALSE(t.run());   // the box took the key and the screen returned

    const Page& before = t.beforeTheBox();
    expectFrameRows(before);
    EXPECT_EQ(Harness::rowOf(before, 10, 16, 80), padded(c.entries).substr(0, 65));
    // The frame that showed the box (the second wait) holds the message.
    ASSERT_GE(t.h.terminal.frames.size(), 2u);
    EXPECT_EQ(Harness::rowOf(t.h.terminal.frames.back().page, 12, 25, 24 + static_cast<int>(c.message.size())),
              c.message);

    EXPECT_EQ(t.h.console.shownPage(), 0);
    for (int r : {1, 2, 3, 4, 24, 25}) EXPECT_EQ(t.h.row(r), Harness::rowOf(t.mainPage, r)) << r;
    EXPECT_EQ(t.files.opened, t.files.closed);
    ASSERT_EQ(t.h.speaker.tones.size(), 2u);
    if (!c.bytes.empty()) {
        EXPECT_EQ(t.dir.read(c.name), c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Failures, ::testing::Values(
    FailureCase{"a card cut short by the end of the file", "CARDS.DAT",
                card("3") + "\"J. Doe\",\"Acme\",1989,117,\"Mint\"\r\n", corrupted,
                std::string(10, ' ') + "1"},
    FailureCase{"a blank last line", "CARDS.DAT", card("3") + "\r\n", corrupted,
                std::string(10, ' ') + "1"},
    FailureCase{"a year out of range", "CARDS.DAT", "\"J. Doe\",\"Acme\",40000,117,\"Mint\",1\r\n",
                corrupted, ""},
    FailureCase{"a value beyond a double", "CARDS.DAT", card("1E400"), corrupted, ""},
    FailureCase{"a value beyond Money", "CARDS.DAT", card("922337203685478"), corrupted, ""},
    FailureCase{"a sum beyond Money", "CARDS.DAT", cards({"-922337203685477", "-1"}), corrupted,
                std::string(10, ' ') + "1"},
    FailureCase{"a name the rules refuse", "A+B.DAT", "", badMode, ""},
    FailureCase{"an empty name", "", "", badMode, ""}));

TEST(TotalsScreen, ARefusedNameWithControlBytesIsDrawnAsItsGlyphs) {
    Totals t;
    t.program.currentFile = "A\x0C\x07\x09.DAT";   // form feed, bell, tab
    t.h.terminal.type("x");
    EXPECT_FALSE(t.run());
    const Page& before = t.firstFrame();
    EXPECT_EQ(Harness::rowOf(before, 8), padded("    Retrieving A\x0C\x07\x09.DAT data. . ."));
    expectFrameRows(before);
    EXPECT_EQ(t.h.speaker.tones.size(), 2u);   // the pop-up's two, no bell
}

TEST(TotalsScreen, CountsPastSixteenBitsWithoutPresentingEveryCard) {
    Totals t;
    std::string bytes;
    const int count = 40000;
    for (int i = 0; i < count; ++i) bytes += card("1");
    t.dir.write("CARDS.DAT", bytes);
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.h.row(10), padded(entriesLabel + "     40,000"));
    EXPECT_EQ(t.h.row(12), padded(valueLabel + std::string(8, ' ') + "40,000.00"));
    // The figures change 40,000 times in the model; the terminal is brought up
    // to date only when the screen waits.
    EXPECT_LE(t.h.terminal.presents, 2);
}

}  // namespace
}  // namespace vantor
