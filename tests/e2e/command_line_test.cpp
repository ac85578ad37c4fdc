// The command line: what the program says and does with its arguments, and
// what it says on standard error when start-up cannot make its data file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/run_without_terminal.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::TempDir;

using testing::Ran;

// A folder whose name sets a terminal's title when written as it is.
const std::string titleSetter = "e\x1b]0;PWNED\ax";

// Whether the text holds a byte a terminal acts on, a line's last LF aside.
bool holdsControlBytes(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The program without a terminal: standard input from /dev/null.
Ran runPlain(const TempDir& dir, const std::string& arguments, const std::string& environment = "") {
    return testing::runWithoutTerminal(dir, arguments, environment);
}

TEST(CommandLine, HelpVersionAndUnknownOptionsNeedNoTerminal) {
    TempDir dir;
    const Ran help = runPlain(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vantor", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_NE(help.out.find("man vantor"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Ran version = runPlain(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vantor " VANTOR_VERSION "\n");

    for (const char* wrong : {"--bogus", "-x", "A.DAT B.DAT", "ABCDEFGHI.D", "A.B.C", "'A:X.DAT'", "NOSUCH/X.DAT"}) {
        SCOPED_TRACE(wrong);
        const Ran ran = runPlain(dir, wrong);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err.rfind("vantor: ", 0), 0u) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
    // Nothing was made by any of them.
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));
}

// Each refusal says what was typed and why, in one line, before the screen
// is taken; nothing is made on the disk.
TEST(CommandLine, OptionsAreNamedAsTypedAndAFolderOrNoFileNameIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("cards"));
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file("sub/Deck"));
    struct Case {
        std::string arguments, err;
    };
    const Case cases[] = {
        {"--help=foo", "vantor: option '--help' takes no argument (vantor --help)\n"},
        {"--version=1", "vantor: option '--version' takes no argument (vantor --help)\n"},
        {"--ver=1", "vantor: option '--ver' takes no argument (vantor --help)\n"},
        {"--bogus=1", "vantor: unknown option '--bogus' (vantor --help lists them)\n"},
        {"A.DAT -x", "vantor: unknown option '-x' (vantor --help lists them)\n"},
        {"-", "vantor: -: standard input cannot be the data file (a file named - is ./-)\n"},
        {"-- -", "vantor: -: standard input cannot be the data file (a file named - is ./-)\n"},
        {"''", "vantor: the data file's name is empty (vantor --help)\n"},
        {"cards", "vantor: cards: a folder, not a data file; name one in it, as in vantor cards/NAME.DAT\n"},
        {"sub/", "vantor: sub/: a folder, not a data file; name one in it, as in vantor sub/NAME.DAT\n"},
        {".", "vantor: .: a folder, not a data file; name one in it, as in vantor ./NAME.DAT\n"},
        {"sub/..", "vantor: sub/..: a folder, not a data file; name one in it, as in vantor sub/../NAME.DAT\n"},
        // A folder that the name in capitals finds on the disk under its own case.
        {"CARDS", "vantor: CARDS: a folder, not a data file; name one in it, as in vantor cards/NAME.DAT\n"},
        {"sub/DECK", "vantor: sub/DECK: a folder, not a data file; name one in it, as in vantor sub/Deck/NAME.DAT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = runPlain(dir, c.arguments);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("cards")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub/Deck")));
    EXPECT_FALSE(dir.exists("-"));
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));

    // After "--" an argument is a file name, whatever it looks like: this one
    // passes the command line and only the missing terminal stops it.
    const Ran named = runPlain(dir, "-- --help");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "vantor: Vantor needs a terminal: its standard input and output must both be a terminal.\n");
}

// The help and the version that could not be written are not a success.
TEST(CommandLine, HelpOrVersionThatCannotBeWrittenFails) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const std::string command = std::string("cd '") + dir.path() + "' && '" + VANTOR_BINARY + "' " + option +
                                    " </dev/null >/dev/full 2>err.txt";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(dir.read("err.txt"), "vantor: cannot write the standard output: No space left on device\n");
    }
}

