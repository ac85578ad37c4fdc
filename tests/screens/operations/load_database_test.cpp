#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "operations/load_database.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::rowColours;
using testing::spanColours;
using testing::TempDir;

struct LoadDatabaseTest : ::testing::Test {
    TempDir dir;
    Harness h;

    // Types the answer and Enter, then one key for a message box should one come.
    void choose(const std::string& typed) {
        // The blank after Enter stays in the queue when no box comes, so a second call on the same
        // harness would start with it. Repeated calls therefore work only while each earlier one
        // ended in a message box.
        h.terminal.type(typed + "\r ");
        LoadDatabase(h.program);
    }
    // A box sounds two tones, so two recorded tones make one message. Tones add up over calls,
    // which is why tests that call choose more than once compare with the count before.
    int messages() const { return static_cast<int>(h.speaker.tones.size() / 2); }
    // The text of the last message box: page 1 keeps the copy it was drawn on.
    std::string message() const {
        std::string text = Harness::rowOf(h.console.page(1), 12, 25, 59);
        // Only trailing blanks are cut, because the leading ones belong to the expected texts. On
        // an empty row find_last_not_of gives npos, npos + 1 wraps to 0 and the result is an empty
        // string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Looks at page 0, not at the page being shown, since message boxes are drawn on page 1.
    bool workAreaBlank() const {
        for (int r = 5; r <= 23; ++r) {
            if (Harness::rowOf(h.console.page(0), r) != std::string(80, ' ')) return false;
        }
        return true;
    }
};

TEST_F(LoadDatabaseTest, TypedNames) {
    const std::string tooLong = "      Filename too long", oneDot = "Only one '.' allowed in filenames",
                      format = "   Invalid file name format", eight = "Up to 8 letters allowed before '.'",
                      badMode = "   Error!  Bad file mode.";
    struct Case {
        std::string typed, current, message;
        std::set<std::string> files;   // what the folder holds afterwards
    };
    // The refused rows also fix the order of the checks. "a.b.c.d.e.f.g" breaks several rules but
    // has 13 characters, so length is answered first. "a.bcd.e" has two dots, yet five characters
    // follow the first one, so the format message wins; in "a.b.c" only three follow and the dot
    // count is reached. "baseball1993" fits the length with 12 characters and fails for having no
    // dot within the first eight letters.
    const Case cases[] = {
        {"", "VANTOR.DAT", "", {"VANTOR.DAT"}},
        {"cards.dat", "CARDS.DAT", "", {"CARDS.DAT"}},
        {"cards", "CARDS", "", {"CARDS"}},
        {"   Cards.Dat   ", "CARDS.DAT", "", {"CARDS.DAT"}},
        {"\"my.dat\"", "MY.DAT", "", {"MY.DAT"}},
        {"abcdefgh.dat", "ABCDEFGH.DAT", "", {"ABCDEFGH.DAT"}},
        // Only a to z change case; on disk the name is in UTF-8 (the plain C
        // locale of the tests holds no code page 437 letters).
        {"\x82t\x82.dat", "\x82T\x82.DAT", "", {"\xC3\xA9T\xC3\xA9.DAT"}},
        {"abcdefghijklm", "VANTOR.DAT", tooLong, {"VANTOR.DAT"}},
        {"a.b.c.d.e.f.g", "VANTOR.DAT", tooLong, {"VANTOR.DAT"}},
        {"a.b.c", "VANTOR.DAT", oneDot, {"VANTOR.DAT"}},
        {"a.bcde", "VANTOR.DAT", format, {"VANTOR.DAT"}},
        {"a.bcd.e", "VANTOR.DAT", format, {"VANTOR.DAT"}},
        {"\"  my.dat  \"", "VANTOR.DAT", format, {"VANTOR.DAT"}},   // the blanks count
        {"baseball1993", "VANTOR.DAT", eight, {"VANTOR.DAT"}},
        // Refused by the file-name rules before anything is created; the name stays.
        {"abcdefghi.d", "ABCDEFGHI.D", badMode, {}},
        {"a+b.dat", "A+B.DAT", badMode, {}},
        // Blanks between quotes leave no name at all: the default comes back.
        {"\"   \"", "VANTOR.DAT", badMode, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        TempDir folder;
        Harness fresh;
        fresh.terminal.type(c.typed + "\r ");
        LoadDatabase(fresh.program);
        EXPECT_EQ(fresh.program.currentFile, c.current);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        // The folder is compared in the disk's spelling and currentFile in the program's own
        // bytes, so a name with accents differs between the two.
        EXPECT_EQ(names, c.files);
        // The folder started empty, so whatever is in it was created by the call and must have no
        // content.
        for (const std::string& name : names) EXPECT_EQ(folder.read(name), "");
        if (c.message.empty()) {
            EXPECT_TRUE(fresh.speaker.tones.empty());
            EXPECT_EQ(fresh.terminal.keys.size(), 1u);   // the spare key was not wanted
        } else {
            std::string shown = Harness::rowOf(fresh.console.page(1), 12, 25, 59);
            EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), c.message);
            EXPECT_EQ(fresh.speaker.tones.size(), 2u);
            // The box took the spare key; a key left over here would mean that it closed without
            // waiting.
            EXPECT_TRUE(fresh.terminal.keys.empty());
            // The box took the listing away with it.
            for (int r = 5; r <= 23; ++r) EXPECT_EQ(fresh.row(r), std::string(80, ' ')) << r;
            EXPECT_EQ(fresh.console.viewportFirst(), 5);
            EXPECT_EQ(fresh.console.viewportLast(), 23);
        }
    }
}

