/*
 * Runs PrintListing against a scripted terminal and a recording printer, and compares what reached
 * the printer, line by line and once byte by byte. Expected listings are put together from header,
 * card and closing blocks. A Listing writes the data file, queues the keys and only then runs the
 * screen, since the call does not return until the screen ends or fails. Pop-ups are looked up
 * afterwards in the recorded frames, and the count of jobs tells whether the printed part was sent
 * off.
 */
#include "report/print_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::padded;
using testing::rowColours;
using testing::TempDir;
using Lines = std::vector<std::string>;

// 47 characters with the two closing blanks, so the cursor waits in column 48.
const std::string promptLine = "Enter P to print or R to return to main menu:  ";

Lines header(const std::string& file = "VANTOR.DAT") {
    return {"  ------------------- VANTOR Data-Base -------------------",
            "",
            "  Date printed:  12-20-1994",
            "  Filename    :  " + file,
            "",
            "  Data-Base contents:",
            ""};
}

// Year, number and value follow their labels without a gap because a number brings its own sign
// column and a closing blank: pass " 1989 " for 1989 but "-5 " for -5. The three texts go in bare.
Lines card(const std::string& player, const std::string& maker, const std::string& year,
           const std::string& number, const std::string& condition, const std::string& value) {
    return {"  Player   :  " + player, "  Maker    :  " + maker,   "  Year     : " + year,
            "  Number   : " + number,  "  Condition:  " + condition, "  Value    :$" + value,
            ""};
}

// The form feed counts as a line of its own, which puts the totals second from the end. Tests that
// look only at the totals rely on that position.
Lines closing(const std::string& totals) {
    return {"", "  " + std::string(58, '_'), totals, "\f"};
}

Lines joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The directory is declared before the harness, so it is made first and removed last.
struct Listing {
    TempDir dir;
    Harness h;

    // Writes the data file (unless null) and runs the listing with these keys.
    void run(const char* data, const std::string& keys) {
        // Null and "" differ: null leaves the directory without a data file, while "" writes an
        // empty one, which lists as zero records.
        if (data) dir.write("VANTOR.DAT", data);
        // Keys must be queued before the call. A screen that asks for more keys than were scripted
        // is stopped by an exception.
        h.terminal.type(keys);
        PrintListing(h.program);
    }
    const Lines& lines() const { return h.printer.lines; }

    // Whether the pop-up ever showed this text.
    bool prompted(const std::string& text) const {
        // Looks through all frames, since the pop-up has been answered and cleared by the time the
        // screen returns. Its text starts in column 25 of row 12, so a text of 26 characters is
        // compared with columns 25 to 50.
        for (const Frame& f : h.terminal.frames)
            if (Harness::rowOf(f.page, 12, 25, 24 + static_cast<int>(text.size())) == text) return true;
        return false;
    }
};

TEST(PrintListing, AnEmptyFilePrintsTheHeaderTheTotalsAndTheFormFeed) {
    Listing l;
    l.run("", "P");
    const Lines expected = joined({header(), closing("  Total Records:  0          Value:  0 ")});
    EXPECT_EQ(l.lines(), expected);

    std::string bytes;
    // Each line goes out with CR LF, the form feed's line included.
    for (const std::string& line : expected) bytes += line + "\r\n";
    EXPECT_EQ(l.h.printer.bytes, bytes);
    EXPECT_TRUE(l.h.printer.bytes.ends_with("\x0C\r\n"));
    EXPECT_EQ(l.h.printer.jobs, 1);
}

