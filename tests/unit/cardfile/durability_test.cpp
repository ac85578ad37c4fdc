// Every write of the data file, made to fail at each of its steps: afterwards
// the file holds exactly the cards whose write returned, or exactly the old or
// the new content of a rewrite. Nothing half written, nothing lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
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

using testing::FaultyFileSystem;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

// What a reader sees: the bytes before the first byte 26.
std::string readable(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

// The number runs through the player, the card's number and the value, so no two cards of a test
// are alike: numbered(2) is "Player 2", number 2, value count 20000. The cast to 16 bits means n
// has to stay within that range.
CardRecord numbered(int n) {
    return {"Player " + std::to_string(n), "Maker", 1990, static_cast<std::int16_t>(n), "Mint",
            Money::fromCount(n * 10000)};
}

// The walks below trust that an armed call fails: were it to go through, they
// would see only clean runs and pass.
TEST(FaultyFileSystem, AnArmedCallFailsWithItsErrorOnceOrFromThenOn) {
    // The calls below name "F" without a folder and meet the file written through dir, so dir has
    // to outlive them.
    TempDir dir;
    dir.write("F", "bytes");
    // Opened past the file system under test, so the helper's own open and close never count as
    // calls or meet the armed fault.
    const auto opened = [] { return ::open("F", O_RDWR); };
    // Turns a call that needs a descriptor into one that needs the file system alone. A fresh
    // descriptor per call also starts at offset 0 and, closed again, drops the lock the Flock case
    // takes; a lock still held would make the next LOCK_NB attempt fail by itself.
    const auto onFile = [&](auto call) {
        // Captured by copy: onFile has returned by the time this lambda runs, and a reference to
        // its parameter would dangle.
        return [=](FileSystem& files) {
            const int fd = opened();
            const long result = call(files, fd);
            // The real close may change errno, and the test checks the errno of the call itself,
            // so it is saved across the close.
            const int error = errno;
            ::close(fd);
            errno = error;
            return result;
        };
    };
    char byte = 0;
    struct stat info {};
    struct Case {
        Op op;
        std::function<long(FileSystem&)> call;
    };
    // The calls leave F as they found it, so the cases do not depend on their order and the short
    // write at the end still starts from "bytes": the write puts "b" over the first "b", ftruncate
    // cuts to the five bytes there are, and the rename is undone.
    const Case cases[] = {
        {Op::Open, [](FileSystem& files) {
             // A descriptor from an open that went through is closed at once; its number is still
             // returned, as the caller looks only at the sign.
             const int fd = files.open("F", O_RDONLY, 0);
             if (fd >= 0) ::close(fd);
             return long{fd};
         }},
        {Op::Read, onFile([&](FileSystem& files, int fd) { return long(files.read(fd, &byte, 1)); })},
        {Op::Write, onFile([&](FileSystem& files, int fd) { return long(files.write(fd, "b", 1)); })},
        {Op::Pread, onFile([&](FileSystem& files, int fd) { return long(files.pread(fd, &byte, 1, 0)); })},
        {Op::Lseek, onFile([](FileSystem& files, int fd) { return long(files.lseek(fd, 0, SEEK_SET)); })},
        {Op::Fstat, onFile([&](FileSystem& files, int fd) { return long{files.fstat(fd, &info)}; })},
        {Op::Stat, [&](FileSystem& files) { return long{files.stat("F", &info)}; }},
        {Op::Ftruncate, onFile([](FileSystem& files, int fd) { return long{files.ftruncate(fd, 5)}; })},
        {Op::Fsync, onFile([](FileSystem& files, int fd) { return long{files.fsync(fd)}; })},
        {Op::Fchmod, onFile([](FileSystem& files, int fd) { return long{files.fchmod(fd, 0600)}; })},
        {Op::Close, [&](FileSystem& files) { return long{files.close(opened())}; }},
        {Op::Rename, [](FileSystem& files) {
             // The real rename after it puts F back for the next call. When the armed call has
             // failed there is no G to move, and that second rename sets errno, hence the saved
             // copy.
             const int result = files.rename("F", "G");
             const int error = errno;
             ::rename("G", "F");
             errno = error;
             return long{result};
         }},
        {Op::Unlink, [&](FileSystem& files) {
             // An unlink that goes through takes U away, so the file is made anew before each of
             // the four calls.
             dir.write("U", "");
             return long{files.unlink("U")};
         }},
        {Op::Fchown,
         onFile([](FileSystem& files, int fd) { return long{files.fchown(fd, ::geteuid(), ::getegid())}; })},
        {Op::Flock, onFile([](FileSystem& files, int fd) { return long{files.flock(fd, LOCK_EX | LOCK_NB)}; })},
    };
    for (const Case& c : cases) {
        const char* name = FaultyFileSystem::name(c.op);
        for (bool fromThenOn : {false, true}) {
            FaultyFileSystem files;
            EXPECT_GE(c.call(files), 0) << name << ": unarmed";
            // The 2 counts from this line, not from the start: the unarmed call is already behind,
            // the next one is number 1 and passes, the one after it is number 2 and fails. calls()
            // keeps counting from the start, which is why it ends at 4.
            files.failOn(c.op, 2, EXDEV, fromThenOn);
            EXPECT_GE(c.call(files), 0) << name << ": before the armed call";
            // Cleared so that the EXDEV below can only come from the armed call. It is also an
            // error that these calls, all within one folder, would not raise by themselves.
            errno = 0;
            EXPECT_EQ(c.call(files), -1) << name;
            EXPECT_EQ(errno, EXDEV) << name;
            EXPECT_TRUE(files.triggered()) << name;
            EXPECT_EQ(c.call(files) == -1, fromThenOn) << name << ": the call after it";
            // Armed once, call 2 alone fails; armed from then on, calls 2 and 3 after the arming
            // both do.
            EXPECT_EQ(files.failures(c.op), fromThenOn ? 2 : 1) << name;
            EXPECT_EQ(files.calls(c.op), 4) << name;
        }
    }
    // A short write writes the bytes it says it wrote, and only those.
    FaultyFileSystem files;
    // The first write after this takes two bytes: "ne" goes over "by", and "bytes" becomes
    // "netes". It counts as a failure although it returns 2 and not -1.
    files.shortWriteOn(1, 2);
    const int fd = opened();
    EXPECT_EQ(files.write(fd, "new", 3), 2);
    ::close(fd);
    EXPECT_EQ(files.failures(Op::Write), 1);
    EXPECT_EQ(dir.read("F"), "netes");
}

TEST(FailureKindFor, MapsTheSystemsErrors) {
    struct Case { int error; FailureKind kind; };
    const Case cases[] = {
        {ENOENT, FailureKind::FileNotFound},       {ENOTDIR, FailureKind::PathNotFound},
        {EACCES, FailureKind::PathFileAccessError}, {EISDIR, FailureKind::PathFileAccessError},
        {EROFS, FailureKind::PathFileAccessError}, {ETXTBSY, FailureKind::PermissionDenied},
        {EAGAIN, FailureKind::PermissionDenied},   {EMFILE, FailureKind::TooManyFiles},
        {ENFILE, FailureKind::TooManyFiles},       {ENOSPC, FailureKind::DiskFull},
        {EDQUOT, FailureKind::DiskFull},           {EIO, FailureKind::DeviceIOError},
        {ENXIO, FailureKind::DeviceUnavailable},   {ENODEV, FailureKind::DeviceUnavailable},
        {ENAMETOOLONG, FailureKind::BadFileName},  {ENOMEM, FailureKind::OutOfMemory},
        {ESTALE, FailureKind::DeviceIOError},
    };
    // The error number is printed because the kinds alone would not tell which row of the table
    // differs.
    for (const auto& c : cases) EXPECT_EQ(failureKindFor(c.error), c.kind) << c.error;
}

TEST(FailureKindFor, OpenErrorsReachTheCallerWithTheirText) {
    TempDir dir;
    dir.write("CARDS.DAT", "x\r\n");
    FaultyFileSystem files;
    struct Case { int error; const char* text; };
    const Case cases[] = {{EACCES, "Path/File access error"}, {EBUSY, "Permission denied"},
                          {EMFILE, "Too many files"},         {ENXIO, "Device unavailable"}};
    for (const auto& c : cases) {
        // The same object is armed again in each round, and the count starts over with it, so the
        // 1 always means the open that follows.
        files.failOn(Op::Open, 1, c.error);
        try {
            CardFile::openForAppend("CARDS.DAT", files);
            // Reached only when the open went through. An exception other than Failure is not
            // caught here and fails the test as well.
            ADD_FAILURE() << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), c.text);
        }
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), "x\r\n");
}

