#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "cardfile/file_system.h"

namespace vantor {
namespace {

// The reasons name a path on standard error, where a control byte in it would
// act on the terminal: it is made absolute and quoted as the shell reads it.
TEST(SystemReason, NamesTheFullPathQuotedAsTheShellReadsIt) {
    const std::string here = std::filesystem::current_path().lexically_normal().string();
    if (here.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") !=
        std::string::npos)
        GTEST_SKIP() << "the working folder's own name would be quoted";
    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {"/home/ann/cards/VANTOR.DAT", "cannot create /home/ann/cards/VANTOR.DAT: Permission denied"},
        {"sub/../X.DAT", "cannot create " + here + "/X.DAT: Permission denied"},
        {"e\x1b]0;PWNED\ax/VANTOR.DAT",
         "cannot create '" + here + "/e'$'\\033'']0;PWNED'$'\\a''x/VANTOR.DAT': Permission denied"},
        {"/my cards/X.DAT", "cannot create '/my cards/X.DAT': Permission denied"},
    };
    for (const Case& c : cases) EXPECT_EQ(systemReason(EACCES, "cannot create", c.path), c.reason) << c.path;
}

}  // namespace
}  // namespace vantor
