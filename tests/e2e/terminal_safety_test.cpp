// What a data file holds never acts on the terminal, and however the program
// ends, the terminal is given back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::TempDir;

PtyOptions programIn(const TempDir& dir) {
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    o.env.push_back("SHELL=/bin/sh");
    return o;
}

// The glyphs of code page 437 bytes, as UTF-8.
std::string glyphs(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) cp437::appendUtf8(out, cp437::toUnicode(b));
    return out;
}

// ---------------------------------------------------------------- card text

// Fields that would clear the screen, set the window title, leave the
// alternate screen, and every other control byte a line can carry (not CR and
// LF, which end lines, nor 26, which ends the data).
const std::string playerField = "\x1b[2J\x1b[HZap";
const std::string makerField = "\x1b]0;owned\x07\x1b[?1049l";
std::string controlBytes() {
    std::string bytes;
    for (int b = 1; b < 32; ++b) {
        if (b != '\r' && b != '\n' && b != 26) bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

TEST(TerminalSafety, EscapesAndControlBytesInACardShowAsGlyphs) {
    TempDir dir;
    const std::string condition = controlBytes();
    dir.write("VANTOR.DAT", "\"" + playerField + "\",\"" + makerField + "\",1990,7,\"" + condition + "\",5\r\n");

    PtySession app(programIn(dir));
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("3\r1\r");
    ASSERT_TRUE(app.waitForText("Enter string to be searched for:")) << app.screen().dump();
    const std::size_t from = app.output().size();
    app.send("\r");   // all cards
    ASSERT_EQ(app.waitUntil([&](const VtermScreen& s) -> std::string {
        if (!s.rowContains(17, "[R]=Remove")) return "no card on view";
        if (s.text(10, 1, 13 + int(playerField.size())) != "Player     : " + glyphs(playerField)) return "player";
        if (s.text(11, 1, 13 + int(makerField.size())) != "Maker      : " + glyphs(makerField)) return "maker";
        if (s.text(14, 1, 13 + int(condition.size())) != "Condition  : " + glyphs(condition)) return "condition";
        return "";
    }), "");
    const std::string shown = app.output().substr(from);

    const VtermScreen& s = app.screen();
    EXPECT_TRUE(s.rowContains(1, "V A N T O R")) << s.dump();   // nothing cleared the screen
    EXPECT_TRUE(s.rowContains(3, "Current file:")) << s.dump();
    EXPECT_TRUE(s.altScreen());
    EXPECT_EQ(s.bells(), 0);

    // Not one of the card's bytes went out raw: no control byte but the
    // renderer's own ESC, BS, CR and LF, and none of the card's sequences.
    for (unsigned char b : shown) {
        if (b < 32) {
            EXPECT_TRUE(b == 0x1b || b == '\b' || b == '\r' || b == '\n') << "byte " << int(b);
        }
    }
    for (std::string_view raw : {"\x1b[2J", "\x1b]", "\x1b[?1049l", "\x07"}) {
        EXPECT_EQ(shown.find(raw), std::string::npos) << "sequence sent raw: " << raw.substr(1);
    }

    app.send("Q\r6\ry ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));
    EXPECT_FALSE(app.screen().altScreen());
    EXPECT_TRUE(app.screen().cursorVisible());
}

// ---------------------------------------------------------------- endings

std::optional<pid_t> childOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

struct Ending {
    const char* name;
    void (*prepare)(const TempDir&);     // before the program starts
    void (*end)(PtySession&, pid_t);     // from the main menu, the program's pid
    int status;                          // the program's exit status as the shell reports it
};

void signalled(pid_t pid, int sig) { ::kill(pid, sig); }

// The fatal report drops what was typed during its pause, so the key that
// ends it is pressed until the program is gone (or the harness's deadline
// passes: however slow the machine, the pause ends well before).
void pressUntilGone(PtySession& app, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + defaultDeadline;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        app.send(" ");
        app.waitFor([&](const VtermScreen&) { return ::kill(pid, 0) != 0; }, 100ms);
    }
}

const Ending endings[] = {
    {"quitting", nullptr, [](PtySession& app, pid_t) { app.send("6\ry "); }, 0},
    {"Ctrl+C in a typed answer", nullptr,
     [](PtySession& app, pid_t) {
         app.send("4\r");
         ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
         app.send(keys::ctrlC);
     },
     0},
    {"SIGINT", nullptr, [](PtySession&, pid_t pid) { signalled(pid, SIGINT); }, 128 + SIGINT},
    {"SIGTERM", nullptr, [](PtySession&, pid_t pid) { signalled(pid, SIGTERM); }, 128 + SIGTERM},
    {"SIGHUP", nullptr, [](PtySession&, pid_t pid) { signalled(pid, SIGHUP); }, 128 + SIGHUP},
    {"SIGSEGV", nullptr, [](PtySession&, pid_t pid) { signalled(pid, SIGSEGV); }, 128 + SIGSEGV},
    {"SIGINT while adding", nullptr,
     [](PtySession& app, pid_t pid) {
         app.send("1\r");
         ASSERT_TRUE(app.waitForText("Card Player")) << app.screen().dump();
         signalled(pid, SIGINT);
     },
     128 + SIGINT},
    {"the data file removed while the program runs: answered, then quitting", nullptr,
     [](PtySession& app, pid_t) {
         std::filesystem::remove("VANTOR.DAT");   // the test runs in the program's folder
         app.send("1\r");
         ASSERT_TRUE(app.waitForText("Error!  File not found.")) << app.screen().dump();
         app.send(" ");
         ASSERT_TRUE(app.waitForText("SELECT")) << app.screen().dump();
         app.send("6\ry ");
     },
     0},
    {"a fatal failure at start-up: a folder named VANTOR.DAT",
     [](const TempDir& dir) { std::filesystem::create_directory(dir.file("VANTOR.DAT")); },
     [](PtySession& app, pid_t pid) {
         ASSERT_TRUE(app.waitForText("Path/File access error in module VANTOR")) << app.screen().dump();
         pressUntilGone(app, pid);
     },
     1},
    // Neither may be waited on: a FIFO nobody writes to, a device without end.
    {"a fatal failure at start-up: a FIFO named VANTOR.DAT",
     [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("VANTOR.DAT").c_str(), 0600), 0); },
     [](PtySession& app, pid_t pid) {
         ASSERT_TRUE(app.waitForText("Bad file mode in module VANTOR")) << app.screen().dump();
         pressUntilGone(app, pid);
     },
     1},
    {"a fatal failure at start-up: VANTOR.DAT a link to /dev/zero",
     [](const TempDir& dir) { std::filesystem::create_symlink("/dev/zero", dir.file("VANTOR.DAT")); },
     [](PtySession& app, pid_t pid) {
         ASSERT_TRUE(app.waitForText("Bad file mode in module VANTOR")) << app.screen().dump();
         pressUntilGone(app, pid);
     },
     1},
};

