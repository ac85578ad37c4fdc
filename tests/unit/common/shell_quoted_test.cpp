#include "common/shell_quoted.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vantor {
namespace {

// The locale is put back after each test.
struct ShellQuoted : ::testing::Test {
    void SetUp() override { before = std::setlocale(LC_CTYPE, nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, before.c_str()); }
    std::string before;
};

struct Case {
    std::string text, quoted;
};

// What bash makes of the quoted text as a word of a command line; nothing
// when there is no bash.
std::optional<std::string> readBackByBash(const std::string& quoted) {
    if (::access("/bin/bash", X_OK) != 0) return std::nullopt;
    char script[] = "/tmp/vantor-quoted-XXXXXX";
    const int fd = ::mkstemp(script);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    std::ofstream(script, std::ios::binary) << "printf %s " << quoted << "\n";
    std::FILE* pipe = ::popen((std::string("/bin/bash ") + script).c_str(), "r");
    std::string out;
    for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
    if (pipe) ::pclose(pipe);
    ::unlink(script);
    return out;
}

TEST_F(ShellQuoted, ControlBytesAndBytesThatAreNoTextLeaveTheQuotes) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    const Case cases[] = {
        {"/home/ann/cards/VANTOR.DAT", "/home/ann/cards/VANTOR.DAT"},
        {"a%b+c,d-e.f:g=h@i_j", "a%b+c,d-e.f:g=h@i_j"},
        {"", "''"},
        {"my cards/X.DAT", "'my cards/X.DAT'"},
        {"it's", "'it'\\''s'"},
        {"$HOME`x`\\*?", "'$HOME`x`\\*?'"},
        // A terminal's title set by a name: ESC and BEL leave the quotes.
        {"e\x1b]0;PWNED\ax", "'e'$'\\033'']0;PWNED'$'\\a''x'"},
        {"\ttab", "''$'\\t''tab'"},
        {"end\r\n", "'end'$'\\r\\n'"},
        {std::string("nul\0", 4) + "\x7f", "'nul'$'\\000\\177'"},
        // Valid UTF-8 letters stay; a byte that is no UTF-8 is escaped alone.
        {"CAF\xC3\x89.DAT", "CAF\xC3\x89.DAT"},
        {"sub/\xff.DAT", "'sub/'$'\\377''.DAT'"},
        {"half\xC3", "'half'$'\\303'"},
        {"\xC3\x28", "''$'\\303''('"},
        // C1 controls (CSI is 0x9B) are UTF-8 but act on some terminals.
        {"a\xC2\x9B" "2J", "'a'$'\\302\\233''2J'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellQuoted(c.text), c.quoted) << c.text;
        // Pasted into a shell it is the same bytes (a shell's words hold no byte 0).
        if (c.text.find('\0') != std::string::npos) continue;
        if (const auto back = readBackByBash(c.quoted)) {
            EXPECT_EQ(*back, c.text) << c.quoted;
        }
    }
}

TEST_F(ShellQuoted, InThePlainCLocaleEveryByteAboveAsciiIsEscaped) {
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C"));
    EXPECT_EQ(shellQuoted("CAF\xC3\x89.DAT"), "'CAF'$'\\303\\211''.DAT'");
    EXPECT_EQ(shellQuoted("e\x1b]0;x"), "'e'$'\\033'']0;x'");
}

TEST_F(ShellQuoted, AlwaysQuotesEvenAPlainName) {
    const Case cases[] = {
        {"--bogus", "'--bogus'"},
        {"-\x1b", "'-'$'\\033'"},
        {"", "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(shellQuoted(c.text, Quoting::Always), c.quoted) << c.text;
}

}  // namespace
}  // namespace vantor
