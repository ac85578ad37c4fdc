#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "operations/list_directory.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::FaultyFileSystem;
using testing::Harness;
using testing::TempDir;

TEST(DirectoryCell, NamesAreLaidOutInEightAndFourColumns) {
    struct Case { std::string name; bool directory; std::string cell; };
    const Case cases[] = {
        {"CARDS.DAT", false, "CARDS   .DAT      "},
        {"readme", false, "readme            "},
        {"sub", true, "sub         <DIR> "},
        {".", true, "        .   <DIR> "},
        {"..", true, "        ..  <DIR> "},
        {"ABC.", false, "ABC     .         "},
        {"abcdefgh.txt", false, "abcdefgh.txt      "},   // exactly fills both parts
        {"abcdefghi", false, "abcdefg~          "},      // cut, with the mark
        {"CMakeLists.txt", false, "CMakeLi~.txt      "},
        {"data.json", false, "data    .js~      "},
        {"x.tar.gz", false, "x       .ta~      "},    // the extension starts at the first dot
        {"a\tb\nc.d\r", false, "a?b?c   .d?       "},  // control codes never act on the screen
    };
    for (const Case& c : cases) EXPECT_EQ(directoryCell(c.name, c.directory), c.cell) << c.name;
}

struct ListDirectoryTest : ::testing::Test {
    TempDir dir;
    Harness h;

    // The cells written after the path line, and the rows they took.
    std::vector<std::string> cells;
    std::vector<std::string> rows;

    void list() {
        h.console.setViewport(5, 23);
        listDirectory(h.program);
        int r = 6;
        for (; r <= 23; ++r) {
            const std::string text = h.row(r);
            if (text.find("Bytes free") != std::string::npos) break;
            rows.push_back(text);
            for (int c = 0; c + 18 <= 72; c += 18) {
                const std::string cell = text.substr(c, 18);
                if (cell != std::string(18, ' ')) cells.push_back(cell);
            }
        }
        freeRow = r;
        std::sort(cells.begin(), cells.end());
    }
    int freeRow = 0;
};

TEST_F(ListDirectoryTest, FullRowsOfFourThenAnEmptyRow) {
    dir.write("a.txt", "x");
    dir.write("readme", "");
    dir.write(".hidden", "");
    dir.write("verylongname.json", "");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file(".config"));
    std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("linksub"));
    dir.write("x.tar.gz", "");
    list();

    const std::string path = std::filesystem::current_path().string();
    ASSERT_LT(path.size(), 80u);
    EXPECT_EQ(h.row(5), path + std::string(80 - path.size(), ' '));
    std::vector<std::string> expected{
        "        .   <DIR> ", "        ..  <DIR> ", "a       .txt      ", "readme            ",
        "sub         <DIR> ", "verylon~.js~      ", "linksub     <DIR> ", "x       .ta~      ",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cells, expected);
    // Eight entries: two rows of four cells, then the line end leaves a row empty.
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i].substr(72), std::string(8, ' '));
        EXPECT_NE(rows[i].substr(54, 18), std::string(18, ' '));
    }
    EXPECT_EQ(rows[2], std::string(80, ' '));
}

TEST_F(ListDirectoryTest, ShortLastRowAndTheFreeBytes) {
    dir.write("ONE.DAT", "");
    dir.write("TWO.DAT", "");
    dir.write("THREE", "");
    list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(18), std::string(62, ' '));
    EXPECT_EQ(cells.size(), 5u);

    // " <digits> Bytes free": the number as print writes it, in full.
    const std::string line = h.row(freeRow);
    ASSERT_EQ(line[0], ' ');
    const std::size_t end = line.find(' ', 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(line.substr(end, 12), " Bytes free ");
    const std::string digits = line.substr(1, end - 1);
    ASSERT_FALSE(digits.empty());
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) << line;
    struct statvfs info {};
    ASSERT_EQ(statvfs(".", &info), 0);
    const double now = double(info.f_bavail) * double(info.f_frsize);
    // Other programs write meanwhile: the figure is this file system's, give or take.
    EXPECT_NEAR(std::strtod(digits.c_str(), nullptr), now, std::max(now * 0.01, 64.0 * 1024 * 1024));
    EXPECT_EQ(h.console.cursorRow(), freeRow + 1);
    EXPECT_EQ(h.console.cursorColumn(), 1);
}

