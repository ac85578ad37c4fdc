/*
 * Table tests for checkFileName, which returns quietly for an allowed name and throws a Failure
 * for any other, with a kind that tells an empty name from a malformed one.
 */
#include <gtest/gtest.h>

#include <string>

#include "cardfile/file_names.h"
#include "common/failure.h"

namespace vantor {
namespace {

TEST(CheckFileName, PassesNamesTheRulesAllow) {
    for (const char* name : {"VANTOR.DAT", "cards", "CARDS.DAT", "A:CARDS.DAT", "data/cards.dat", "..\\x.dat",
                             "./CARDS.DAT", "/tmp/x/CARDS.DAT", "baseball1993", "ABCDEFGH.D", "a.bcde",
                             "my file.dat", "caf\x82.dat", "x:..\\y.z", "dir/", "A-B_C.$$$"}) {
        EXPECT_NO_THROW(checkFileName(name)) << name;
    }
}

TEST(CheckFileName, RefusesWhatTheRulesRefuse) {
    // ABCDEFGHI.D fails with nine characters before its dot, while baseball1993 passes above with
    // twelve and no dot, so the length limit needs a dot to apply.
    for (const char* name : {"A+B.DAT", "ABCDEFGHI.D", "a.b.c", ".hidden", "x/.git/y", "a..b", "dir/ABCDEFGHI.X",
                             "CA:RDS", ":x", "ab:", "q?.dat", "*.dat", "a,b", "a;b", "a<b", "a=b", "a>b",
                             "a[1]", "a]", "a|b", "say\"hi\"", "tab\there", "\x1f", "A:.DAT"}) {
        try {
            checkFileName(name);
            // Reached only if nothing was thrown; ADD_FAILURE records it and the loop goes on.
            ADD_FAILURE() << name << " was passed";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::BadFileName) << name;
        }
    }
}

TEST(CheckFileName, AnEmptyNameIsBadFileNameOrNumber) {
    try {
        checkFileName("");
        ADD_FAILURE();
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::BadFileNameOrNumber);
        EXPECT_EQ(f.message(), "Bad file name or number");
    }
}

}  // namespace
}  // namespace vantor