// Appends three cards with a fault armed; returns how many appendCard calls
// returned, and the failure text if one was raised.
struct AppendRun {
    // Also the index into the expected contents: after k cards have returned, the file must match
    // entry k.
    int appended = 0;
    std::string failure;
};

AppendRun appendThree(FaultyFileSystem& files) {
    AppendRun run;
    try {
        // Declared inside the try block, so the appender is gone before the handler runs and
        // before the caller reads the file back.
        CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
        for (int n = 1; n <= 3; ++n) {
            file.appendCard(numbered(n));
            // Counted after appendCard has returned; a card whose call threw is not promised to be
            // in the file.
            ++run.appended;
        }
        file.closeFile();
    } catch (const Failure& f) {
        run.failure = f.message();
    }
    return run;
}

// For each starting file, kind of call and error, the fault moves one call further per run, from
// the first call until a run ends without meeting it. That way no step has to be listed by hand,
// and a call added to the appender is walked too.
TEST(AppendDurability, AFaultAtAnyStepLeavesExactlyTheCardsThatReturned) {
    // lineEnd is what the appender has to supply before the first new card when the old last line
    // has no end. exists tells a missing file from an empty one, which bytes cannot.
    struct Base { const char* label; std::string bytes; std::string lineEnd; bool exists = true; };
    const Base bases[] = {
        {"a clean file", "\"Old\",\"One\",1,1,\"Mint\",1\r\n", ""},
        {"no last line end, Ctrl-Z, leftovers", "\"Old\",\"One\",1,1,\"Mint\",1\x1a\"Gone\"", "\r\n"},
        {"an end mark longer than a card", "\"Old\",\"One\",1,1,\"Mint\",1\r\n" + std::string(94, '\x1a'), ""},
        {"a missing file", "", "", false},
    };
    const Op ops[] = {Op::Open, Op::Pread, Op::Write, Op::Lseek, Op::Fstat, Op::Stat, Op::Ftruncate, Op::Fsync,
                      Op::Close};
    // failed counts the faults that fired, raised the runs that ended in a Failure; the checks
    // after the walk need both.
    std::map<Op, int> failed, raised;
    for (const auto& base : bases) {
        // Entry k is the whole file after k cards. For the second base, entry 1 is the old card,
        // the CR LF it lacked, then the new card with its own; the byte 26 and "Gone" are no
        // longer there.
        std::string expected[4];
        expected[0] = readable(base.bytes);
        expected[1] = expected[0] + base.lineEnd + formatCardLine(numbered(1)) + "\r\n";
        expected[2] = expected[1] + formatCardLine(numbered(2)) + "\r\n";
        expected[3] = expected[2] + formatCardLine(numbered(3)) + "\r\n";
        for (Op op : ops) {
            // Two errors with different texts, so that a fixed message for every failure would be
            // noticed.
            for (int error : {EIO, ENOSPC}) {
                for (int nth = 1;; ++nth) {
                    // A new folder for each run: what one fault left must not be the starting
                    // point of the next.
                    TempDir dir;
                    if (base.exists) dir.write("CARDS.DAT", base.bytes);
                    FaultyFileSystem files;
                    files.failOn(op, nth, error);
                    const AppendRun run = appendThree(files);
                    failed[op] += files.failures(op);
                    if (!run.failure.empty()) ++raised[op];
                    const std::string where = std::string(base.label) + ", " + FaultyFileSystem::name(op) + " #" +
                                              std::to_string(nth) + " errno " + std::to_string(error);
                    if (dir.exists("CARDS.DAT")) {
                        const std::string after = dir.read("CARDS.DAT");
                        // With no card returned the old bytes may still stand complete, end mark
                        // and leftovers included. If anything was changed, the readable part must
                        // still be the old one.
                        if (run.appended == 0 && after == base.bytes) {
                            // untouched
                        } else {
                            EXPECT_EQ(readable(after), expected[run.appended]) << where;
                            if (run.appended > 0) {
                                // Once a card has returned, comparing the readable part is not
                                // enough: the old end mark and what followed it must be gone from
                                // the file too.
                                EXPECT_EQ(after, expected[run.appended]) << where;
                            }
                        }
                    } else {
                        // No file at all is acceptable only while no card has been reported as
                        // written.
                        EXPECT_EQ(run.appended, 0) << where;
                    }
                    if (!run.failure.empty()) {
                        EXPECT_EQ(run.failure, error == ENOSPC ? "Disk full" : "Device I/O error") << where;
                    }
                    // Appending works in the data file itself, so nothing else may appear in the
                    // folder, whether the run failed or not.
                    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty()) << where;
                    if (!files.triggered()) break;   // the fault lay beyond the last call
                }
            }
        }
    }
    // A walk whose faults never fire, or fire and let the call through, passes
    // every check above. Only a failed close is never raised: the cards are on
    // the disk by then.
    for (Op op : ops) {
        EXPECT_GT(failed[op], 0) << FaultyFileSystem::name(op);
        if (op != Op::Close) {
            EXPECT_GT(raised[op], 0) << FaultyFileSystem::name(op);
        }
    }
}

