// The data file shared with other programs: each write holds the lock and
// writes to the file the name names at that moment, a removal or edit works
// on the file as it stands then, and the rewrite never shows the cards to
// anyone the old file did not. The other program is played by the test,
// through the file seam, at the exact step where it matters.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::string_literals;
using testing::TempDir;

const std::string ann = "\"Ann\",\"Acme\",1990,1,\"Mint\",1";
const std::string bob = "\"Bob\",\"Best\",1991,2,\"Good\",2";
const std::string cid = "\"Cid\",\"Cole\",1992,3,\"Fair\",3";

CardRecord card(const std::string& player) { return {player, "Maker", 2000, 7, "Mint", Money::fromCount(50000)}; }

// Runs `other` once, the first time the program takes the lock: what another
// program did just before this one got the lock.
class OtherProgramFirst final : public testing::DelegatingFileSystem {
public:
    std::function<void()> other;
    std::vector<std::string> calls;   // "lock", "unlock", "write", "rename" in order
    int flock(int fd, int op) override {
        calls.push_back(op & LOCK_UN ? "unlock" : "lock");
        if ((op & LOCK_EX) && other) std::exchange(other, nullptr)();
        return real().flock(fd, op);
    }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        calls.push_back("write");
        return real().write(fd, b, n);
    }
    int rename(const char* a, const char* b) override {
        calls.push_back("rename");
        return real().rename(a, b);
    }
};

// What another program's rewrite does: a new file put in place by renaming.
void replaceByRenaming(const TempDir& dir, const std::string& name, const std::string& bytes) {
    dir.write(name + ".other", bytes);
    std::filesystem::rename(dir.file(name + ".other"), dir.file(name));
}

// Reads to the card whose player is `player` and gives it as shown.
ShownCard shown(const std::string& name, const std::string& player) {
    CardFile::Reader file = CardFile::openForReading(name);
    while (!file.atEnd()) {
        if (file.readCard().player == player) return file.lastCardShown();
    }
    ADD_FAILURE() << player << " not found";
    return {};
}

TEST(SharedDataFile, AnAppendGoesToTheFileTheNameNamesWhenItWrites) {
    TempDir dir;
    dir.write("CARDS.DAT", ann + "\r\n");
    OtherProgramFirst files;
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
    // The old file, held open by nobody but this program, is kept to see it untouched.
    const int oldFile = ::open(dir.file("CARDS.DAT").c_str(), O_RDONLY);
    files.other = [&] { replaceByRenaming(dir, "CARDS.DAT", ann + "\r\n" + bob + "\r\n"); };
    file.appendCard(card("New"));
    file.appendCard(card("Newer"));
    file.closeFile();
    EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n" + bob + "\r\n" + formatCardLine(card("New")) + "\r\n" +
                                         formatCardLine(card("Newer")) + "\r\n");
    struct stat old {};
    ::fstat(oldFile, &old);
    EXPECT_EQ(old.st_size, static_cast<off_t>(ann.size() + 2));
    ::close(oldFile);
}

TEST(SharedDataFile, EachWriteIsMadeUnderTheLock) {
    TempDir dir;
    dir.write("CARDS.DAT", ann + "\r\n" + bob + "\r\n");
    OtherProgramFirst files;
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
    file.appendCard(card("New"));
    file.closeFile();
    CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Ann"), std::nullopt, files);
    // One lock for the card, then one for the rewrite, held until the renames
    // of the backup and of the new file.
    EXPECT_EQ(files.calls,
              (std::vector<std::string>{"lock", "write", "unlock", "lock", "write", "rename", "rename"}));
}

TEST(SharedDataFile, AnotherProgramsCardsSurviveAnAppendThatWaitedForTheLock) {
    TempDir dir;
    dir.write("CARDS.DAT", ann + "\r\n");
    OtherProgramFirst files;
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
    // The other program appended after this one opened the file.
    files.other = [&] {
        CardFile::Appender other = CardFile::openForAppend(dir.file("CARDS.DAT"));
        other.appendCard(card("Other"));
    };
    file.appendCard(card("Mine"));
    EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n" + formatCardLine(card("Other")) + "\r\n" +
                                         formatCardLine(card("Mine")) + "\r\n");
}