TEST(PrintListing, EachCardIsSevenLinesAndTheTotalIsSummedInSinglePrecision) {
    Listing l;
    l.run("\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n"
          "\"A. Roe\",\"\",-5,-12,\"Fair\",-3\r\n"
          "\"Big One\",\"Topps\",2001,1,\"Good\",1234567.89\r\n"
          "\"Huge\",\"Fleer\",1990,2,\"Poor\",12345678\r\n"
          "\"Half\",\"Bowman\", 1991, 3,\"Mint\", .5\r\n",
          "p");
    // 12.5 - 3 + 1234567.875 + 12345678 + 0.5 added one by one in binary32.
    const float total = ((((12.5f + -3.0f) + 1234567.89f) + 12345678.0f) + 0.5f);
    // Pins the arithmetic before the listing is compared. The sum reaches 1234577.375 exactly,
    // then 13580255.375 rounds to 13580255, because floats of this size are whole numbers. Adding
    // 0.5 gives a tie, which goes to the even 13580256.
    ASSERT_EQ(total, 13580256.0f);
    // Numbers show at most seven significant digits: 1234567.875 becomes 1234568, and 12345678
    // needs eight digits, so it turns to exponent form.
    EXPECT_EQ(l.lines(), joined({header(),
                                 card("J. Doe", "Acme", " 1989 ", " 117 ", "Mint", " 12.5 "),
                                 card("A. Roe", "", "-5 ", "-12 ", "Fair", "-3 "),
                                 card("Big One", "Topps", " 2001 ", " 1 ", "Good", " 1234568 "),
                                 card("Huge", "Fleer", " 1990 ", " 2 ", "Poor", " 1.234568E+07 "),
                                 card("Half", "Bowman", " 1991 ", " 3 ", "Mint", " .5 "),
                                 closing("  Total Records:  5          Value:  1.358026E+07 ")}));
    EXPECT_EQ(l.h.printer.jobs, 1);
}

// The blanks after the count shrink as it grows: one digit takes ten blanks, two take nine and
// three take eight.
TEST(PrintListing, TheTotalsLineStartsItsValueInColumn29) {
    struct Case {
        std::string data;
        std::string totals;
    };
    std::string many;
    for (int i = 0; i < 25; ++i) many += "\"P\",\"M\",1990,1,\"C\",1\r\n";
    // Each cent vanishes on its own; summed apart from the large value they
    // would make a dollar.
    std::string cents = "\"A\",\"M\",1990,1,\"C\",1000000\r\n";
    // Floats near 1000000 lie 0.0625 apart, so adding .01 rounds back to the same number each
    // time. Summing the cents first would give 1000001.
    for (int i = 0; i < 100; ++i) cents += "\"P\",\"M\",1990,1,\"C\",.01\r\n";
    const Case cases[] = {
        // A small value added to a large single-precision total vanishes.
        {"\"A\",\"M\",1990,1,\"C\",1000000\r\n\"B\",\"M\",1990,2,\"C\",.01\r\n",
         "  Total Records:  2          Value:  1000000 "},
        {many, "  Total Records:  25         Value:  25 "},
        {cents, "  Total Records:  101        Value:  1000000 "},
    };
    for (const Case& c : cases) {
        Listing l;
        l.run(c.data.c_str(), "P");
        // Guards the index below: with fewer than two lines the unsigned size minus 2 would wrap
        // around.
        ASSERT_GE(l.lines().size(), 2u);
        const std::string& totals = l.lines()[l.lines().size() - 2];
        EXPECT_EQ(totals, c.totals);
        // Offset 28 is column 29, which holds the blank before the word.
        EXPECT_EQ(totals.substr(28, 7), " Value:");
    }
}

TEST(PrintListing, TheCountIsNotLimitedToSixteenBits) {
    std::string data;
    // 32768 is one more than a signed 16-bit integer holds. The values are 0 so that only the
    // count is put to the test.
    for (int i = 0; i < 32768; ++i) data += "\"P\",\"M\",1990,1,\"C\",0\r\n";
    Listing l;
    l.run(data.c_str(), "P");
    ASSERT_GE(l.lines().size(), 2u);
    EXPECT_EQ(l.lines()[l.lines().size() - 2], "  Total Records:  32768      Value:  0 ");
}

TEST(PrintListing, AsksForPOrRWithTheSentenceOnRowSix) {
    Listing l;
    l.dir.write("VANTOR.DAT", "");
    // No key is scripted, so the screen stops at its question and can be inspected as the user
    // would see it.
    EXPECT_TRUE(l.h.runUntilIdle([&] { PrintListing(l.h.program); }));
    const Page& p = l.h.screen();
    EXPECT_EQ(l.h.row(6), padded("This option sends the contents of VANTOR.DAT to your printer."));
    EXPECT_TRUE(rowColours(p, 6, 1, 80, 7, 0));
    EXPECT_EQ(l.h.row(25), padded(promptLine));
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 7, 1));
    EXPECT_EQ(l.h.console.cursorRow(), 25);
    EXPECT_EQ(l.h.console.rawCursorColumn(), 48);
    EXPECT_TRUE(l.lines().empty());
}

