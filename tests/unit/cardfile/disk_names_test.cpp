#include "cardfile/disk_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace vantor {
namespace {

// The names as a UTF-8 locale writes them; the locale is put back after.
struct InUtf8Locale : ::testing::Test {
    void SetUp() override {
        // A null locale only asks for the current name. It is copied because a later setlocale may
        // overwrite the returned text.
        before = std::setlocale(LC_CTYPE, nullptr);
        if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override { std::setlocale(LC_CTYPE, before.c_str()); }
    std::string before;
};

TEST_F(InUtf8Locale, NamesGoToDiskInTheLocalesEncodingAndComeBackAsCodePage437) {
    struct Case {
        std::string cp437, disk;
    };
    const Case cases[] = {
        {"VANTOR.DAT", "VANTOR.DAT"},
        {"CAF\x82.DAT", "CAF\xC3\xA9.DAT"},
        {"\x9A" "BER.DAT", "\xC3\x9C" "BER.DAT"},
        {"\xE1.DAT", "\xC3\x9F.DAT"},   // sharp s
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameToDisk(c.cp437), c.disk) << c.cp437;
        EXPECT_EQ(nameFromDisk(c.disk), c.cp437) << c.disk;
    }
    // Characters without a glyph, and bytes that are no text at all.
    EXPECT_EQ(nameFromDisk("\xE6\x97\xA5.DAT"), "?.DAT");
    // C3 opens a two-byte sequence, but a full stop cannot continue it, so the bytes come back
    // unchanged.
    EXPECT_EQ(nameFromDisk("half\xC3.txt"), "half\xC3.txt");
}

// A name the locale gave (the command line's) is taken only when it comes
// back to the disk byte for byte.
TEST(DiskNames, ANameFromTheLocaleIsTakenOnlyWhenItNamesTheSameFileAgain) {
    struct Case {
        std::string locale, disk;
        std::optional<std::string> cp437;
        bool text;
    };
    const Case cases[] = {
        {"C.UTF-8", "VANTOR.DAT", "VANTOR.DAT", true},
        {"C.UTF-8", "CAF\xC3\x89.DAT", "CAF\x90.DAT", true},
        {"C.UTF-8", "\xC2\xA0.DAT", "\xFF.DAT", true},   // the real no-break space
        {"C.UTF-8", "\xFF.DAT", std::nullopt, false},   // not the no-break space of code page 437
        {"C.UTF-8", "CAF\xC9.DAT", std::nullopt, false},   // Latin-1 in a UTF-8 locale
        {"C.UTF-8", "half\xC3", std::nullopt, false},
        {"C.UTF-8", "\xE2\x82\xAC.DAT", std::nullopt, true},   // the euro sign: no glyph
        // The plain C locale writes names in UTF-8, so it takes them so too.
        {"C", "CAF\xC3\x89.DAT", "CAF\x90.DAT", true},
        {"C", "\xFF.DAT", std::nullopt, false},
    };
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale + " [" + c.disk + "]");
        if (!std::setlocale(LC_CTYPE, c.locale.c_str())) continue;
        EXPECT_EQ(exactNameFromDisk(c.disk), c.cp437);
        EXPECT_EQ(isTextInLocale(c.disk), c.text);
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(DiskNames, CaseIsFoldedForAToZAndTheAccentedLettersOfCodePage437) {
    EXPECT_EQ(caseFolded("Rookies.dat"), "ROOKIES.DAT");
    EXPECT_EQ(caseFolded("caf\x82 \x87\x81\x84\x86\x91\x94\xA4"), "CAF\x90 \x80\x9A\x8E\x8F\x92\x99\xA5");
    // Capitals, sharp s and the braces just after z stay as they are.
    EXPECT_EQ(caseFolded("\x90\xE1{}"), "\x90\xE1{}");
}

TEST(DiskNames, ADriveInFrontIsADeviceThatDoesNotExist) {
    try {
        diskPath("A:X.DAT", systemFileSystem());
        FAIL() << "a drive was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::DeviceUnavailable);
    }
    EXPECT_EQ(diskPath("/NO\\SUCH\\X.DAT", systemFileSystem()), "/NO/SUCH/X.DAT");
}

}  // namespace
}  // namespace vantor