TEST(SharedDataFile, ARemovalWorksOnTheFileAsItStandsNow) {
    struct Case {
        const char* label;
        std::string otherWrote;                // the file after the other program, before the lock
        std::optional<std::string> after;      // none: "Card changed", nothing changed
    };
    const std::string start = ann + "\r\n" + bob + "\r\n" + cid + "\r\n";
    const Case cases[] = {
        {"nobody else wrote", start, ann + "\r\n" + cid + "\r\n"},
        {"a card was added", start + "\"Dan\",\"Dot\",1,1,\"A\",1\r\n",
         ann + "\r\n" + cid + "\r\n\"Dan\",\"Dot\",1,1,\"A\",1\r\n"},
        {"the card before was removed", bob + "\r\n" + cid + "\r\n", cid + "\r\n"},
        {"the card was edited", ann + "\r\n\"Bob\",\"Best\", 1991, 2,\"Good\", 9\r\n" + cid + "\r\n", std::nullopt},
        {"the card was removed", ann + "\r\n" + cid + "\r\n", std::nullopt},
        {"the card is there twice, neither where it was shown", bob + "\r\n" + cid + "\r\n" + bob + "\r\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("CARDS.DAT", start);
        const ShownCard bobShown = shown("CARDS.DAT", "Bob");
        OtherProgramFirst files;
        files.other = [&] { replaceByRenaming(dir, "CARDS.DAT", c.otherWrote); };
        try {
            CardFile::replaceCard("CARDS.DAT", bobShown, std::nullopt, files);
            EXPECT_TRUE(c.after) << c.label;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::CardChanged) << c.label;
            EXPECT_FALSE(c.after) << c.label;
        }
        EXPECT_EQ(dir.read("CARDS.DAT"), c.after.value_or(c.otherWrote)) << c.label;
        // The file as the other program left it is the backup of a rewrite.
        if (c.after) {
            EXPECT_EQ(dir.namesBesides("CARDS.DAT"), std::vector<std::string>{"CARDS.BAK"}) << c.label;
            EXPECT_EQ(dir.read("CARDS.BAK"), c.otherWrote) << c.label;
        } else {
            EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty()) << c.label;
        }
    }
}

TEST(SharedDataFile, AnEditReplacesOnlyItsLineAndKeepsEveryOtherByte) {
    TempDir dir;
    // A code 0 in another card, a lone CR line end, an LF inside a line, and
    // an end mark, which the rewrite may drop.
    const std::string odd = "\"Z\0e\",\"M\",1,2,\"C\",3\r"s + "\"Y\",\"M\n\",1,2,\"C\",3\r\n";
    dir.write("CARDS.DAT", odd + bob + "\r\n" + cid + "\x1a");
    const CardRecord edited{"Bob", "Best", 1991, 2, "Good", Money::fromCount(990000)};
    CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), formatEditedLine(edited));
    EXPECT_EQ(dir.read("CARDS.DAT"), odd + formatEditedLine(edited) + "\r\n" + cid);
}

TEST(SharedDataFile, AByteTwentySixInsideTheDataIsRefusedAndNothingChanges) {
    TempDir dir;
    const std::string bytes = ann + "\r\n" + bob + "\r\n\x1a" + cid + "\r\n";
    dir.write("CARDS.DAT", bytes);
    try {
        CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), std::nullopt);
        ADD_FAILURE() << "removed before a byte 26 inside the data";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::FileCorrupted);
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), bytes);
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());
}

// The folder is looked at on every write into the new file: never is any
// file in it readable by more than the old file, or owned by anyone else.
class WatchesTheFolder final : public testing::DelegatingFileSystem {
public:
    explicit WatchesTheFolder(std::string folder) : folder_(std::move(folder)) {}
    mode_t widest = 0;
    int looks = 0;
    std::vector<std::string> owners;   // "uid:gid" of every temporary file seen
    ssize_t write(int fd, const void* b, std::size_t n) override {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0 || entry.path().filename() == "CARDS.DAT") continue;
            widest |= info.st_mode & 07777;
            owners.push_back(std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid));
            ++looks;
        }
        return real().write(fd, b, n);
    }

