// Every write of the data file, made to fail at each of its steps: afterwards
// the file holds exactly the cards whose write returned, or exactly the old or
// the new content of a rewrite. Nothing half written, nothing lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

// What a reader sees: the bytes before the first byte 26.
std::string readable(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

// A different n gives a different line, so a lost, doubled or misplaced card shows in a plain
// comparison of bytes.
CardRecord numbered(int n) {
    return {"Player " + std::to_string(n), "Maker", 1990, static_cast<std::int16_t>(n), "Mint",
            Money::fromCount(n * 10000)};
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
        // Armed again for each case, since one file system object serves them all; the 1 means the
        // next open from here.
        files.failOn(Op::Open, 1, c.error);
        try {
            CardFile::openForAppend("CARDS.DAT", files);
            ADD_FAILURE() << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), c.text);
        }
    }
    // None of the refused opens may have cut or extended the file.
    EXPECT_EQ(dir.read("CARDS.DAT"), "x\r\n");
}

// Appends three cards with a fault armed; returns how many appendCard calls
// returned, and the failure text if one was raised.
struct AppendRun {
    int appended = 0;
    std::string failure;
};

// A failure destroys the CardFile without closeFile, so whatever was counted by then must already
// be in the file.
AppendRun appendThree(FaultyFileSystem& files) {
    AppendRun run;
    try {
        CardFile file = CardFile::openForAppend("CARDS.DAT", files);
        for (int n = 1; n <= 3; ++n) {
            file.appendCard(numbered(n));
            ++run.appended;
        }
        // A failure here still leaves appended at 3: the cards returned earlier and must be in the
        // file whatever the close reports.
        file.closeFile();
    } catch (const Failure& f) {
        run.failure = f.message();
    }
    return run;
}

// Tries each starting file with each call, each errno and each position of the fault, in a fresh
// folder every time, and compares what is left with the number of appendCard calls that returned.
TEST(AppendDurability, AFaultAtAnyStepLeavesExactlyTheCardsThatReturned) {
    // lineEnd is what the first append must put before its card. The second base stops at byte 26
    // without CR LF, so its card needs one in front or it would run on from the old line.
    struct Base { const char* label; std::string bytes; std::string lineEnd; bool exists = true; };
    const Base bases[] = {
        {"a clean file", "\"Old\",\"One\",1,1,\"Mint\",1\r\n", ""},
        {"no last line end, Ctrl-Z, leftovers", "\"Old\",\"One\",1,1,\"Mint\",1\x1a\"Gone\"", "\r\n"},
        {"an end mark longer than a card", "\"Old\",\"One\",1,1,\"Mint\",1\r\n" + std::string(94, '\x1a'), ""},
        {"a missing file", "", "", false},
    };
    const Op ops[] = {Op::Open, Op::Read, Op::Write, Op::Lseek, Op::Fstat, Op::Stat, Op::Ftruncate, Op::Fsync,
                      Op::Close};
    for (const auto& base : bases) {
        std::string expected[4];
        // expected[k] is the file after k returned cards. Bytes from the first byte 26 on are
        // dropped at the start, because new cards take their place.
        expected[0] = readable(base.bytes);
        expected[1] = expected[0] + base.lineEnd + formatCardLine(numbered(1)) + "\r\n";
        expected[2] = expected[1] + formatCardLine(numbered(2)) + "\r\n";
        expected[3] = expected[2] + formatCardLine(numbered(3)) + "\r\n";
        for (Op op : ops) {
            for (int error : {EIO, ENOSPC}) {
                // There is no upper bound: if a run makes three writes, nth 1 to 3 each break one
                // of them, and nth 4 never fires, which ends the loop after a clean run has been
                // checked too.
                for (int nth = 1;; ++nth) {
                    TempDir dir;
                    if (base.exists) dir.write("CARDS.DAT", base.bytes);
                    FaultyFileSystem files;
                    files.failOn(op, nth, error);
                    const AppendRun run = appendThree(files);
                    const std::string where = std::string(base.label) + ", " + FaultyFileSystem::name(op) + " #" +
                                              std::to_string(nth) + " errno " + std::to_string(error);
                    if (dir.exists("CARDS.DAT")) {
                        const std::string after = dir.read("CARDS.DAT");
                        if (run.appended == 0 && after == base.bytes) {
                            // untouched
                        } else {
                            // With no card returned, the end mark and leftovers may already be
                            // altered, but a reader must still see just the old cards.
                            EXPECT_EQ(readable(after), expected[run.appended]) << where;
                            if (run.appended > 0) {
                                // Once a card has returned, all bytes are compared, not only the
                                // readable ones, so the old end mark and what followed it must be
                                // gone as well.
                                EXPECT_EQ(after, expected[run.appended]) << where;
                            }
                        }
                    } else {
                        // Only the base without a file can end here, and only if the fault came
                        // before the first card was kept.
                        EXPECT_EQ(run.appended, 0) << where;
                    }
                    // A fault need not reach the caller, but a failure that does must carry the
                    // text for the errno that was armed.
                    if (!run.failure.empty()) {
                        EXPECT_EQ(run.failure, error == ENOSPC ? "Disk full" : "Device I/O error") << where;
                    }
                    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty()) << where;
                    if (!files.triggered()) break;   // the fault lay beyond the last call
                }
            }
        }
    }
}