TEST(PrintListing, OnlyPPrints) {
    const std::vector<Key> keys = {Key::typed('R'), Key::typed('r'), Key::Enter, Key::Escape, Key::typed(' '),
                                   Key::typed('q'), Key::extended(scan::F1)};
    for (const Key key : keys) {
        Listing l;
        l.dir.write("VANTOR.DAT", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
        // One Key is pressed rather than text typed, because F1 is an extended key with no
        // character to type.
        l.h.terminal.press(key);
        PrintListing(l.h.program);
        EXPECT_TRUE(l.lines().empty()) << ::testing::PrintToString(key);
        EXPECT_EQ(l.h.printer.jobs, 0);
        // The screen stays as it was asked, with the viewport on the work area.
        EXPECT_EQ(l.h.row(25), padded(promptLine));
        EXPECT_EQ(l.h.console.viewportFirst(), 5);
        EXPECT_EQ(l.h.console.viewportLast(), 23);
    }
}

TEST(PrintListing, APrinterNotReadySendsNothingAndOpensNoFile) {
    // Only the exact ready byte counts; no data file exists, so opening it would fail.
    for (std::uint8_t status : {std::uint8_t{0xDE}, std::uint8_t{0x5F}, std::uint8_t{0xFF}, std::uint8_t{0}}) {
        Listing l;
        l.h.printer.status = status;
        // The single key answers the pop-up. If the screen asked its P or R question first, that
        // question would use up the x and the pop-up would find no key.
        l.run(nullptr, "x");
        EXPECT_TRUE(l.prompted("Printer not Ready, Please check !")) << int(status);
        EXPECT_TRUE(l.lines().empty());
        EXPECT_EQ(l.h.printer.jobs, 0);
        EXPECT_EQ(l.h.program.answer, "X");
        // Shows that the printer is checked before the question is put.
        EXPECT_NE(l.h.row(25), padded(promptLine));
    }
}

TEST(PrintListing, AFileCutShortPrintsTheCardsBeforeItAndSaysSo) {
    Listing l;
    // The second card stops after two of its six fields. P starts the listing and k answers the
    // pop-up.
    l.run("\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n\"B. Roe\",\"Acme\"", "Pk");
    EXPECT_TRUE(l.prompted("   Error!  File corrupted."));
    // Nothing of the broken card appears, so a card is read whole before its first line is
    // printed. The totals and the form feed are left out too.
    EXPECT_EQ(l.lines(), joined({header(), card("J. Doe", "Acme", " 1989 ", " 117 ", "Mint", " 12.5 ")}));
    // What was printed before the failure still goes out as a job.
    EXPECT_EQ(l.h.printer.jobs, 1);
    EXPECT_EQ(l.h.program.answer, "K");
}

TEST(PrintListing, AFileThatCannotBeOpenedIsAnsweredAndNothingIsPrinted) {
    Listing l;
    l.run(nullptr, "Pk");
    EXPECT_TRUE(l.prompted("   Error!  File not found."));
    // Even the header is missing, so the file has to be opened before the first line goes out.
    EXPECT_TRUE(l.lines().empty());
    EXPECT_EQ(l.h.program.answer, "K");
}

TEST(PrintListing, AFileNameTheSystemRefusesIsABadFileMode) {
    Listing l;
    // Nine letters stand before the dot. No such file exists either, yet the answer must be about
    // the name and not about a missing file.
    l.h.program.currentFile = "ABCDEFGHI.D";
    l.run(nullptr, "Pk");
    EXPECT_TRUE(l.prompted("   Error!  Bad file mode."));
    EXPECT_TRUE(l.lines().empty());
}

// These failures have no pop-up on this screen, so they leave PrintListing as a Failure exception.
// Only P is scripted, because no pop-up waits for an answer.
TEST(PrintListing, OtherFailuresEndTheProgramAfterThePrintedPartGoesOut) {
    struct Case {
        const char* data;
        FailureKind kind;
    } cases[] = {
        {"\"J. Doe\",\"Acme\",99999,117,\"Mint\",12.5\r\n", FailureKind::Overflow},
        // A value no single-precision number holds.
        {"\"J. Doe\",\"Acme\",1989,117,\"Mint\",1E+39\r\n", FailureKind::Overflow},
        // Each value fits, their sum does not.
        {"\"A\",\"M\",1,1,\"C\",3E+38\r\n\"B\",\"M\",1,1,\"C\",3E+38\r\n", FailureKind::Overflow},
    };
    for (const Case& c : cases) {
        Listing l;
        try {
            l.run(c.data, "P");
            ADD_FAILURE() << "no failure for " << (c.data ? c.data : "a missing file");
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind);
        }
        // The job has to be finished while the exception passes through, as nothing calls the
        // printer after the catch.
        EXPECT_EQ(l.h.printer.jobs, 1);
    }
}

