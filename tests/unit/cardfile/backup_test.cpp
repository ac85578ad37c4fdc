// Every removal or edit keeps the file as it was beside it, as NAME.BAK: made
// before the new file takes the name, and never in the way of the next one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using testing::TempDir;

const std::string ann = "\"Ann\",\"Acme\",1990,1,\"Mint\",1";
const std::string bob = "\"Bob\",\"Best\",1991,2,\"Good\",2";

TEST(Backup, IsNamedBesideTheFileWithTheExtensionBak) {
    const std::pair<const char*, const char*> cases[] = {
        {"CARDS.DAT", "CARDS.BAK"}, {"CARDS", "CARDS.BAK"},           {"sub/ROOKIES.DAT", "sub/ROOKIES.BAK"},
        {"/a/b/X.Y", "/a/b/X.BAK"}, {"OLD.BAK", "OLD.BAK.BAK"},       {"old.bak", "old.bak.BAK"},
        {".hidden", ".hidden.BAK"}, {"./CARDS.DAT", "./CARDS.BAK"},
    };
    for (const auto& [name, backup] : cases) EXPECT_EQ(backupNameOf(name), backup) << name;
}

// Without hard links (a file system that has none), the backup is a copy.
struct NoHardLinks final : testing::DelegatingFileSystem {
    int link(const char*, const char*) override {
        errno = EPERM;
        return -1;
    }
};

TEST(Backup, IsTheFileAsItWasAfterARemovalOrAnEditWithItsMode) {
    struct Case {
        const char* label;
        bool hardLinks;
        std::optional<std::string> replacement;
        std::string after;
    };
    const Case cases[] = {
        {"a removal, hard-linked", true, std::nullopt, ann + "\r\n"},
        {"an edit, hard-linked", true, "\"Zed\",\"Best\", 1991, 2,\"Good\", 2", ann + "\r\n\"Zed\",\"Best\", 1991, 2,\"Good\", 2\r\n"},
        {"a removal, copied", false, std::nullopt, ann + "\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string before = ann + "\r\n" + bob + "\r\n";
        dir.write("CARDS.DAT", before);
        dir.write("CARDS.BAK", "an older backup\r\n");
        ASSERT_EQ(::chmod(dir.file("CARDS.DAT").c_str(), 0640), 0);
        NoHardLinks noLinks;
        testing::DelegatingFileSystem real;
        FileSystem& files = c.hardLinks ? static_cast<FileSystem&>(real) : noLinks;
        CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, c.replacement, files);
        EXPECT_EQ(dir.read("CARDS.DAT"), c.after) << c.label;
        EXPECT_EQ(dir.read("CARDS.BAK"), before) << c.label;
        struct stat data {}, backup {};
        ::stat(dir.file("CARDS.DAT").c_str(), &data);
        ::stat(dir.file("CARDS.BAK").c_str(), &backup);
        EXPECT_EQ(backup.st_mode & 07777, 0640u) << c.label;
        EXPECT_EQ(data.st_nlink, 1u) << c.label << ": the data file has a name of its own";
        EXPECT_EQ(dir.namesBesides("CARDS.DAT"), std::vector<std::string>{"CARDS.BAK"}) << c.label;
    }
}

TEST(Backup, OneThatCannotBeMadeStopsTheRewrite) {
    struct BackupRefused final : testing::DelegatingFileSystem {
        int rename(const char* from, const char* to) override {
            if (std::string(to).ends_with(".BAK")) {
                errno = EACCES;
                return -1;
            }
            return real().rename(from, to);
        }
    } files;
    TempDir dir;
    const std::string before = ann + "\r\n" + bob + "\r\n";
    dir.write("CARDS.DAT", before);
    try {
        CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, std::nullopt, files);
        ADD_FAILURE() << "rewritten without its backup";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::PathFileAccessError);
        EXPECT_NE(f.detail().find("CARDS.BAK"), std::string::npos) << f.detail();
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), before);
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());
}

// A rewrite killed after the backup was linked, before the new file took the
// name, leaves the data file with a second name of ours; the next one goes on.
TEST(Backup, ALinkAKilledRewriteLeftIsNoOtherLink) {
    const std::string before = ann + "\r\n" + bob + "\r\n";
    for (const char* left : {"CARDS.BAK", ".CARDS.DAT.tmp+99999.bak"}) {
        TempDir dir;
        dir.write("CARDS.DAT", before);
        ASSERT_EQ(::link(dir.file("CARDS.DAT").c_str(), dir.file(left).c_str()), 0);
        CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, std::nullopt);
        EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n") << left;
        EXPECT_EQ(dir.read("CARDS.BAK"), before) << left;
        EXPECT_EQ(dir.namesBesides("CARDS.DAT"), std::vector<std::string>{"CARDS.BAK"}) << left;
    }
    // A link of someone else's is still one a rename would split.
    TempDir dir;
    dir.write("CARDS.DAT", before);
    ASSERT_EQ(::link(dir.file("CARDS.DAT").c_str(), dir.file("COPY.DAT").c_str()), 0);
    EXPECT_THROW(CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, std::nullopt), Failure);
    EXPECT_FALSE(dir.exists("CARDS.BAK"));
}

}  // namespace
}  // namespace vantor