TEST(CommandLine, AnArgumentIsQuotedOnStandardErrorAndANameThatIsNoTextIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir.file(titleSetter));
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::string arguments, err;
    };
    const Case cases[] = {
        {"'" + titleSetter + "/A.B.C'",
         "vantor: 'e'$'\\033'']0;PWNED'$'\\a''x/A.B.C': Only one '.' allowed in filenames\n"},
        {"'" + titleSetter + "x/A.DAT'",
         "vantor: 'e'$'\\033'']0;PWNED'$'\\a''xx/A.DAT': cannot change to folder "
         "'e'$'\\033'']0;PWNED'$'\\a''xx': No such file or directory\n"},
        {"'--" + titleSetter + "'",
         "vantor: unknown option '--e'$'\\033'']0;PWNED'$'\\a''x' (vantor --help lists them)\n"},
        {"'-\x1b'", "vantor: unknown option '-'$'\\033' (vantor --help lists them)\n"},
        // The byte 0xFF is no UTF-8: never the no-break space code page 437 has there.
        {"'sub/\xff.DAT'", "vantor: 'sub/'$'\\377''.DAT': the name is not text in the locale's encoding (UTF-8)\n"},
        {"'sub/CAF\xC9.DAT'",
         "vantor: 'sub/CAF'$'\\311''.DAT': the name is not text in the locale's encoding (UTF-8)\n"},
        {"'sub/\xE2\x82\xAC.DAT'",
         "vantor: sub/\xE2\x82\xAC.DAT: the name holds a character that code page 437 has no letter for\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = runPlain(dir, c.arguments, "LC_ALL=C.UTF-8");
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
        EXPECT_FALSE(holdsControlBytes(ran.err)) << ran.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(titleSetter)));
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));

    // A name in UTF-8 that code page 437 holds is taken as it is written.
    const Ran accented = runPlain(dir, "'sub/CAF\xC3\x89.DAT'", "LC_ALL=C.UTF-8");
    EXPECT_EQ(accented.err, "vantor: Vantor needs a terminal: its standard input and output must both be a terminal.\n");
}

TEST(CommandLine, AFolderNamedWithControlBytesIsDrawnAsGlyphs) {
    TempDir dir;
    std::filesystem::create_directory(dir.file(titleSetter));
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.file(titleSetter);
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("4\r");
    ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
    // ESC as its glyph, the bell as the '?' the listing gives control codes.
    EXPECT_TRUE(app.screen().rowContains(10, "/e\u2190]0;PWNED?x")) << app.screen().dump();
    app.send("\r");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(app.output().find("\x1b]0;PWNED"), std::string::npos);
}

TEST(CommandLine, AFolderAndANameStartThereWithThatFileCurrent) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("cards"));
    dir.write("cards/rookies.dat", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    o.args = {"cards/rookies.dat"};
    o.env.push_back("SHELL=/bin/sh");
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    // Shown as typed in capitals, found on disk under its own name.
    EXPECT_EQ(app.screen().text(3, 16, 26), "ROOKIES.DAT");
    app.send("4\r");
    ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
    EXPECT_TRUE(app.screen().rowContains(10, "/cards")) << app.screen().dump();
    // The name is padded to eight places before its extension: rookies has seven letters, so one
    // space follows.
    EXPECT_TRUE(app.screen().rowContains(11, "rookies .dat")) << app.screen().dump();
    app.send("\r");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Loading another file and quitting must leave this one as it was, byte for byte.
    EXPECT_EQ(dir.read("cards/rookies.dat"), "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
    EXPECT_FALSE(dir.exists("cards/ROOKIES.DAT"));
    EXPECT_TRUE(dir.exists("cards/VANTOR.DAT"));   // made by the Enter at LOAD
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));
}