private:
    std::string folder_;
};

TEST(SharedDataFile, TheRewriteKeepsOwnerGroupAndModeAndShowsNoCardToOthers) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "\"Player " + std::to_string(i) + "\",\"Maker\",1990,1,\"Mint\",1\r\n";
    bytes += bob + "\r\n";
    dir.write("CARDS.DAT", bytes);
    ASSERT_EQ(::chmod(dir.file("CARDS.DAT").c_str(), 0600), 0);
    // Another user's file, where this system allows the test to give it one.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.file("CARDS.DAT").c_str(), 4321, 8765), 0);
    }
    struct stat before {};
    ::stat(dir.file("CARDS.DAT").c_str(), &before);

    WatchesTheFolder files(dir.path());
    CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), std::nullopt, files);
    EXPECT_GT(files.looks, 0);
    EXPECT_EQ(files.widest & ~mode_t{0600}, 0u) << std::oct << files.widest;
    for (const std::string& owner : files.owners) {
        EXPECT_EQ(owner, std::to_string(before.st_uid) + ":" + std::to_string(before.st_gid));
    }
    struct stat after {};
    ::stat(dir.file("CARDS.DAT").c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.read("CARDS.DAT"), bytes.substr(0, bytes.size() - bob.size() - 2));
}

// Another tool writes the file in place (cp over it, an editor, cat >): the
// same file, other bytes, and lines that moved while each kept its length, so
// the card shown may have another card at its old place, or a copy.
TEST(SharedDataFile, ACardIsFoundByTheBytesItWasReadFromAfterTheFileWasWrittenInPlace) {
    const auto line = [](const std::string& player) { return "\"" + player + "\",\"Mk\",1990,1,\"C\",1\r\n"; };
    const auto file = [&](std::initializer_list<const char*> players) {
        std::string bytes;
        for (const char* p : players) bytes += line(p);
        return bytes;
    };
    const std::string edited = "\"EE\",\"Mk\", 1990, 1,\"C\", 1";
    const std::string nine = file({"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"});
    const std::string twins = file({"P1", "P2", "P3", "P4", "P5", "P6", "P5", "P8"});
    struct Case {
        const char* label;
        std::string before;                    // the card shown is the first P5 in it
        std::optional<std::string> inPlace;    // what the other tool wrote meanwhile
        std::optional<std::string> replacement;
        std::optional<std::string> after;      // none: "Card changed", the file left alone
    };
    const Case cases[] = {
        {"P1 gone: P5 is removed, not P6", nine, file({"P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"}), std::nullopt,
         file({"P2", "P3", "P4", "P6", "P7", "P8", "P9"})},
        {"P1 gone: P5 is edited, not P6", nine, file({"P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"}), edited,
         file({"P2", "P3", "P4"}) + edited + "\r\n" + file({"P6", "P7", "P8", "P9"})},
        {"P5 gone", nine, file({"P1", "P2", "P3", "P4", "P6", "P7", "P8", "P9"}), std::nullopt, std::nullopt},
        {"P1 gone, P5 twice now", nine, file({"P2", "P3", "P4", "P5", "P5", "P6", "P7", "P8"}), std::nullopt,
         std::nullopt},
        {"two copies, nothing written: the one shown", twins, std::nullopt, edited,
         file({"P1", "P2", "P3", "P4"}) + edited + "\r\n" + file({"P6", "P5", "P8"})},
        {"two copies, the same bytes written again", twins, twins, edited,
         file({"P1", "P2", "P3", "P4"}) + edited + "\r\n" + file({"P6", "P5", "P8"})},
        {"two copies, a line after them changed", twins, file({"P1", "P2", "P3", "P4", "P5", "P6", "P5", "P9"}),
         edited, file({"P1", "P2", "P3", "P4"}) + edited + "\r\n" + file({"P6", "P5", "P9"})},
        {"two copies, a line before them changed", twins, file({"X1", "P2", "P3", "P4", "P5", "P6", "P5", "P8"}),
         edited, std::nullopt},
        {"two copies, P1 gone", twins, file({"P2", "P3", "P4", "P5", "P6", "P5", "P8"}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("CARDS.DAT", c.before);
        struct stat was {};
        ::stat(dir.file("CARDS.DAT").c_str(), &was);
        CardFile::Reader reader = CardFile::openForReading("CARDS.DAT");
        reader.keepTrackOfPlace();
        while (reader.readCard().player != "P5") {
        }
        // P5 is on the screen; R or E comes after the other tool wrote.
        if (c.inPlace) dir.write("CARDS.DAT", *c.inPlace);
        const ShownCard p5 = reader.lastCardShown();
        reader.closeFile();
        struct stat is {};
        ::stat(dir.file("CARDS.DAT").c_str(), &is);
        ASSERT_EQ(is.st_ino, was.st_ino) << c.label << ": written in place";
        try {
            CardFile::replaceCard("CARDS.DAT", p5, c.replacement);
            EXPECT_TRUE(c.after) << c.label << ": changed";
        } catch (const Failure& f) {
            EXPECT_FALSE(c.after) << c.label << ": " << f.what();
            EXPECT_EQ(f.kind(), FailureKind::CardChanged) << c.label;
        }
        EXPECT_EQ(dir.read("CARDS.DAT"), c.after.value_or(c.inPlace.value_or(c.before))) << c.label;
    }
}

// A rewrite by someone who may not give the file its owner (anyone but the
// superuser), or its group either (one who is not a member of it).
TEST(SharedDataFile, TheGroupIsKeptOrTheRewriteRefusedWhereItsMembersWouldLoseAccess) {
    struct Case {
        const char* label;
        mode_t mode;
        bool groupMayBeGiven;   // the rewriting user is a member of the file's group
        bool rewritten;
    };
    const Case cases[] = {
        {"a member keeps group and mode 0664", 0664, true, true},
        {"a member keeps group and mode 0660", 0660, true, true},
        {"no member: 0660 would shut the group out", 0660, false, false},
        {"no member: 0640 would shut the group out", 0640, false, false},
        {"no member: 0644 gives the group what others have", 0644, false, true},
        {"no member: 0604 gives the new group nothing", 0604, false, true},
    };
    // A group this test can tell from the user's own: the superuser may give
    // any; others keep their own, which is then both the old and the new one.
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("CARDS.DAT", ann + "\r\n" + bob + "\r\n");
        if (root) {
            ASSERT_EQ(::chown(dir.file("CARDS.DAT").c_str(), 4321, 8765), 0);
        }
        ASSERT_EQ(::chmod(dir.file("CARDS.DAT").c_str(), c.mode), 0);
        struct Refusing final : testing::DelegatingFileSystem {
            bool groupMayBeGiven = false;
            int fchown(int fd, uid_t owner, gid_t group) override {
                if (owner != static_cast<uid_t>(-1) || !groupMayBeGiven) {
                    errno = EPERM;
                    return -1;
                }
                return real().fchown(fd, owner, group);
            }
        } files;
        files.groupMayBeGiven = c.groupMayBeGiven;
        struct stat before {};
        ::stat(dir.file("CARDS.DAT").c_str(), &before);
        try {
            CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), std::nullopt, files);
            EXPECT_TRUE(c.rewritten) << c.label << ": rewritten";
        } catch (const Failure& f) {
            EXPECT_FALSE(c.rewritten) << c.label << ": " << f.what();
            EXPECT_EQ(f.kind(), FailureKind::GroupNotKept) << c.label;
        }
        struct stat after {};
        ::stat(dir.file("CARDS.DAT").c_str(), &after);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.label;
        if (!c.rewritten) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.label;
            EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n" + bob + "\r\n") << c.label;
            EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty()) << c.label << ": nothing left behind";
            continue;
        }
        EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n") << c.label;
        if (root) {
            EXPECT_EQ(after.st_gid == before.st_gid, c.groupMayBeGiven) << c.label;
        }
    }
}

