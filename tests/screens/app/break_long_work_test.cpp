// Ctrl+C during long work, as in a typed answer: "*Break*" and the program
// ends. Other keys typed meanwhile wait for their turn.
#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"
#include "operations/search_records.h"
#include "report/print_listing.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::TempDir;

std::string manyCards(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += "\"Player " + std::to_string(i) + "\",\"Maker\",1990,1,\"Mint\",1\r\n";
    return bytes;
}

bool screenShows(const Harness& h, const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
        if (h.row(row).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(BreakLongWork, CtrlCInASearchPassEndsTheProgram) {
    TempDir dir;
    const std::string bytes = manyCards(20000);
    dir.write("VANTOR.DAT", bytes);
    Harness h;
    h.terminal.type("2\rno such maker\r\x03");
    try {
        SearchRecords(h.program);
        ADD_FAILURE() << "the search went on";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.lastWords, "*Break*");
    }
    EXPECT_TRUE(screenShows(h, "*Break*"));
    EXPECT_EQ(dir.read("VANTOR.DAT"), bytes);
}

TEST(BreakLongWork, KeysTypedDuringAPassWaitForTheirTurn) {
    TempDir dir;
    dir.write("VANTOR.DAT", manyCards(20000));
    Harness h;
    // The Enter for the closing prompt, typed while the file is still read.
    h.terminal.type("2\rno such maker\r\r");
    EXPECT_FALSE(h.runUntilIdle([&] { SearchRecords(h.program); }));
    EXPECT_TRUE(screenShows(h, "not found in VANTOR.DAT database"));
}

// A rewrite is not stopped half-way: Ctrl+C typed while the file is saved
// ends the program once the new file is whole.
TEST(BreakLongWork, CtrlCDuringARemovalEndsTheProgramOnceTheFileIsWhole) {
    TempDir dir;
    const std::string bytes = manyCards(20000);
    dir.write("VANTOR.DAT", bytes);
    Harness h;
    h.terminal.type("1\r\rRy\x03");
    EXPECT_THROW(SearchRecords(h.program), ProgramExit);
    EXPECT_TRUE(screenShows(h, "*Break*"));
    EXPECT_EQ(dir.read("VANTOR.DAT"), bytes.substr(bytes.find('\n') + 1));
    EXPECT_EQ(dir.read("VANTOR.BAK"), bytes);
}

TEST(BreakLongWork, CtrlCInAListingEndsTheProgramAndTheJobIsNotHandedOver) {
    TempDir dir;
    dir.write("VANTOR.DAT", manyCards(20000));
    Harness h;
    h.terminal.type("P\x03");
    EXPECT_THROW(PrintListing(h.program), ProgramExit);
    EXPECT_TRUE(screenShows(h, "*Break*"));
    EXPECT_EQ(h.printer.jobs, 0);
    EXPECT_LT(h.printer.lines.size(), 20000u * 7);
}

}  // namespace
}  // namespace vantor