// A name on the command line is taken as the chooser takes it typed at its
// prompt: the blanks around it go, and it is current in capitals.
TEST(CommandLine, ANameIsTakenAsChoiceFourTakesItTyped) {
    TempDir dir;
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    o.args = {" x.dat"};
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    EXPECT_EQ(app.screen().text(3, 16, 21), "X.DAT ");
    // The same at choice 4, the blank kept by the quotes.
    app.send("4\r");
    ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
    app.send("\" y.dat\"\r");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    EXPECT_EQ(app.screen().text(3, 16, 21), "Y.DAT ");
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"X.DAT", "Y.DAT"}));
    EXPECT_EQ(dir.read("X.DAT"), "");

    // What the line editor and the chooser refuse, the command line refuses
    // with their words; what they take, it takes.
    struct Case {
        std::string arguments, err;
    };
    const std::string needsTerminal =
        "vantor: Vantor needs a terminal: its standard input and output must both be a terminal.\n";
    const Case cases[] = {
        {"'X.DAT '", needsTerminal},
        {"'\"my.dat\"'", needsTerminal},
        {"'\"  my.dat  \"'", "vantor: '\"  my.dat  \"': Invalid file name format\n"},
        {"'A,B.DAT'", "vantor: A,B.DAT: Redo from start (a comma outside double quotes, or text after the closing one)\n"},
        {"'   '", "vantor: '   ': no name is left once its blanks and quotes are taken off\n"},
        {"'a+b.dat'", "vantor: a+b.dat: Bad file name\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = runPlain(dir, c.arguments);
        EXPECT_EQ(ran.status, c.err == needsTerminal ? 1 : 2);
        EXPECT_EQ(ran.err, c.err);
    }
}

TEST(CommandLine, TheDefaultFileInSmallLettersIsUsedUnderItsOwnName) {
    TempDir dir;
    const std::string card = "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n";
    dir.write("vantor.dat", card);
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    EXPECT_EQ(app.screen().text(3, 16, 25), "VANTOR.DAT");
    app.send("\x1b");   // the totals count the cards of the file in use
    ASSERT_TRUE(app.waitForText(2, "STATISTICS")) << app.screen().dump();
    // A count of 1 proves that the card in vantor.dat was read; a newly made, empty file would
    // count none.
    ASSERT_TRUE(app.waitForText(10, "Total Entries :          1")) << app.screen().dump();
    EXPECT_TRUE(app.screen().rowContains(12, "12.50")) << app.screen().dump();
    app.send("\r");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));
    EXPECT_EQ(dir.read("vantor.dat"), card);
}