TEST(AppendDurability, AShortWriteIsDiskFullAndLeavesNoPartOfTheCard) {
    TempDir dir;
    const std::string old = "\"Old\",\"One\",1,1,\"Mint\",1\r\n";
    dir.write("CARDS.DAT", old);
    FaultyFileSystem files;
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
    file.appendCard(numbered(1));
    // Armed after the first card, so the 1 means the second card's write, of which seven bytes,
    // the opening quote and "Player", reach the file.
    files.shortWriteOn(1, 7);
    try {
        file.appendCard(numbered(2));
        ADD_FAILURE() << "the short write was taken";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::DiskFull);
    }
    EXPECT_TRUE(files.triggered());
    // Read while the appender is still open: the seven bytes must be taken back before the Failure
    // reaches the caller, not at the close.
    EXPECT_EQ(dir.read("CARDS.DAT"), old + formatCardLine(numbered(1)) + "\r\n");
    // The disk has room again: the next card goes right after the last whole one.
    file.appendCard(numbered(3));
    file.closeFile();
    EXPECT_EQ(dir.read("CARDS.DAT"),
              old + formatCardLine(numbered(1)) + "\r\n" + formatCardLine(numbered(3)) + "\r\n");
}

// The real file system, except that the process dies where a long tail after
// a DOS end mark would be cut off: what a kill or a power loss there leaves.
class DiesBeforeTheCut final : public testing::DelegatingFileSystem {
public:
    // _exit runs no destructors, so nothing tidies up after the write, as with a kill. Its status
    // 0 tells the parent that the cut was reached.
    int ftruncate(int, off_t) override { _exit(0); }
};