TEST_F(LoadDatabaseTest, ScreenWhileTheNameIsTyped) {
    h.terminal.type("car");
    ASSERT_TRUE(h.runUntilIdle([&] { LoadDatabase(h.program); }));
    const Page& p = h.screen();
    EXPECT_EQ(h.row(25, 1, 37), "Specify new CARD database filename...");
    EXPECT_TRUE(rowColours(p, 25, 1, 37, 14, 1));
    EXPECT_EQ(h.row(25, 38, 80), std::string(43, ' '));
    EXPECT_TRUE(rowColours(p, 25, 38, 80, 7, 1));

    EXPECT_EQ(h.row(5), std::string(80, ' '));
    EXPECT_EQ(h.row(6, 1, 76), "Use this option to create a new CARD database file or open an existing one. ");
    EXPECT_TRUE(rowColours(p, 6, 1, 75, 7, 0));
    EXPECT_EQ(h.row(7), std::string(80, ' '));
    EXPECT_EQ(h.row(8, 1, 51), "The current directory contains the following files:");
    EXPECT_EQ(h.row(9), std::string(80, ' '));
    const std::string path = dir.path();
    EXPECT_EQ(h.row(10, 1, static_cast<int>(path.size())), std::filesystem::current_path().string());
    // An empty folder: only "." and "..", then the free bytes.
    std::string cells = h.row(11);
    EXPECT_TRUE(cells == "        .   <DIR>         ..  <DIR> " + std::string(44, ' ') ||
                cells == "        ..  <DIR>         .   <DIR> " + std::string(44, ' '))
        << cells;
    EXPECT_NE(h.row(12).find(" Bytes free"), std::string::npos);
    EXPECT_EQ(h.row(13), std::string(80, ' '));
    EXPECT_EQ(h.row(14, 1, 43), "What data file would you like to work with?");
    EXPECT_EQ(h.row(15, 1, 50), "(Press Enter for default database file VANTOR.DAT)");
    EXPECT_TRUE(rowColours(p, 14, 1, 43, 15, 0));
    EXPECT_TRUE(rowColours(p, 15, 1, 50, 15, 0));
    EXPECT_EQ(h.row(16), std::string(80, ' '));
    EXPECT_EQ(h.row(17, 1, 15), "Filename:  car ");
    EXPECT_TRUE(rowColours(p, 17, 1, 14, 14, 0));
    // The heading and the listing under it are light grey on black.
    const int freeBytesEnd = static_cast<int>(h.row(12).find(" Bytes free")) + 11;
    EXPECT_TRUE(spanColours(p, {
        {8, 1, 51, 7, 0},
        {10, 1, static_cast<int>(path.size()), 7, 0},
        {11, 1, 36, 7, 0},
        {12, 1, freeBytesEnd, 7, 0},
    }));
    // Nothing is created before the name is given.
    EXPECT_TRUE(files().empty());
}