TEST(SharedDataFile, AFileWithTwoHardLinksIsRefusedNotSplit) {
    TempDir dir;
    const std::string bytes = ann + "\r\n" + bob + "\r\n";
    dir.write("CARDS.DAT", bytes);
    std::filesystem::create_hard_link(dir.file("CARDS.DAT"), dir.file("COPY.DAT"));
    try {
        CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), std::nullopt);
        ADD_FAILURE() << "a hard-linked file was rewritten";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::FileHasLinks);
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), bytes);
    EXPECT_TRUE(std::filesystem::equivalent(dir.file("CARDS.DAT"), dir.file("COPY.DAT")));
    // Appending writes in place, so both names see the card.
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT");
    file.appendCard(card("New"));
    file.closeFile();
    EXPECT_EQ(dir.read("COPY.DAT"), bytes + formatCardLine(card("New")) + "\r\n");
}

TEST(SharedDataFile, ALinkToALongNameIsRewrittenWithAShortTemporaryName) {
    TempDir dir;
    const std::string longName(250, 'x');
    dir.write(longName, ann + "\r\n" + bob + "\r\n");
    std::filesystem::create_symlink(longName, dir.file("CARDS.DAT"));
    CardFile::replaceCard("CARDS.DAT", shown("CARDS.DAT", "Bob"), std::nullopt);
    EXPECT_EQ(dir.read(longName), ann + "\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("CARDS.DAT")));
    std::vector<std::string> names = dir.namesBesides("CARDS.DAT");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{longName, longName + ".BAK"}));
}

