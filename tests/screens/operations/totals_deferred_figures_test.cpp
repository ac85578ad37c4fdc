// The totals screen draws its figures once, when reading stops, instead of
// after every card. What the user can see must not change: a failure that
// ends the program is reported on the totals page, so the figures of the
// cards counted before it must stand there, in their colours.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/failure.h"
#include "operations/totals_screen.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::FaultyFileSystem;
using testing::Harness;

TEST(TotalsScreenFigures, StandOnThePageWhenAFailureEndsTheProgram) {
    testing::TempDir dir;
    dir.write("CARDS.DAT", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n"
                           "\"A. Roe\",\"Acme\",1990,118,\"Good\",1000\r\n");
    FaultyFileSystem files;
    // The whole file comes with the first read; the look for more fails.
    files.failOn(FaultyFileSystem::Op::Read, 2, EIO);
    Harness h;
    Program program{
        .console = h.console, .printer = h.printer, .currentFile = "CARDS.DAT", .files = files};

    try {
        TotalsScreen(program);
        FAIL() << "the read failure did not reach the caller";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceIOError);
    }
    ASSERT_EQ(h.console.shownPage(), 1);
    EXPECT_EQ(h.row(10, 16, 26), "          2");
    EXPECT_EQ(h.row(12, 16, 32), "         1,012.50");
    EXPECT_TRUE(testing::rowColours(h.screen(), 10, 16, 26, 14, 0));
    EXPECT_TRUE(testing::rowColours(h.screen(), 12, 16, 32, 14, 0));
}

}  // namespace
}  // namespace vantor