TEST(TerminalSafety, EveryEndingGivesTheTerminalBack) {
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        if (e.prepare) e.prepare(dir);
        PtyOptions o = programIn(dir);
        o.program = "/bin/sh";
        o.args = {"-c", "stty -g > before; \"$0\"; echo $? > status; stty -g > after", VANTOR_BINARY};
        PtySession app(o);

        ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
        const auto pid = childOf(app.pid());
        ASSERT_TRUE(pid.has_value());
        if (!e.prepare) {
            app.send("n");
            ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
        } else {
            app.send("n");
        }
        e.end(app, *pid);
        if (::testing::Test::HasFatalFailure()) return;

        const auto status = app.waitForExit();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
        const std::string before = dir.read("before"), after = dir.read("after");
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(after, before);
        EXPECT_EQ(std::stoi(dir.read("status")), e.status);
        EXPECT_FALSE(app.screen().altScreen()) << app.screen().dump();
        EXPECT_TRUE(app.screen().cursorVisible());
        EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));
    }
}

// ---------------------------------------------------------------- the old lines

// What the shell printed before the program, and where its cursor was, come
// back on every way out: the prompt and whatever is said afterwards go below
// the old lines, never over them.
struct WayOut {
    const char* name;
    int rows;                                   // of the window
    void (*prepare)(const TempDir&);            // before the program starts
    void (*leave)(PtySession&, pid_t);          // from the first screen, the program's pid
    const char* firstAfter;                     // what the first line below the old lines starts with
    int firstRow = 7;                           // where it is: right below them
};

void toMenu(PtySession& app) {
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(25, "Or number (1-6) to select")) << app.screen().dump();
}

void quitFromMenu(PtySession& app) {
    app.send("6\r");
    ASSERT_TRUE(app.waitForText("Quit? (Y/n)")) << app.screen().dump();
    app.send("y");
    ASSERT_TRUE(app.waitForText("Good collecting!")) << app.screen().dump();
    app.send(" ");
}

// The shell's own lines: the command on row 1, its five numbers below.
std::string oldLinesKept(const VtermScreen& s) {
    if (!s.text(1).starts_with("$ seq 1 5;")) return "the command line is gone";
    for (int n = 1; n <= 5; ++n) {
        if (s.text(n + 1) != std::string(1, char('0' + n)) + std::string(79, ' ')) {
            return "row " + std::to_string(n + 1) + " is not " + std::to_string(n);
        }
    }
    return "";
}

int rowStarting(const VtermScreen& s, std::string_view text, int from = 1) {
    for (int r = from; r <= s.rows(); ++r) {
        if (s.text(r).starts_with(text)) return r;
    }
    return 0;
}