TEST_F(ListDirectoryTest, NamesOnDiskShowAsTheirGlyphs) {
    dir.write("caf\xC3\xA9.txt", "");            // UTF-8, as today's systems write names
    dir.write("\xE6\x97\xA5\xE6\x9C\xAC", "");   // UTF-8 without code page 437 glyphs
    dir.write("\x82T\x82.DAT", "");              // code page 437 bytes, as typed into this program
    dir.write("half\xC3.txt", "");                // neither: shown byte for byte
    list();
    std::vector<std::string> expected{
        "        .   <DIR> ", "        ..  <DIR> ", "caf\x82    .txt      ", "??                ",
        "\x82T\x82     .DAT      ", "half\xC3   .txt      ",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cells, expected);
}

TEST_F(ListDirectoryTest, LongListingScrollsInsideTheViewport) {
    for (int i = 0; i < 100; ++i) dir.write("F" + std::to_string(i) + ".DAT", "");
    h.console.setColor(7, 0);
    h.console.locate(25, 1);
    h.console.print("status");
    h.console.setViewport(5, 23);
    listDirectory(h.program);
    // The last line end scrolled too: the free bytes sit above an empty last row.
    EXPECT_NE(h.row(22).find(" Bytes free"), std::string::npos);
    EXPECT_EQ(h.row(23), std::string(80, ' '));
    EXPECT_EQ(h.console.cursorRow(), 23);
    EXPECT_EQ(h.row(21).substr(72), std::string(8, ' '));   // the grid held its columns
    EXPECT_EQ(h.row(25, 1, 6), "status");
    EXPECT_EQ(h.row(24), std::string(80, ' '));
}

// Whatever part of the listing the file system cannot give fails the whole
// listing with the failure of its error, after what was already written.
TEST(ListDirectoryFailure, EachReadingTheFileSystemRefusesFailsTheListing) {
    struct Case {
        FaultyFileSystem::Op op;
        int error;
        FailureKind kind;
        bool pathShown;
    };
    const Case cases[] = {
        {FaultyFileSystem::Op::CurrentFolder, EACCES, FailureKind::PathFileAccessError, false},
        {FaultyFileSystem::Op::ListFolder, ENOENT, FailureKind::FileNotFound, true},
        {FaultyFileSystem::Op::ListFolder, EIO, FailureKind::DeviceIOError, true},
        {FaultyFileSystem::Op::FreeBytes, ENOSYS, FailureKind::DeviceIOError, true},
    };
    TempDir dir;
    dir.write("ONE.DAT", "");
    for (const Case& c : cases) {
        Harness h;
        FaultyFileSystem files;
        files.failOn(c.op, 1, c.error);
        Program program{.console = h.console, .printer = h.printer, .files = files};
        h.console.setViewport(5, 23);
        try {
            listDirectory(program);
            ADD_FAILURE() << FaultyFileSystem::name(c.op) << ": the listing did not fail";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << FaultyFileSystem::name(c.op);
        }
        EXPECT_EQ(files.failures(c.op), 1) << FaultyFileSystem::name(c.op);
        EXPECT_EQ(h.row(5).find(dir.path()) == 0, c.pathShown) << FaultyFileSystem::name(c.op);
        EXPECT_EQ(h.row(8).find("Bytes free"), std::string::npos) << FaultyFileSystem::name(c.op);
    }
}

// A folder that lists nothing at all, not even "." and "..", was removed
// while it was the current one.
TEST(ListDirectoryFailure, AFolderWithoutEvenItsOwnEntriesIsNotFound) {
    struct Emptied final : testing::DelegatingFileSystem {
        int listFolder(const std::string&, std::vector<FolderEntry>&) override { return 0; }
    } files;
    Harness h;
    Program program{.console = h.console, .printer = h.printer, .files = files};
    try {
        listDirectory(program);
        ADD_FAILURE() << "the listing did not fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
    }
}

}  // namespace
}  // namespace vantor