// A printer that fails part way, as the CUPS backend does when the server
// stops answering within the job's limit (it cancels the job itself).
TEST(PrintListing, APrinterThatFailsPartWayIsAnsweredAndTheMenuComesBack) {
    class FailingPrinter final : public Printer {
    public:
        explicit FailingPrinter(FailureKind kind) : kind_(kind) {}
        std::uint8_t readStatus() override { return printerReady; }
        void sendLine(std::string_view) override {
            // The third line of the listing is still part of the header, so two lines succeed and
            // the failure comes before any card.
            if (++lines_ == 3) throw Failure(kind_, "printer");
        }
        void finishJob() override { ++finishes; }
        int finishes = 0;

    private:
        FailureKind kind_;
        int lines_ = 0;
    };
    const std::pair<FailureKind, const char*> cases[] = {
        {FailureKind::DeviceTimeout, "   Error!  Printer did not answer."},
        {FailureKind::DeviceFault, "   Error!  Device fault."},
        {FailureKind::OutOfPaper, "   Error!  Out of paper."},
        {FailureKind::DeviceIOError, "   Error!  Device I/O error."},
    };
    for (const auto& [kind, text] : cases) {
        TempDir dir;
        dir.write("VANTOR.DAT", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
        Harness h;
        FailingPrinter printer(kind);
        // Built by hand to join the harness's console to the failing printer; h.program would
        // print to the recording one.
        Program program{.console = h.console, .printer = printer};
        h.terminal.type("P");
        // With only P scripted, the pop-up finds no key and the run stops there. That leaves the
        // pop-up on the shown page, where the next check reads it.
        EXPECT_TRUE(h.runUntilIdle([&] { PrintListing(program); })) << text;
        EXPECT_EQ(h.row(12, 25, 24 + static_cast<int>(std::string_view(text).size())), text);
    }
}

TEST(PrintListing, ALineLongerThanThePrinterContinuesOnTheNext) {
    // The label takes 14 columns: 14 + 66 is exactly 80, while 14 + 67 is 81 and sends the whole
    // text to the next line. The 100 characters start on a fresh line too and split into 80 and
    // 20.
    const std::string fits(66, 'a');          // with its label exactly 80 columns
    const std::string moves(67, 'b');         // no longer fits beside its label
    const std::string wraps(100, 'c');        // longer than a whole printer line
    Listing l;
    const std::string data = "\"" + fits + "\",\"" + moves + "\",1,1,\"" + wraps + "\",1\r\n";
    l.run(data.c_str(), "P");
    const Lines& lines = l.lines();
    ASSERT_GE(lines.size(), 15u);
    const Lines expected = {
        // The 80th character ends the line at once, so the line end after it
        // leaves an empty line.
        "  Player   :  " + fits, "",
        "  Maker    :  ", moves,
        "  Year     :  1 ",
        "  Number   :  1 ",
        "  Condition:  ", wraps.substr(0, 80), wraps.substr(80),
    };
    // Skips the seven header lines.
    EXPECT_EQ(Lines(lines.begin() + 7, lines.begin() + 7 + static_cast<long>(expected.size())), expected);
}

}  // namespace
}  // namespace vantor