TEST(AppendDurability, AKillBeforeADosTailIsCutLeavesOnlyTheNewCardReadable) {
    TempDir dir;
    const std::string old = "\"Old\",\"One\",1,1,\"Mint\",1\r\n";
    const std::string tail = "\x1a" + std::string(120, 'x');   // DOS padding, longer than the card
    dir.write("CARDS.DAT", old + tail);
    // The child has to leave through _exit on every path. Returning from the test body would
    // destroy its copy of dir and carry on with the test run in a second process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiesBeforeTheCut files;
        try {
            CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
            file.appendCard(numbered(1));
        } catch (...) {
        }
        // Status 1 covers both ways of missing the cut: the append finished without one, or
        // something was thrown earlier.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut was never reached";
    // The tail is longer than the card, so old bytes still lie behind it. They stay unread only if
    // a byte 26 follows the new card directly, which is what readable stops at.
    EXPECT_EQ(readable(dir.read("CARDS.DAT")), old + formatCardLine(numbered(1)) + "\r\n");
    // A later run appends after the new card, and the stale bytes go then.
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT");
    file.appendCard(numbered(2));
    file.closeFile();
    // Compared byte for byte, not through readable, so that a leftover of the tail would show.
    EXPECT_EQ(dir.read("CARDS.DAT"),
              old + formatCardLine(numbered(1)) + "\r\n" + formatCardLine(numbered(2)) + "\r\n");
}