TEST(CommandLine, AStartUpThatCannotMakeTheDataFileNamesItOnStandardError) {
    TempDir dir;
    struct Case {
        std::string folder, reason, shown;   // shown: the data file's path as standard error names it
    };
    std::vector<Case> cases;
    // Each also in a folder whose name sets a terminal's title, quoted as the
    // shell reads it back.
    const auto quoted = [&](const std::string& after) {
        return "'" + dir.path() + "/e'$'\\033'']0;PWNED'$'\\a''x" + after + "/VANTOR.DAT'";
    };
    std::filesystem::create_directories(dir.file("held/VANTOR.DAT"));
    std::filesystem::create_directories(dir.file(titleSetter + "held/VANTOR.DAT"));
    // A folder under the data file's name is the access error it has always
    // been there, and standard error says it is a folder.
    const std::string aFolder = "it is a folder, not a data file";
    cases.push_back({dir.file("held"), aFolder, dir.file("held/VANTOR.DAT")});
    cases.push_back({dir.file(titleSetter + "held"), aFolder, quoted("held")});
    // A folder the user may not write to; root may write anywhere but in /sys.
    if (::geteuid() != 0) {
        for (const std::string& name : {std::string("closed"), titleSetter + "closed"}) {
            std::filesystem::create_directory(dir.file(name));
            ::chmod(dir.file(name).c_str(), 0555);
        }
        cases.push_back({dir.file("closed"), "Permission denied", dir.file("closed/VANTOR.DAT")});
        cases.push_back({dir.file(titleSetter + "closed"), "Permission denied", quoted("closed")});
    } else if (::access("/sys", F_OK) == 0) {
        cases.push_back({"/sys", "Permission denied", "/sys/VANTOR.DAT"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        PtyOptions o;
        o.program = VANTOR_BINARY;
        o.workingDirectory = c.folder;
        PtySession app(o);
        ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
        app.send("n");
        ASSERT_TRUE(app.waitForText("Path/File access error in module VANTOR")) << app.screen().dump();
        ASSERT_TRUE(app.waitForText("Hit any key to return to system")) << app.screen().dump();
        // The report drops what is typed during its pause: a key until it goes.
        for (int i = 0; i < 100 && app.running(); ++i) {
            app.send(" ");
            app.waitFor([&](const VtermScreen&) { return !app.running(); }, std::chrono::milliseconds(100));
        }
        const auto status = app.waitForExit();
        ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        const std::string line = "vantor: cannot " +
                                 std::string(c.reason == aFolder ? "use " : "create ") + c.shown + ": " +
                                 c.reason + "\r\n";
        EXPECT_NE(app.output().find(line), std::string::npos) << app.output();
        // After the terminal was given back.
        EXPECT_GT(app.output().find(line), app.output().rfind("\x1b[?1049l"));
        EXPECT_EQ(app.output().find("\x1b]0;PWNED"), std::string::npos);
    }
}

// Presses a key until the failure report lets the program end.
std::optional<int> keyUntilGone(PtySession& app) {
    for (int i = 0; i < 100 && app.running(); ++i) {
        app.send(" ");
        app.waitFor([&](const VtermScreen&) { return !app.running(); }, std::chrono::milliseconds(100));
    }
    return app.waitForExit();
}

TEST(CommandLine, AShellThatCannotStartIsNamedWithTheReasonOnStandardError) {
    TempDir dir;
    struct Case {
        std::string shell, shown;
    };
    const Case cases[] = {
        {"/nonexistent", "/nonexistent"},
        {"/no/" + titleSetter, "'/no/e'$'\\033'']0;PWNED'$'\\a''x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        PtyOptions o;
        o.program = VANTOR_BINARY;
        o.workingDirectory = dir.path();
        o.env.push_back("SHELL=" + c.shell);
        PtySession app(o);
        ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
        app.send("n");
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
        app.send("5\r");
        ASSERT_TRUE(app.waitForText("Illegal function call in module VANTOR")) << app.screen().dump();
        const auto status = keyUntilGone(app);
        ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        const std::string line =
            "vantor: cannot start the shell " + c.shown + " (from SHELL): No such file or directory\r\n";
        const std::size_t at = app.output().find(line);
        ASSERT_NE(at, std::string::npos) << app.output();
        EXPECT_GT(at, app.output().rfind("\x1b[?1049l"));   // after the terminal was given back
        EXPECT_EQ(app.output().find("\x1b]0;PWNED"), std::string::npos);
    }
}

TEST(CommandLine, AnUnknownTerminalTypeIsQuotedInItsNote) {
    TempDir dir;
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    std::erase_if(o.env, [](const std::string& v) { return v.starts_with("TERM="); });
    o.env.push_back("TERM=" + titleSetter);
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_NE(app.output().find("TERM='e'$'\\033'']0;PWNED'$'\\a''x' has no terminfo entry"), std::string::npos)
        << app.output();
    EXPECT_EQ(app.output().find("\x1b]0;PWNED"), std::string::npos);
}

// The permission bits themselves; the screen tests refuse the writes through
// the file system seam, since root may write any file.
TEST(CommandLine, AFileTheUserMayOnlyReadIsCurrentAtStartUp) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const std::string card = "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n";
    dir.write("VANTOR.DAT", card);
    ASSERT_EQ(::chmod(dir.file("VANTOR.DAT").c_str(), 0444), 0);
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    PtySession app(o);
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("\x1b");
    ASSERT_TRUE(app.waitForText(10, "Total Entries :          1")) << app.screen().dump();
    app.send("\r");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("1\r");
    ASSERT_TRUE(app.waitForText("Error!  Path/File access error.")) << app.screen().dump();
    app.send(" ");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(dir.read("VANTOR.DAT"), card);
}

}  // namespace
}  // namespace vantor