TEST(SharedDataFile, OddFilesAreBadFileModeAndNeverWaitedOn) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("FOLDER"));
    ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("ZERO"));
    std::filesystem::create_symlink("/dev/null", dir.file("NULL"));
    const std::vector<std::function<void(const std::string&)>> opens = {
        [](const std::string& n) { ensureExists(n); },
        [](const std::string& n) { CardFile::openForReading(n); },
        [](const std::string& n) { CardFile::openForAppend(n); },
        [](const std::string& n) { CardFile::openForRewrite(n); },
        [](const std::string& n) { CardFile::replaceCard(n, ShownCard{ann}, std::nullopt); },
    };
    for (const char* name : {"FOLDER", "FIFO", "ZERO", "NULL"}) {
        for (std::size_t i = 0; i < opens.size(); ++i) {
            try {
                opens[i](name);
                ADD_FAILURE() << name << " opened, way " << i;
            } catch (const Failure& f) {
                EXPECT_EQ(f.kind(), FailureKind::BadFileMode) << name << ", way " << i;
            }
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("FIFO")));
    EXPECT_EQ(dir.namesBesides("").size(), 4u);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// A file system without locks is written as a single program writes; any
// other failure of the lock is the write's failure, and nothing is written.
TEST(SharedDataFile, ALockThatFailsIsAFailureUnlessThereAreNoLocksAtAll) {
    struct Case {
        int error;
        bool written;
    };
    for (const Case& c : {Case{ENOLCK, true}, Case{EOPNOTSUPP, true}, Case{EIO, false}, Case{EBADF, false}}) {
        TempDir dir;
        dir.write("CARDS.DAT", ann + "\r\n");
        testing::FaultyFileSystem files;
        files.failOn(testing::FaultyFileSystem::Op::Flock, 1, c.error, true);
        bool appended = false, replaced = false;
        try {
            CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
            file.appendCard(card("New"));
            appended = true;
            CardFile::replaceCard("CARDS.DAT", ShownCard{ann}, std::nullopt, files);
            replaced = true;
        } catch (const Failure&) {
        }
        EXPECT_EQ(appended && replaced, c.written) << c.error;
        EXPECT_EQ(dir.read("CARDS.DAT"), c.written ? formatCardLine(card("New")) + "\r\n" : ann + "\r\n") << c.error;
    }
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Watches the one moment the sharing test above cannot see: between the
// temporary file's creation and the fchmod that gives it the old file's mode,
// another user may open it, and an open descriptor keeps reading it later.
class WatchesTheTemporaryFileBeingMade final : public testing::DelegatingFileSystem {
public:
    bool noLocks = false;
    std::vector<mode_t> asked;    // the mode argument of each creating open of a temporary name
    std::vector<mode_t> given;    // the mode the file had right after that open
    int open(const char* path, int flags, mode_t mode) override {
        const int fd = real().open(path, flags, mode);
        if (fd >= 0 && (flags & O_CREAT) && std::string_view(path).find(".tmp+") != std::string_view::npos) {
            asked.push_back(mode);
            struct stat info {};
            given.push_back(real().fstat(fd, &info) == 0 ? info.st_mode & 07777 : 07777);
        }
        return fd;
    }
    int flock(int fd, int op) override {
        if (!noLocks) return real().flock(fd, op);
        errno = ENOLCK;
        return -1;
    }
};

// The mode the process creates files with is cleared, so that what a file is
// created with is what it gets, whatever the user's umask would hide.
class NoUmask {
public:
    NoUmask() : saved_(::umask(0)) {}
    ~NoUmask() { ::umask(saved_); }
    NoUmask(const NoUmask&) = delete;
    NoUmask& operator=(const NoUmask&) = delete;

private:
    mode_t saved_;
};

// A removal over a byte 26 with fewer than 128 bytes and no line end after
// it drops the end mark; with more, they may be data, and nothing changes.
TEST(SharedDataFile, ARemovalTakesAByteTwentySixWithUpTo127BytesAfterItAsAnEndMark) {
    for (const std::size_t padding : {std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
        TempDir dir;
        const std::string bytes = ann + "\r\n" + bob + "\r\n\x1a" + std::string(padding, 'p');
        dir.write("CARDS.DAT", bytes);
        const bool endMark = padding < 128;
        try {
            CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, std::nullopt);
            EXPECT_TRUE(endMark) << padding << " bytes: removed";
        } catch (const Failure& f) {
            EXPECT_FALSE(endMark) << padding << " bytes: " << f.what();
            EXPECT_EQ(f.kind(), FailureKind::FileCorrupted) << padding << " bytes";
        }
        EXPECT_EQ(dir.read("CARDS.DAT"), endMark ? ann + "\r\n" : bytes) << padding << " bytes";
        EXPECT_EQ(dir.namesBesides("CARDS.DAT"), endMark ? std::vector<std::string>{"CARDS.BAK"} : std::vector<std::string>{})
            << padding << " bytes";
    }
}

TEST(SharedDataFile, TheRewritesNewFileIsTheOwnersAloneFromTheMomentItIsCreated) {
    struct Case {
        const char* label;
        bool oldFile;
        bool noLocks;
    };
    const Case cases[] = {
        {"a private file, locked", true, false},
        {"a private file on a file system without locks", true, true},
        {"no old file", false, false},
    };
    const NoUmask noUmask;
    for (const Case& c : cases) {
        TempDir dir;
        if (c.oldFile) {
            dir.write("CARDS.DAT", ann + "\r\n" + bob + "\r\n");
            ASSERT_EQ(::chmod(dir.file("CARDS.DAT").c_str(), 0600), 0);
        }
        WatchesTheTemporaryFileBeingMade files;
        files.noLocks = c.noLocks;
        if (c.oldFile) {
            CardFile::replaceCard("CARDS.DAT", ShownCard{bob}, std::nullopt, files);
        } else {
            CardFile::Rewrite file = CardFile::openForRewrite("CARDS.DAT", files);
            file.writeLine(ann);
            file.commit();
        }
        ASSERT_EQ(files.asked.size(), 1u) << c.label;
        EXPECT_EQ(files.asked[0] & 077, 0u) << c.label << ": asked for " << std::oct << files.asked[0];
        EXPECT_EQ(files.given[0] & 077, 0u) << c.label << ": made " << std::oct << files.given[0];
        EXPECT_EQ(dir.read("CARDS.DAT"), ann + "\r\n") << c.label;
        // Nothing but the backup, where there was an old file to keep.
        for (const std::string& name : dir.namesBesides("CARDS.DAT")) EXPECT_EQ(name, "CARDS.BAK") << c.label;
    }
}

}  // namespace
}  // namespace vantor