TEST(AppendDurability, EachCardIsSyncedBeforeAppendCardReturns) {
    TempDir dir;
    FaultyFileSystem files;
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
    // Taken after the opening, because making a missing file already costs a sync, that of its
    // folder. Writes need no such start value: the opening writes nothing, and the first card is
    // write 1.
    const int before = files.calls(Op::Fsync);
    file.appendCard(numbered(1));
    EXPECT_EQ(files.calls(Op::Write), 1);
    EXPECT_EQ(files.calls(Op::Fsync), before + 1);
    file.appendCard(numbered(2));
    EXPECT_EQ(files.calls(Op::Write), 2);
    EXPECT_EQ(files.calls(Op::Fsync), before + 2);
}

// ---------------------------------------------------------------- rewriting

std::vector<std::string> manyLines(const std::string& tag) {
    // For the tags "old" and "new" this gives 3000 different lines, 76,890 bytes with their line
    // ends. Both tags have three letters, so the two files are equally long and a mixture of them
    // shows in the bytes, not in the size.
    std::vector<std::string> lines;
    for (int n = 0; n < 3000; ++n) lines.push_back("\"" + tag + " " + std::to_string(n) + "\",\"M\",1,2,\"C\",3");
    return lines;
}

// The file a finished rewrite must leave: CR LF after each line, the last one included.
std::string joined(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    return bytes;
}

// An empty result means that commit returned. The Rewrite object is destroyed before this function
// returns, so callers see the folder after its clean-up.
std::string rewrite(FaultyFileSystem& files, const std::vector<std::string>& lines) {
    try {
        CardFile::Rewrite file = CardFile::openForRewrite("CARDS.DAT", files);
        for (const auto& l : lines) file.writeLine(l);
        file.commit();
    } catch (const Failure& f) {
        return std::string(f.message());
    }
    return {};
}