const WayOut waysOut[] = {
    {"quitting", 25, nullptr, [](PtySession& app, pid_t) { toMenu(app); quitFromMenu(app); }, "AFTER"},
    {"Q at the message that the window is too small", 24, nullptr,
     [](PtySession& app, pid_t) {
         ASSERT_TRUE(app.waitForText("press Q to quit")) << app.screen().dump();
         app.send("Q");
     },
     "AFTER"},
    {"Ctrl+C at that message", 24, nullptr,
     [](PtySession& app, pid_t) {
         ASSERT_TRUE(app.waitForText("press Q to quit")) << app.screen().dump();
         app.send(keys::ctrlC);
     },
     "AFTER"},
    {"*Break* in a typed answer", 25, nullptr,
     [](PtySession& app, pid_t) {
         toMenu(app);
         app.send("4\r");
         ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
         app.send(keys::ctrlC);
     },
     "*Break*"},
    {"the fatal report", 25, [](const TempDir& dir) { std::filesystem::create_directory(dir.file("VANTOR.DAT")); },
     [](PtySession& app, pid_t pid) {
         ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
         app.send("n");
         ASSERT_TRUE(app.waitForText("in module VANTOR")) << app.screen().dump();
         pressUntilGone(app, pid);
     },
     "vantor: "},
    {"SIGTERM", 25, nullptr, [](PtySession& app, pid_t pid) { toMenu(app); signalled(pid, SIGTERM); }, ""},
    {"quitting after the shell", 25, nullptr,
     [](PtySession& app, pid_t) {
         toMenu(app);
         app.send("5\r");
         ASSERT_TRUE(app.waitFor([&](const VtermScreen& s) {
             return s.rowContains(1, "Type 'EXIT' to return to Program") && (app.modes().c_lflag & ICANON);
         })) << app.screen().dump();
         app.send("EXIT\r");
         ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
         quitFromMenu(app);
     },
     "AFTER"},
    // The shell says the job stopped below the old lines (after a line feed
    // of its own) and goes on with the command line; fg brings the program
    // back, and the shell's prompt after it comes below fg's lines.
    {"a stop, fg, then quitting", 25, nullptr,
     [](PtySession& app, pid_t pid) {
         toMenu(app);
         signalled(pid, SIGTSTP);
         ASSERT_EQ(app.waitUntil([](const VtermScreen& s) -> std::string {
             if (s.altScreen()) return "still on the alternate screen";
             if (!rowStarting(s, "[1]+  Stopped", 7)) return "no job stopped below the old lines";
             if (!rowStarting(s, "$ ", rowStarting(s, "AFTER", 7))) return "no prompt";
             return oldLinesKept(s);
         }), "");
         app.send("fg\r");
         ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
             return s.altScreen() && s.rowContains(25, "Or number (1-6) to select");
         })) << app.screen().dump();
         quitFromMenu(app);
         ASSERT_EQ(app.waitUntil([](const VtermScreen& s) -> std::string {
             if (s.altScreen()) return "still on the alternate screen";
             const int fg = rowStarting(s, "$ fg", 7);
             if (!fg || !rowStarting(s, "$ ", fg + 1)) return "no prompt below fg";
             return oldLinesKept(s);
         }), "");
     },
     "[1]+  Stopped", 8},
};

TEST(TerminalSafety, EveryWayOutLeavesTheShellsLinesAndCursorAsTheyWere) {
    for (const WayOut& w : waysOut) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        if (w.prepare) w.prepare(dir);
        PtyOptions o = programIn(dir);
        o.rows = w.rows;
        o.program = "/bin/bash";
        o.args = {"--norc", "--noprofile", "-i"};
        std::erase_if(o.env, [](const std::string& v) { return v.starts_with("HOME="); });
        o.env.push_back("HOME=" + dir.path());
        o.env.push_back("PS1=$ ");
        o.env.push_back("INPUTRC=/dev/null");
        o.env.push_back(std::string("V=") + VANTOR_BINARY);
        PtySession app(o);
        ASSERT_TRUE(app.waitForText(1, "$ ")) << app.screen().dump();
        app.send("seq 1 5; \"$V\"; echo AFTER\r");
        ASSERT_TRUE(app.waitFor([](const VtermScreen& s) { return s.altScreen(); })) << app.screen().dump();
        const auto pid = childOf(app.pid());
        ASSERT_TRUE(pid.has_value());
        w.leave(app, *pid);
        if (::testing::Test::HasFatalFailure()) return;

        ASSERT_EQ(app.waitUntil([&](const VtermScreen& s) -> std::string {
            if (s.altScreen()) return "still on the alternate screen";
            if (!rowStarting(s, "AFTER", 7)) return "no AFTER below the old lines";
            if (!rowStarting(s, "$ ", rowStarting(s, "AFTER", 7))) return "no prompt after AFTER";
            return oldLinesKept(s);
        }), "");
        const VtermScreen& s = app.screen();
        int first = 7;
        while (first < s.rows() && s.text(first) == std::string(80, ' ')) ++first;
        EXPECT_EQ(first, w.firstRow) << s.dump();
        EXPECT_TRUE(s.text(first).starts_with(w.firstAfter)) << s.dump();
        app.send("exit\r");
        EXPECT_TRUE(app.waitForExit());
    }
}

}  // namespace
}  // namespace vantor::e2e
