/*
 * Pins down two layers of file-name checking with tables of sample names. checkFileName reports a
 * bad name by throwing a Failure whose kind is compared here, while chooseFileName returns its
 * verdict in a ChosenName: the resulting name, a message if the typed text was dropped, and a
 * failure kind if it was refused. The chooser is stricter about typed text, so a name such as
 * baseball1993 passes the first and is dropped by the second.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cardfile/file_names.h"
#include "common/failure.h"

namespace vantor {
namespace {

TEST(CheckFileName, PassesNamesTheRulesAllow) {
    // Length limits hang on the dot: baseball1993 has none and passes with 12 characters, while
    // ABCDEFGHI.D below fails with nine before its dot. A ".." standing as a whole path part is
    // accepted, but a..b is not.
    for (const char* name : {"VANTOR.DAT", "cards", "CARDS.DAT", "A:CARDS.DAT", "data/cards.dat", "..\\x.dat",
                             "./CARDS.DAT", "/tmp/x/CARDS.DAT", "baseball1993", "ABCDEFGH.D", "a.bcde",
                             "my file.dat", "caf\x82.dat", "x:..\\y.z", "dir/", "A-B_C.$$$"}) {
        EXPECT_NO_THROW(checkFileName(name)) << name;
    }
}

TEST(CheckFileName, RefusesWhatTheRulesRefuse) {
    // A colon is accepted only after a single leading letter, hence CA:RDS, :x and ab: fail.
    // A:.DAT shows that the part after the drive is judged by itself, as it begins with a dot.
    for (const char* name : {"A+B.DAT", "ABCDEFGHI.D", "a.b.c", ".hidden", "x/.git/y", "a..b", "dir/ABCDEFGHI.X",
                             "CA:RDS", ":x", "ab:", "q?.dat", "*.dat", "a,b", "a;b", "a<b", "a=b", "a>b",
                             "a[1]", "a]", "a|b", "say\"hi\"", "tab\there", "\x1f", "A:.DAT"}) {
        try {
            checkFileName(name);
            // Non-fatal, so the remaining names are still tried.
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

// The chooser's rules for a typed name, in the order in which they decide:
// its length and dots as typed, then capitals without the blanks around, then
// the file-name rules. No name ("") leaves the chooser's default current.
TEST(ChooseFileName, TypedNames) {
    // The leading blanks belong to the messages and are compared too.
    const std::string_view tooLong = "      Filename too long", oneDot = "Only one '.' allowed in filenames",
                           format = "   Invalid file name format", eight = "Up to 8 letters allowed before '.'";
    struct Case {
        std::string typed, current;
        std::string_view dropped;
        std::optional<FailureKind> refused;
    };
    // Neighbouring rows fix the precedence. a.b.c.d.e.f.g has 13 characters, so length wins over
    // its dots; a.bcd.e has five characters after the first dot, so the format message wins over
    // the one about a single dot. abcdefghi.d gets through the chooser's own rules and is refused
    // by the file-name rules, which keeps its capitalised name in current.
    const Case cases[] = {
        {"", "", "", {}},
        {"cards.dat", "CARDS.DAT", "", {}},
        {"cards", "CARDS", "", {}},
        {" X.DAT", "X.DAT", "", {}},
        {"caf\x82.dat", "CAF\x82.DAT", "", {}},   // a to z only change case
        {"abcdefgh.dat", "ABCDEFGH.DAT", "", {}},
        {"abcdefghijklm", "", tooLong, {}},
        {"a.b.c.d.e.f.g", "", tooLong, {}},
        {"a.b.c", "", oneDot, {}},
        {"a.bcde", "", format, {}},
        {"a.bcd.e", "", format, {}},
        {"X.DAT ", "", format, {}},   // the blanks count
        {"  my.dat  ", "", format, {}},
        {"baseball1993", "", eight, {}},
        {"abcdefghi.d", "ABCDEFGHI.D", "", FailureKind::BadFileName},
        {"a+b.dat", "A+B.DAT", "", FailureKind::BadFileName},
        {"   ", "", "", FailureKind::BadFileNameOrNumber},
        {"a:x.dat", "A:X.DAT", "", FailureKind::DeviceUnavailable},
    };
    for (const Case& c : cases) {
        // The brackets make leading and trailing blanks visible in a failure report.
        SCOPED_TRACE("typed [" + c.typed + "]");
        const ChosenName chosen = chooseFileName(c.typed);
        EXPECT_EQ(chosen.current, c.current);
        EXPECT_EQ(chosen.dropped, c.dropped);
        EXPECT_EQ(chosen.refused, c.refused);
    }
}

}  // namespace
}  // namespace vantor