TEST(RewriteDurability, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    ::chmod(dir.file("CARDS.DAT").c_str(), 0640);
    FaultyFileSystem files;
    EXPECT_EQ(rewrite(files, {"a", "b"}), "");
    EXPECT_EQ(dir.read("CARDS.DAT"), "a\r\nb\r\n");
    struct stat info {};
    ::stat(dir.file("CARDS.DAT").c_str(), &info);
    // The mask drops the file type bits that st_mode also holds and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The backup (a copy here: this file system makes no hard links), then the file.
    EXPECT_EQ(files.calls(Op::Rename), 2);
    // The whole list is compared, so a temporary file left behind would fail here as well.
    EXPECT_EQ(dir.namesBesides("CARDS.DAT"), std::vector<std::string>{"CARDS.BAK"});
    EXPECT_EQ(dir.read("CARDS.BAK"), "old\r\n");
    ::stat(dir.file("CARDS.BAK").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(RewriteDurability, NothingChangesUntilTheClose) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    {
        // The inner block ends the object's life without a commit; its destructor has to remove
        // whatever was written on the side.
        CardFile::Rewrite file = CardFile::openForRewrite("CARDS.DAT");
        for (const auto& l : manyLines("new")) file.writeLine(l);
        // By now all 3000 lines have been handed over, and the data file must still show none of
        // them.
        EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
        // Never closed: abandoned.
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());

    // A missing file is created by the close.
    CardFile::Rewrite file = CardFile::openForRewrite("NEW.DAT");
    // Even the creation of the file waits for commit, so an abandoned rewrite leaves no empty file
    // behind.
    EXPECT_FALSE(dir.exists("NEW.DAT"));
    file.writeLine("x");
    file.commit();
    EXPECT_EQ(dir.read("NEW.DAT"), "x\r\n");
}

TEST(RewriteDurability, FollowsALinkAndStepsAroundStaleTemporaryFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    dir.write("real/CARDS.DAT", "old\r\n");
    std::filesystem::create_symlink("real/CARDS.DAT", dir.file("CARDS.DAT"));
    // What a crashed run with this very process number would have left.
    const std::string stale = "real/.CARDS.DAT.tmp+" + std::to_string(::getpid());
    dir.write(stale, "stale");
    FaultyFileSystem files;
    EXPECT_EQ(rewrite(files, {"new"}), "");
    // A rename over the link's own name would have put a plain file in its place and left
    // real/CARDS.DAT old, so the rewrite has to work on the link's target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("CARDS.DAT")));
    EXPECT_EQ(dir.read("real/CARDS.DAT"), "new\r\n");
    // The leftover has the name the rewrite would choose first; it must pick another and neither
    // overwrite nor remove this one.
    EXPECT_EQ(dir.read(stale), "stale");
}

TEST(RewriteDurability, AFaultAtAnyStepLeavesTheOldOrTheNewFile) {
    const auto oldLines = manyLines("old");
    const auto newLines = manyLines("new");   // large enough to be written in several pieces
    const std::string oldBytes = joined(oldLines), newBytes = joined(newLines);
    const Op ops[] = {Op::Open, Op::Write, Op::Fstat, Op::Fsync, Op::Fchmod, Op::Close, Op::Rename, Op::Unlink,
                      Op::Stat};
    std::map<Op, int> failed, raised;
    for (Op op : ops) {
        // A fault that lasts also hits the clean-up after the first failure, a road that a single
        // fault leaves untested.
        for (bool fromThenOn : {false, true}) {
            for (int nth = 1;; ++nth) {
                TempDir dir;
                dir.write("CARDS.DAT", oldBytes);
                FaultyFileSystem files;
                files.failOn(op, nth, op == Op::Write ? ENOSPC : EIO, fromThenOn);
                // The new file is removed only when the rewrite fails: a failed
                // rename takes the walk there.
                if (op == Op::Unlink) files.failOn(Op::Rename, 1, EIO);
                const std::string failure = rewrite(files, newLines);
                failed[op] += files.failures(op);
                if (!failure.empty()) ++raised[op];
                const std::string where = std::string(FaultyFileSystem::name(op)) + " #" + std::to_string(nth) +
                                          (fromThenOn ? " on" : " once");
                const std::string after = dir.read("CARDS.DAT");
                if (failure.empty()) {
                    // Holds even if a fault fired and was not raised: a rewrite that reports
                    // success has left the complete new file.
                    EXPECT_EQ(after, newBytes) << where;
                } else {
                    // After a failure either content will do, but it must be complete; a mixture
                    // or a cut file equals neither.
                    EXPECT_TRUE(after == oldBytes || after == newBytes) << where;
                    if (op == Op::Write) {
                        EXPECT_EQ(failure, "Disk full") << where;
                    }
                    // Only the folder's sync comes after the rename.
                    if (after == newBytes) {
                        EXPECT_TRUE(op == Op::Open || op == Op::Fsync) << where;
                    }
                }
                // A temporary file stays only when removing it was what failed;
                // the backup, when there is one, is the old file.
                if (op != Op::Unlink) {
                    for (const std::string& name : dir.namesBesides("CARDS.DAT")) {
                        EXPECT_EQ(name, "CARDS.BAK") << where;
                        EXPECT_EQ(dir.read(name), oldBytes) << where;
                    }
                }
                // Asks for this kind of call alone, because the walk over Unlink has a second
                // fault armed, on the rename.
                if (files.failures(op) == 0) break;   // the fault lay beyond the last call
            }
        }
    }
    // As for appending: each kind failed, and was raised.
    for (Op op : ops) {
        EXPECT_GT(failed[op], 0) << FaultyFileSystem::name(op);
        // Unlike the appending walk this one makes no exception for Close: a failed close has to
        // be raised in at least one run.
        EXPECT_GT(raised[op], 0) << FaultyFileSystem::name(op);
    }
}

TEST(RewriteDurability, AShortWriteStillWritesEverything) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    FaultyFileSystem files;
    // The first write takes three bytes and reports them. The rewrite must go on with the fourth,
    // whereas appending treats a short write as a full disk; a lost or repeated byte would show in
    // the comparison below.
    files.shortWriteOn(1, 3);
    const auto lines = manyLines("new");
    EXPECT_EQ(rewrite(files, lines), "");
    EXPECT_TRUE(files.triggered());
    EXPECT_EQ(dir.read("CARDS.DAT"), joined(lines));
}