// Sits exactly on the limit, so a comparison that is off by one would refuse this file.
TEST_F(LoadDatabaseTest, ExistingFileOfExactly1000LinesIsAccepted) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "\"P\",\"M\",1990," + std::to_string(i) + ",\"Mint\",1\r\n";
    dir.write("BIG.DAT", lines);
    choose("big.dat");
    EXPECT_EQ(h.program.currentFile, "BIG.DAT");
    EXPECT_EQ(messages(), 0);
    // Accepting a file must not rewrite it, so the bytes are compared with the line ends included.
    EXPECT_EQ(dir.read("BIG.DAT"), lines);
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));

    const Page& p = h.screen();
    EXPECT_EQ(h.row(25), "One moment..." + std::string(67, ' '));
    // The text has 13 characters but its colour runs on to column 48, so the two are checked
    // separately.
    EXPECT_TRUE(rowColours(p, 25, 1, 48, 14, 1, true));
    EXPECT_TRUE(rowColours(p, 25, 49, 80, 7, 1));
    // The work area keeps the listing and the answer.
    EXPECT_EQ(h.row(8, 1, 51), "The current directory contains the following files:");
    // With ".", ".." and this file there are three cells, which fit in the first row of four
    // whatever order the folder is read in.
    EXPECT_NE(h.row(11).find("BIG     .DAT      "), std::string::npos);
    EXPECT_EQ(h.row(17, 1, 18), "Filename:  big.dat");
    EXPECT_FALSE(workAreaBlank());
}

TEST_F(LoadDatabaseTest, FileOf1001LinesIsRefusedAndTheDefaultBecomesCurrent) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "\"P\",\"M\",1990,1,\"Mint\",1\r\n";
    lines += "last line without its end";
    dir.write("BIG.DAT", lines);
    choose("big.dat");
    EXPECT_EQ(h.program.currentFile, "VANTOR.DAT");
    EXPECT_EQ(messages(), 1);
    EXPECT_EQ(message(), "       File too large");
    EXPECT_EQ(dir.read("BIG.DAT"), lines);
    EXPECT_TRUE(workAreaBlank());
    EXPECT_EQ(h.row(25), std::string(80, ' '));
}

// OTHER.DAT exists and could be opened, so going back to it would go unnoticed without these
// checks. A name dropped by the typing rules selects the default and creates it, unlike a name
// that fails on opening, which keeps the file before.
TEST_F(LoadDatabaseTest, DroppedNameLeadsToTheDefaultNotTheFileBefore) {
    h.program.currentFile = "OTHER.DAT";
    dir.write("OTHER.DAT", "\"P\",\"M\",1990,1,\"Mint\",1\r\n");
    choose("baseball1993");
    EXPECT_EQ(h.program.currentFile, "VANTOR.DAT");
    EXPECT_TRUE(dir.exists("VANTOR.DAT"));
}

// Nothing but a regular file can hold cards, and none of these may be waited
// on: a FIFO nobody writes to, a device without end. A link whose target has
// a long name is an ordinary file.
TEST_F(LoadDatabaseTest, OddFilesAreBadFileModeAndNeverWaitedOn) {
    std::filesystem::create_directory(dir.file("SUB"));
    // Opening a FIFO for reading blocks until a writer comes, unless the open is non-blocking. A
    // mistake here shows as a test that hangs, not as a failed check.
    ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("ZERO"));
    std::filesystem::create_symlink("/dev/null", dir.file("NULL"));
    for (const char* name : {"sub", "pipe", "zero", "null"}) {
        const int before = messages();
        choose(name);
        EXPECT_EQ(messages(), before + 1) << name;
        EXPECT_EQ(message(), "   Error!  Bad file mode.") << name;
    }
    // Far too long to be typed, yet reached through the short link name; a length rule applied to
    // the link's target would refuse it.
    const std::string longName(250, 'x');
    dir.write(longName, "\"P\",\"M\",1990,1,\"Mint\",1\r\n");
    std::filesystem::create_symlink(dir.file(longName), dir.file("LONG.DAT"));
    const int before = messages();
    choose("long.dat");
    EXPECT_EQ(messages(), before);
    EXPECT_EQ(h.program.currentFile, "LONG.DAT");
}

// Opens of one name refused as if the file could not be read (the tests may
// run as root, whom no permission stops).
class Unreadable final : public testing::DelegatingFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        // Compares the end of the path, so the name is caught with or without a folder in front.
        // As with the real call, failure is -1 with the reason in errno.
        if (std::string_view(path).ends_with("LOCKED.DAT")) {
            errno = EACCES;
            return -1;
        }
        return real().open(path, flags, mode);
    }
};