TEST(AppendDurability, AShortWriteIsDiskFullAndLeavesNoPartOfTheCard) {
    TempDir dir;
    const std::string old = "\"Old\",\"One\",1,1,\"Mint\",1\r\n";
    dir.write("CARDS.DAT", old);
    FaultyFileSystem files;
    CardFile file = CardFile::openForAppend("CARDS.DAT", files);
    file.appendCard(numbered(1));
    // The first card is already written, so the 1 counts from here: the second card's write stops
    // after 7 bytes.
    files.shortWriteOn(1, 7);
    try {
        file.appendCard(numbered(2));
        ADD_FAILURE() << "the short write was taken";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::DiskFull);
    }
    EXPECT_TRUE(files.triggered());
    // The 7 bytes that did get through must have been taken back by the time the failure arrives.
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
    // _exit runs no destructors, so nothing can tidy the file on the way out. Status 0 tells the
    // parent that the cut was reached.
    int ftruncate(int, off_t) override { _exit(0); }
};

TEST(AppendDurability, AKillBeforeADosTailIsCutLeavesOnlyTheNewCardReadable) {
    TempDir dir;
    const std::string old = "\"Old\",\"One\",1,1,\"Mint\",1\r\n";
    const std::string tail = "\x1a" + std::string(120, 'x');   // DOS padding, longer than the card
    dir.write("CARDS.DAT", old + tail);
    // The death needs a process of its own, or it would end the whole test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiesBeforeTheCut files;
        try {
            CardFile file = CardFile::openForAppend("CARDS.DAT", files);
            file.appendCard(numbered(1));
        } catch (...) {
        }
        // Reached only if the cut never came, hence status 1. The child must not return from the
        // test, or it would destroy the parent's TempDir and go on running tests.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut was never reached";
    // The card overwrites the tail's only byte 26, and x bytes remain behind it. This comparison
    // therefore holds only if the append wrote a new byte 26 right after the card.
    EXPECT_EQ(readable(dir.read("CARDS.DAT")), old + formatCardLine(numbered(1)) + "\r\n");
    // A later run appends after the new card, and the stale bytes go then.
    CardFile file = CardFile::openForAppend("CARDS.DAT");
    file.appendCard(numbered(2));
    file.closeFile();
    EXPECT_EQ(dir.read("CARDS.DAT"),
              old + formatCardLine(numbered(1)) + "\r\n" + formatCardLine(numbered(2)) + "\r\n");
}

TEST(AppendDurability, EachCardIsSyncedBeforeAppendCardReturns) {
    TempDir dir;
    FaultyFileSystem files;
    CardFile file = CardFile::openForAppend("CARDS.DAT", files);
    // Opening creates the file here and may sync on its own account, so the count is taken after
    // it.
    const int before = files.calls(Op::Fsync);
    file.appendCard(numbered(1));
    // One write per card: the line and its CR LF go out together, not as separate calls that a
    // fault could part.
    EXPECT_EQ(files.calls(Op::Write), 1);
    EXPECT_EQ(files.calls(Op::Fsync), before + 1);
    file.appendCard(numbered(2));
    EXPECT_EQ(files.calls(Op::Write), 2);
    EXPECT_EQ(files.calls(Op::Fsync), before + 2);
}

// ---------------------------------------------------------------- rewriting

std::vector<std::string> manyLines(const std::string& tag) {
    std::vector<std::string> lines;
    // With a three-letter tag a line takes 23 to 26 bytes with its CR LF, so 3000 of them come to
    // 76,890 bytes.
    for (int n = 0; n < 3000; ++n) lines.push_back("\"" + tag + " " + std::to_string(n) + "\",\"M\",1,2,\"C\",3");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    return bytes;
}

// Gives the failure's text, or an empty string on success. On a failure the CardFile goes away
// unclosed, so its cleanup is tested along with the write.
std::string rewrite(FaultyFileSystem& files, const std::vector<std::string>& lines) {
    try {
        CardFile file = CardFile::openForRewrite("CARDS.DAT", files);
        for (const auto& l : lines) file.writeLine(l);
        file.closeFile();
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
    // The new content arrives by a rename, so the old permissions have to be carried over to the
    // file that takes the name. The mask drops the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(files.calls(Op::Rename), 1);
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());
}