// ---------------------------------------------------------------- the order of durable steps

// The calls that decide what a power cut leaves, named by what they act on:
// the data file, the rewrite's new file, the data file's folder. A kill cannot
// tell these apart (the page cache survives it), a power cut can.
class RecordsDurableSteps final : public testing::DelegatingFileSystem {
public:
    // The folder is looked up here, so it has to exist before the recorder is made.
    explicit RecordsDurableSteps(const std::string& folder) { ::stat(folder.c_str(), &folder_); }
    std::vector<std::string> steps;

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = real().open(path, flags, mode);
        // A failed open gives no descriptor to label and is not recorded as a step.
        if (fd < 0) return fd;
        struct stat info {};
        real().fstat(fd, &info);
        if (flags & O_DIRECTORY) {
            // Compared by device and inode, since the same folder may be opened under differently
            // spelled paths or through a link.
            what_[fd] = info.st_dev == folder_.st_dev && info.st_ino == folder_.st_ino ? "folder" : "another folder";
        } else {
            what_[fd] = isTemporary(path) ? "new file" : "data file";
        }
        // Goes by the flag, not by whether a file came into being. Opening an existing data file
        // with O_CREAT would add a step that the case "a card added" does not expect.
        if (flags & O_CREAT) steps.push_back("create " + what_[fd]);
        return fd;
    }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        // Several writes in a row are one step: only their order against the rest counts.
        if (steps.empty() || steps.back() != "write " + what_[fd]) steps.push_back("write " + what_[fd]);
        return real().write(fd, b, n);
    }
    int ftruncate(int fd, off_t length) override {
        // Noted before the real call, so the list gives the order in which the steps were asked
        // for.
        steps.push_back("cut " + what_[fd]);
        return real().ftruncate(fd, length);
    }
    int fsync(int fd) override {
        steps.push_back("fsync " + what_[fd]);
        return real().fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        steps.push_back("rename " + nameOf(from) + " over " + nameOf(to));
        return real().rename(from, to);
    }
    // Passed on to the real file system, so the backup here is a hard link, where the tests with
    // FaultyFileSystem see a copy that takes an extra name first.
    int link(const char* from, const char* to) override {
        steps.push_back("link " + nameOf(from) + " as " + nameOf(to));
        return real().link(from, to);
    }
    int close(int fd) override {
        // The system hands out closed descriptor numbers again, so a label must not outlive its
        // file.
        what_.erase(fd);
        return real().close(fd);
    }

private:
    static bool isTemporary(const char* path) { return std::string(path).find(".tmp+") != std::string::npos; }
    // The marker ".tmp+" is tested first, and ".bak" only behind it: ".CARDS.DAT.tmp+12.bak" is
    // the new backup, ".CARDS.DAT.tmp+12" the new file, "CARDS.BAK" the backup, and any other name
    // counts as the data file.
    static std::string nameOf(const char* path) {
        const std::string p(path);
        const auto temporary = p.find(".tmp+");
        if (temporary != std::string::npos) return p.find(".bak", temporary) != std::string::npos ? "new backup" : "new file";
        return p.ends_with(".BAK") ? "backup" : "data file";
    }
    struct stat folder_ {};
    std::map<int, std::string> what_;
};