TEST_F(LoadDatabaseTest, ATypingSlipIsAnsweredAndTheFileBeforeStaysCurrent) {
    struct Case {
        std::string typed, message;
    };
    // The two "nosuch" rows expect one answer, since backslash and slash both separate folders.
    const Case cases[] = {
        {"sub", "   Error!  Bad file mode."},   // a folder of the listing
        {".", "   Error!  Bad file mode."},
        {"locked.dat", "   Error!  Path/File access error."},
        {"nosuch\\x.dat", "   Error!  Path not found."},
        {"nosuch/x.dat", "   Error!  Path not found."},
        {"a:x.dat", "   Error!  Device unavailable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        TempDir folder;
        std::filesystem::create_directory(folder.file("SUB"));
        folder.write("OTHER.DAT", "\"P\",\"M\",1990,1,\"Mint\",1\r\n");
        folder.write("LOCKED.DAT", "");
        Unreadable files;
        Harness fresh;
        // Built by hand because the file system has to be Unreadable; console and printer still
        // come from the harness, so its page and keys can be used as usual.
        Program program{.console = fresh.console, .printer = fresh.printer, .currentFile = "OTHER.DAT", .files = files};
        fresh.terminal.type(c.typed + "\r ");
        LoadDatabase(program);
        std::string shown = Harness::rowOf(fresh.console.page(1), 12, 25, 59);
        EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), c.message);
        // The longest text, the access error, has exactly 34 characters. The row is read over
        // columns 25 to 59, which are 35.
        EXPECT_LE(c.message.size(), 34u);
        EXPECT_EQ(program.currentFile, "OTHER.DAT");
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"LOCKED.DAT", "OTHER.DAT", "SUB"}));
        // The listing above does not go into folders, so a file created inside SUB would show only
        // here.
        EXPECT_TRUE(std::filesystem::is_empty(folder.file("SUB")));
    }
}

TEST_F(LoadDatabaseTest, NamesOnDiskAreFoundWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> before;   // files in the folder
        std::string typed, message;
        std::set<std::string> after;
    };
    const Case cases[] = {
        {{"rookies.dat"}, "rookies.dat", "", {"rookies.dat"}},
        {{"Rookies.Dat"}, "ROOKIES.DAT", "", {"Rookies.Dat"}},
        {{"caf\xC3\xA9.dat"}, "caf\x82.dat", "", {"caf\xC3\xA9.dat"}},      // accents too,
        {{"CAF\xC3\x89.DAT"}, "caf\x82.dat", "", {"CAF\xC3\x89.DAT"}},      // in either case
        {{"ROOKIES.DAT", "rookies.dat"}, "rookies.dat", "", {"ROOKIES.DAT", "rookies.dat"}},   // the exact one
        {{"Rookies.dat", "rookies.dat"}, "rookies.dat", "   Error!  Several files match.",
         {"Rookies.dat", "rookies.dat"}},
        {{"sub/old.dat"}, "SUB\\OLD.DAT", "", {"sub", "sub/old.dat"}},          // folders too, DOS separator
        {{"sub/old.dat"}, "sub\\new.dat", "", {"sub", "sub/old.dat", "sub/NEW.DAT"}},
        // A name of bytes that are no text (code page 437 here) is found as the
        // glyphs the listing shows for it; beside the name in the locale's
        // encoding that the listing shows alike, neither is taken.
        {{"\x82T\x82.DAT"}, "\x82t\x82.dat", "", {"\x82T\x82.DAT"}},
        {{"\x82T\x82.DAT", "\xC3\xA9T\xC3\xA9.DAT"}, "\x82t\x82.dat", "   Error!  Several files match.",
         {"\x82T\x82.DAT", "\xC3\xA9T\xC3\xA9.DAT"}},
        {{"sub/\x82T\x82.DAT", "sub/\xC3\xA9T\xC3\xA9.DAT"}, "sub\\\x82t\x82.dat",
         "   Error!  Several files match.", {"sub", "sub/\x82T\x82.DAT", "sub/\xC3\xA9T\xC3\xA9.DAT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        TempDir folder;
        for (const std::string& name : c.before) {
            if (name.find('/') != std::string::npos)
                std::filesystem::create_directories(folder.file(name.substr(0, name.find('/'))));
            folder.write(name, "\"P\",\"M\",1990,1,\"Mint\",1\r\n");
        }
        Harness fresh;
        fresh.program.currentFile = "OTHER.DAT";
        fresh.terminal.type(c.typed + "\r ");
        LoadDatabase(fresh.program);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            names.insert(std::filesystem::relative(entry.path(), folder.path()).string());
        EXPECT_EQ(names, c.after);
        if (c.message.empty()) {
            // Row 3 shows the name as typed, in capitals.
            std::string typed = c.typed;
            for (char& ch : typed) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
            EXPECT_EQ(fresh.program.currentFile, typed);
            EXPECT_TRUE(fresh.speaker.tones.empty());
        } else {
            std::string shown = Harness::rowOf(fresh.console.page(1), 12, 25, 59);
            EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), c.message);
            EXPECT_EQ(fresh.program.currentFile, "OTHER.DAT");
        }
    }
}

}  // namespace
}  // namespace vantor