TEST(RewriteDurability, NothingChangesUntilTheClose) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    {
        // The inner block ends the CardFile's life before the checks below, so they see what its
        // destructor leaves.
        CardFile file = CardFile::openForRewrite("CARDS.DAT");
        for (const auto& l : manyLines("new")) file.writeLine(l);
        EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
        // Never closed: abandoned.
    }
    EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());

    // A missing file is created by the close.
    CardFile file = CardFile::openForRewrite("NEW.DAT");
    // Not even an empty file may appear under the final name before the close.
    EXPECT_FALSE(dir.exists("NEW.DAT"));
    file.writeLine("x");
    file.closeFile();
    EXPECT_EQ(dir.read("NEW.DAT"), "x\r\n");
}

TEST(RewriteDurability, FollowsALinkAndStepsAroundStaleTemporaryFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    dir.write("real/CARDS.DAT", "old\r\n");
    std::filesystem::create_symlink("real/CARDS.DAT", dir.file("CARDS.DAT"));
    // What a crashed run with this very process number would have left.
    const std::string stale = "real/.CARDS.DAT.tmp+" + std::to_string(::getpid());
    // This takes a name the rewrite might choose for its own temporary file. It must pick another
    // and leave this content alone.
    dir.write(stale, "stale");
    FaultyFileSystem files;
    EXPECT_EQ(rewrite(files, {"new"}), "");
    // A rename onto the link's own name would have put a plain file in its place and left the real
    // file old.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("CARDS.DAT")));
    EXPECT_EQ(dir.read("real/CARDS.DAT"), "new\r\n");
    EXPECT_EQ(dir.read(stale), "stale");
}

TEST(RewriteDurability, AFaultAtAnyStepLeavesTheOldOrTheNewFile) {
    const auto oldLines = manyLines("old");
    const auto newLines = manyLines("new");   // large enough to be written in several pieces
    const std::string oldBytes = joined(oldLines), newBytes = joined(newLines);
    const Op ops[] = {Op::Open, Op::Write, Op::Fstat, Op::Fsync, Op::Fchmod, Op::Close, Op::Rename, Op::Unlink,
                      Op::Stat};
    for (Op op : ops) {
        // A single fault lets the cleanup after it succeed; a lasting one also hits later calls of
        // the same kind, such as those made while giving up.
        for (bool fromThenOn : {false, true}) {
            for (int nth = 1;; ++nth) {
                TempDir dir;
                dir.write("CARDS.DAT", oldBytes);
                FaultyFileSystem files;
                files.failOn(op, nth, op == Op::Write ? ENOSPC : EIO, fromThenOn);
                const std::string failure = rewrite(files, newLines);
                const std::string where = std::string(FaultyFileSystem::name(op)) + " #" + std::to_string(nth) +
                                          (fromThenOn ? " on" : " once");
                const std::string after = dir.read("CARDS.DAT");
                if (failure.empty()) {
                    // Success may be reported only when the new content is in place.
                    EXPECT_EQ(after, newBytes) << where;
                } else {
                    // Both sides are whole files, so a mixture or a shortened file fails,
                    // whichever call broke.
                    EXPECT_TRUE(after == oldBytes || after == newBytes) << where;
                    if (op == Op::Write) {
                        EXPECT_EQ(failure, "Disk full") << where;
                    }
                    // Only the folder's sync comes after the rename.
                    if (after == newBytes) {
                        EXPECT_TRUE(op == Op::Open || op == Op::Fsync) << where;
                    }
                }
                // A temporary file stays only when removing it was what failed.
                if (op != Op::Unlink) {
                    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty()) << where;
                }
                if (!files.triggered()) break;
            }
        }
    }
}

TEST(RewriteDurability, AShortWriteStillWritesEverything) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    FaultyFileSystem files;
    // The first write takes just 3 bytes. Unlike an append, which reports a short write as a full
    // disk, the rewrite must carry on with the rest.
    files.shortWriteOn(1, 3);
    const auto lines = manyLines("new");
    EXPECT_EQ(rewrite(files, lines), "");
    EXPECT_TRUE(files.triggered());
    EXPECT_EQ(dir.read("CARDS.DAT"), joined(lines));
}

TEST(RewriteDurability, AReadOnlyFileIsRefusedAsAppendingRefusesIt) {
    TempDir dir;
    dir.write("CARDS.DAT", "old\r\n");
    FaultyFileSystem files;
    files.failOn(Op::Open, 1, EACCES);   // the check that the old file may be written
    // The same text that openForAppend gives for EACCES, and it must come without a temporary file
    // being left behind.
    EXPECT_EQ(rewrite(files, {"new"}), "Path/File access error");
    EXPECT_EQ(dir.read("CARDS.DAT"), "old\r\n");
    EXPECT_TRUE(dir.namesBesides("CARDS.DAT").empty());
}

}  // namespace
}  // namespace vantor