TEST(Durability, EachSaveSyncsItsBytesBeforeTheyCountAndTheFolderAfterANewName) {
    const std::string old = "\"Old\",\"One\",1,1,\"Mint\",1\r\n";
    const std::vector<std::string> created = {"create data file", "fsync folder"};
    // The write comes before the sync; the other way round, a power cut could lose a card already
    // reported as saved.
    const std::vector<std::string> appended = {"write data file", "fsync data file"};
    const std::vector<std::string> rewrittenAnew = {"create new file", "write new file", "fsync new file",
                                                    "rename new file over data file", "fsync folder"};
    // The old file is kept as the backup before the new one takes its name.
    const std::vector<std::string> rewritten = {"create new file",
                                                "write new file",
                                                "fsync new file",
                                                "link data file as new backup",
                                                "rename new backup over backup",
                                                "rename new file over data file",
                                                "fsync folder"};
    // Takes its first list by value and extends that copy, so created can be reused unchanged.
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto appendOne = [](FileSystem& files) {
        CardFile::Appender file = CardFile::openForAppend("CARDS.DAT", files);
        file.appendCard(numbered(1));
        file.closeFile();
    };
    const auto rewriteMany = [](FileSystem& files) {
        CardFile::Rewrite file = CardFile::openForRewrite("CARDS.DAT", files);
        for (const auto& l : manyLines("new")) file.writeLine(l);
        file.commit();
    };
    struct Case {
        const char* label;
        std::optional<std::string> before;   // none: no data file yet
        std::function<void(FileSystem&)> save;
        std::vector<std::string> steps;
        const char* folder = ".";            // where the data file really is
    };
    // The long end mark needs a second sync, as the cut comes after the card is on the disk. The
    // removal hands over the first card's text without its CR LF, hence the size less 2, and must
    // go through the same steps as any rewrite.
    const Case cases[] = {
        {"a missing file made sure of", std::nullopt, [](FileSystem& files) { ensureExists("CARDS.DAT", files); },
         created},
        {"a card added to a missing file", std::nullopt, appendOne, plus(created, appended)},
        {"a card added", old, appendOne, appended},
        // The card's own byte 26 holds the rest off until the card is on the disk.
        {"a card added over a long end mark", old + std::string(300, '\x1a'), appendOne,
         {"write data file", "fsync data file", "cut data file", "fsync data file"}},
        {"a rewrite in several writes", old, rewriteMany, rewritten},
        {"a rewrite with no old file", std::nullopt, rewriteMany, rewrittenAnew},
        {"a rewrite through a link into another folder", old, rewriteMany, rewritten, "real"},
        {"a card removed", old + "\"Two\",\"M\",1,2,\"C\",3\r\n",
         [&old](FileSystem& files) { CardFile::replaceCard("CARDS.DAT", ShownCard{old.substr(0, old.size() - 2)},
                                                       std::nullopt, files); },
         rewritten},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir.file(c.folder);
        // For "real" the data file lies in a folder of its own and CARDS.DAT is a link to it. The
        // folder to sync is then the one holding the file, not the one holding the link.
        if (std::string(c.folder) != ".") {
            std::filesystem::create_directory(folder);
            std::filesystem::create_symlink(std::string(c.folder) + "/CARDS.DAT", dir.file("CARDS.DAT"));
        }
        if (c.before) dir.write(std::string(c.folder) + "/CARDS.DAT", *c.before);
        RecordsDurableSteps files(folder);
        c.save(files);
        // The full lists are compared, so a step that is missing, added or out of order fails the
        // case.
        EXPECT_EQ(files.steps, c.steps) << c.label;
    }
}

TEST(RewriteDurability, AReadOnlyFileIsRefusedAsAppendingRefusesIt) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    FaultyFileSystem files;
    files.failOn(Op::Open, 1, EACCES);   // the check that the old file may be written
    // The same text that appending gives for EACCES.
    EXPECT_EQ(rewrite(files, {"new"}), "Path/File access error");
    EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
    // The refusal leaves neither a temporary file nor a backup in the folder.
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());
}

}  // namespace
}  // namespace vantor
