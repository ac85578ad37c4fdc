// The built program in a pseudo-terminal, read back through a terminal emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/terminal_posix.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::TempDir;

PtyOptions options(const TempDir& dir, int rows = 25, int columns = 80) {
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    o.rows = rows;
    o.columns = columns;
    o.env.push_back("SHELL=/bin/sh");
    return o;
}

// Starts the program and answers the title question, so the menu is on view.
struct AppE2E : ::testing::Test {
    TempDir dir;
    std::optional<PtySession> app;

    void startAtMenu() {
        app.emplace(options(dir));
        ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
        app->send("n");
        ASSERT_TRUE(app->waitForText(7, "MAIN MENU")) << app->screen().dump();
        // The frame is written top to bottom and may be read in pieces: the key
        // help on the last row comes with the last of it.
        ASSERT_TRUE(app->waitForText(25, "Or number (1-6) to select")) << app->screen().dump();
    }
    bool highlighted(int row) const {
        const auto& s = app->screen();
        return s.cell(row, 23).bg == ansiColour(4) && s.cell(row, 58).bg == ansiColour(4);
    }
};

// The names of the wanted things that the screen does not show, or nothing.
class Wanted {
public:
    void operator()(bool shown, std::string_view what) {
        if (!shown) faults_ += std::string(faults_.empty() ? "not shown: " : "; ") + std::string(what);
    }
    std::string faults() const { return faults_; }

private:
    std::string faults_;
};

TEST_F(AppE2E, MainScreenGlyphsAndColours) {
    startAtMenu();
    // The whole screen, down to the key line at the bottom: the menu on view
    // says nothing about the rows drawn after it.
    ASSERT_EQ(app->waitUntil([&](const VtermScreen& s) {
        Wanted want;
        want(s.text(1, 21, 59) == "-=  V A N T O R   D A T A - B A S E  =-", "title");
        want(s.cell(1, 21).fg == ansiColour(13) && s.cell(1, 21).bg == ansiColour(1), "title colours");
        want(s.text(3, 1, 13) == "Current file:" && s.text(3, 16, 25) == "VANTOR.DAT", "current file");
        want(s.text(3, 47, 52) == "SELECT", "SELECT");
        want(s.text(4, 1, 3) == "═══" && s.cell(4, 1).fg == ansiColour(5), "double line");
        want(s.text(6, 22, 24) == "╓──" && s.text(15, 57, 59) == "──╜", "menu frame");
        want(s.text(7, 60, 61) == "██" && s.cell(7, 60).fg == ansiColour(8), "shadow");
        want(s.text(8, 23, 54) == "   1.  ADD Entries to Data Base ", "first choice");
        want(highlighted(8) && s.cell(9, 23).bg == ansiColour(0), "highlight on the first choice");
        want(s.text(24, 1, 2) == "──", "key line rule");
        want(s.text(25, 15, 17) == "↑ ↓" && s.cell(25, 20).bg == ansiColour(1), "key line");
        want(s.altScreen(), "alternate screen");
        want(!s.cursorVisible(), "hidden cursor");
        return want.faults();
    }), "");
}

TEST_F(AppE2E, ArrowsAndDigitsMoveTheHighlight) {
    startAtMenu();
    app->send(keys::down);
    app->send(keys::down);
    ASSERT_TRUE(app->waitFor([&](const VtermScreen&) { return highlighted(10) && !highlighted(8); }))
        << app->screen().dump();
    app->send(keys::up);
    ASSERT_TRUE(app->waitFor([&](const VtermScreen&) { return highlighted(9); }));
    app->send("6");
    ASSERT_TRUE(app->waitFor([&](const VtermScreen&) { return highlighted(13); }));
    app->send("\x1b[B");  // the same arrow in its other form
    ASSERT_TRUE(app->waitFor([&](const VtermScreen&) { return highlighted(8); }));
}

TEST_F(AppE2E, EscapeAloneShowsTheTotalsAndEnterComesBack) {
    startAtMenu();
    auto sent = std::chrono::steady_clock::now();
    app->send(keys::escape);
    ASSERT_TRUE(app->waitForText(2, "STATISTICS")) << app->screen().dump();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    RecordProperty("escape_to_totals_ms", static_cast<int>(took.count()));
    ASSERT_TRUE(app->waitForText(22, "Press [ENTER] to return..."));
    app->send("\r");
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) { return s.rowContains(7, "MAIN MENU") && highlighted(8); }))
        << app->screen().dump();
}

TEST_F(AppE2E, QuitEndsWithStatusZeroAndTheTerminalGivenBack) {
    startAtMenu();
    app->send("6\r");
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        return s.rowContains(12, "Quit? (Y/n)") && s.rowContains(15, "(Press A Key)");
    })) << app->screen().dump();
    app->send("n");
    ASSERT_TRUE(app->waitForText(3, "SELECT"));
    ASSERT_TRUE(app->waitForText(7, "MAIN MENU"));
    app->send("6\r");
    ASSERT_TRUE(app->waitForText(12, "Quit? (Y/n)"));
    app->send("y");
    ASSERT_TRUE(app->waitForText(3, "╔══")) << app->screen().dump();
    app->send(" ");  // ends the four seconds at once
    auto status = app->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
    EXPECT_FALSE(app->screen().altScreen());
    EXPECT_TRUE(app->screen().cursorVisible());
    EXPECT_TRUE(dir.exists("VANTOR.DAT"));
}

TEST_F(AppE2E, ShellRoundTrip) {
    startAtMenu();
    app->send("5\r");
    // Typed only once the shell asks: before, the program still has the
    // terminal in raw mode, and a line typed then is never seen as a line.
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) {
        const std::string prompt = s.text(2, 1, 2);
        return s.rowContains(1, "Type 'EXIT' to return to Program") && (prompt == "$ " || prompt == "# ") &&
               (app->modes().c_lflag & ICANON);
    })) << app->screen().dump();
    app->send("echo round-$((20+3))-trip\r");
    ASSERT_TRUE(app->waitForText("round-23-trip")) << app->screen().dump();
    app->send("EXIT\r");
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        return s.rowContains(7, "MAIN MENU") && s.rowContains(1, "V A N T O R") && !s.contains("round-23-trip");
    })) << app->screen().dump();
}

// A shell (or a file cat to the screen) that leaves the line-drawing set and
// mouse tracking on: the frame comes back in letters, the modes off.
TEST_F(AppE2E, WhatTheShellLeftSwitchedOnIsSwitchedOff) {
    dir.write("odd-shell", "#!/bin/sh\nprintf '\\033(0\\016\\033[?1000h\\033[?1006h\\033[?2004hleft-over'\n");
    ASSERT_EQ(::chmod(dir.file("odd-shell").c_str(), 0755), 0);
    PtyOptions o = options(dir);
    std::erase_if(o.env, [](const std::string& v) { return v.starts_with("SHELL="); });
    o.env.push_back("SHELL=" + dir.file("odd-shell"));
    app.emplace(o);
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    app->send("n");
    ASSERT_TRUE(app->waitForText(7, "MAIN MENU")) << app->screen().dump();
    const std::size_t mark = app->output().size();
    app->send("5\r");
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) {
        return app->output().find("left-over", mark) != std::string::npos && s.rowContains(7, "MAIN MENU");
    })) << app->screen().dump();
    EXPECT_EQ(app->screen().text(3, 1, 13), "Current file:") << app->screen().dump();
    const std::string after = app->output().substr(app->output().find("left-over", mark));
    EXPECT_NE(after.find(terminalModesReset), std::string::npos);
    app->send("6\r");
    ASSERT_TRUE(app->waitForText("Quit? (Y/n)")) << app->screen().dump();
    app->send("y");
    ASSERT_TRUE(app->waitForExit());
    // Switched off again on the alternate screen, then left as the terminal was found.
    EXPECT_TRUE(app->output().ends_with(terminalProfile("xterm-256color", -1, "UTF-8").leave));
}

TEST_F(AppE2E, TooSmallTerminalWaitsUntilItIsLargeEnough) {
    app.emplace(options(dir, 20, 70));
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) { return s.contains("80x25") && s.contains("70x20"); }))
        << app->screen().dump();
    app->resize(25, 80);
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    app->resize(30, 100);  // larger: the screen stands at the top left
    app->send("n");
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        return s.rowContains(7, "MAIN MENU") && s.text(6, 22, 22) == "╓";
    })) << app->screen().dump();
}

// 80x24 is the usual window: the program asks it once to grow to 80x25, and
// gives the old size back when it grew.
TEST_F(AppE2E, An80By24WindowIsAskedToGrowAndGetsItsSizeBack) {
    app.emplace(options(dir, 24, 80));
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) {
        return s.contains("press Q to quit") && app->output().find("\x1b[8;25;80t") != std::string::npos;
    })) << app->screen().dump();
    app->send("n");   // dropped: it must not answer the title question unseen
    app->resize(25, 80);   // as a terminal that honours the request does
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    app->send("y");
    ASSERT_TRUE(app->waitForText(" INSTRUCTIONS ")) << app->screen().dump();
    app->kill(SIGTERM);
    ASSERT_TRUE(app->waitForExit());
    EXPECT_NE(app->output().rfind("\x1b[8;24;80t"), std::string::npos);
    EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
}

TEST_F(AppE2E, QOrCtrlCLeavesATooSmallWindowAtOnce) {
    for (std::string_view key : {std::string_view("q"), std::string_view("Q"), keys::ctrlC}) {
        app.emplace(options(dir, 24, 80));
        ASSERT_TRUE(app->waitForText("press Q to quit")) << app->screen().dump();
        app->send("x");
        app->send(key);
        auto status = app->waitForExit();
        ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
        EXPECT_FALSE(app->screen().altScreen());
        // It never grew, so no size is given back.
        EXPECT_EQ(app->output().find("\x1b[8;24;80t"), std::string::npos);
    }
}

TEST_F(AppE2E, NoWindowSizeRequestInsideAMultiplexerOrOnTheLinuxConsole) {
    for (std::string env : {"TMUX=/tmp/tmux-0/default,1,0", "STY=1.pts-0.host", "TERM=screen-256color", "TERM=linux"}) {
        PtyOptions o = options(dir, 24, 80);
        if (env.starts_with("TERM=")) std::erase_if(o.env, [](const std::string& v) { return v.starts_with("TERM="); });
        o.env.push_back(env);
        app.emplace(o);
        ASSERT_TRUE(app->waitForText("press Q to quit")) << env << "\n" << app->screen().dump();
        app->send("q");
        ASSERT_TRUE(app->waitForExit()) << env;
        // Looked for in all the program wrote: a request could come after the message.
        EXPECT_EQ(app->output().find("\x1b[8;"), std::string::npos) << env;
    }
}

PtyOptions withTerm(PtyOptions o, const std::string& term) {
    std::erase_if(o.env, [](const std::string& v) { return v.starts_with("TERM="); });
    o.env.push_back("TERM=" + term);
    return o;
}

// A terminal that cannot place the cursor gets nothing but a plain message.
TEST_F(AppE2E, ATerminalThatCannotDrawTheScreenIsRefused) {
    app.emplace(withTerm(options(dir), "dumb"));
    auto status = app->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(app->output().find("TERM=dumb"), std::string::npos) << app->output();
    EXPECT_NE(app->output().find("TERM=xterm-256color"), std::string::npos) << app->output();
    EXPECT_EQ(app->output().find('\x1b'), std::string::npos) << "wrote to the terminal";
    EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));
}

TEST_F(AppE2E, AnUnknownTerminalTypeDrawsAsAnXtermAndSaysSoAfterwards) {
    app.emplace(withTerm(options(dir), "no-such-terminal"));
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    EXPECT_EQ(app->output().find("no terminfo entry"), std::string::npos);   // not while the screen shows
    app->send("n");
    ASSERT_TRUE(app->waitForText(7, "MAIN MENU")) << app->screen().dump();
    app->send("6\r");
    ASSERT_TRUE(app->waitForText("Quit? (Y/n)")) << app->screen().dump();
    app->send("y");
    auto status = app->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    EXPECT_TRUE(app->screen().contains("TERM=no-such-terminal has no terminfo entry")) << app->screen().dump();
}

TEST_F(AppE2E, NoColourShowsTheSelectionAndThePopUpThroughReverseVideo) {
    PtyOptions o = options(dir);
    o.env.push_back("NO_COLOR=1");
    app.emplace(o);
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    app->send("n");
    ASSERT_TRUE(app->waitForText(7, "MAIN MENU")) << app->screen().dump();
    app->send(keys::down);
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) { return s.cell(9, 30).reverse; })) << app->screen().dump();
    const VtermScreen& s = app->screen();
    EXPECT_FALSE(s.cell(8, 30).reverse);
    EXPECT_TRUE(s.cell(8, 30).bold);   // the other items in bold, the selected one reversed too
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            ASSERT_TRUE(s.cell(row, column).fg == -1 && s.cell(row, column).bg == -1) << row << "," << column;
    app->send("6\r");
    ASSERT_TRUE(app->waitForText("Quit? (Y/n)")) << app->screen().dump();
    const auto [row, column] = app->screen().whereIs("Quit? (Y/n)");
    EXPECT_TRUE(app->screen().cell(row, column).reverse);
    app->send("y");
    ASSERT_TRUE(app->waitForExit());
}

TEST_F(AppE2E, TerminalIsGivenBackAfterSigterm) {
    startAtMenu();
    app->kill(SIGTERM);
    auto status = app->waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << describeStatus(status);
    EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
    EXPECT_FALSE(app->screen().altScreen());
    EXPECT_TRUE(app->screen().cursorVisible());
}

// Started from an interactive bash, with bash again as the shell item: that
// bash takes the foreground, so the program gives the terminal back from the
// background when it is killed there, which must end it, not stop it.
TEST_F(AppE2E, SigtermDuringTheShellEndsTheProgram) {
    PtyOptions o = options(dir);
    std::erase_if(o.env, [](const std::string& v) { return v.starts_with("SHELL=") || v.starts_with("HOME="); });
    o.env.push_back("SHELL=/bin/bash");
    o.env.push_back("HOME=" + dir.path());
    o.env.push_back("PS1=outer$ ");
    o.program = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-i"};
    app.emplace(o);
    ASSERT_TRUE(app->waitForText("outer$")) << app->screen().dump();
    app->send(std::string(VANTOR_BINARY) + "; echo came-back-$?\r");
    ASSERT_TRUE(app->waitForText(23, "Instructions (Y/n)?")) << app->screen().dump();
    app->send("n");
    ASSERT_TRUE(app->waitForText(7, "MAIN MENU")) << app->screen().dump();
    app->send("5\r");
    // Typed once the inner shell has shown its prompt, so that it reads the line.
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        return s.rowContains(1, "Type 'EXIT' to return to Program") && s.cursorRow() >= 2 && s.cursorColumn() > 1;
    })) << app->screen().dump();
    app->send("echo prog''ram-pid=$PPID.\r");   // the command line itself does not match
    // The whole number, up to the full stop after it.
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        const auto [row, column] = s.whereIs("program-pid=");
        return row > 0 && s.text(row, column).find('.') != std::string::npos;
    })) << app->screen().dump();
    const auto [row, column] = app->screen().whereIs("program-pid=");
    const std::string line = app->screen().text(row, column + 12);
    const pid_t program = static_cast<pid_t>(std::stol(line.substr(0, line.find('.'))));
    ASSERT_GT(program, 1);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_TRUE(app->waitForText("came-back-143")) << app->screen().dump();
    EXPECT_FALSE(app->screen().contains("Stopped"));
}

TEST_F(AppE2E, CtrlCInATypedAnswerEndsWithZero) {
    startAtMenu();
    app->send("4\r");
    ASSERT_TRUE(app->waitForText("Filename:")) << app->screen().dump();
    app->send(keys::ctrlC);
    auto status = app->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(sameModes(app->initialModes(), app->modes()));
    // Wiped with the alternate screen, "*Break*" is said again on the normal one.
    EXPECT_FALSE(app->screen().altScreen());
    EXPECT_TRUE(app->screen().contains("*Break*")) << app->screen().dump();
}

// ---------------------------------------------------------------- Ctrl+L

// The screen as the user sees it: the cursor where it shows, the rows, then
// each cell's colours (of a blank only the background shows).
std::string picture(const VtermScreen& s) {
    std::string out = s.cursorVisible() ? "cursor at " + std::to_string(s.cursorRow()) + "," +
                                              std::to_string(s.cursorColumn()) + "\n"
                                        : "cursor hidden\n";
    for (int r = 1; r <= s.rows(); ++r) out += s.text(r) + "\n";
    for (int r = 1; r <= s.rows(); ++r) {
        for (int c = 1; c <= s.columns(); ++c) {
            const ScreenCell cell = s.cell(r, c);
            out += cell.ch == U' ' ? "_" : std::to_string(cell.fg) + (cell.bold ? "b" : "") + (cell.blink ? "k" : "");
            out += "/" + std::to_string(cell.bg) + (cell.reverse ? "r " : " ");
        }
        out += "\n";
    }
    return out;
}

// The first line where two pictures differ, for a failure message.
std::string firstDifference(const std::string& wanted, const std::string& shown) {
    std::size_t at = 0;
    while (at < wanted.size() && at < shown.size() && wanted[at] == shown[at]) ++at;
    const std::size_t from = wanted.rfind('\n', at) == std::string::npos ? 0 : wanted.rfind('\n', at) + 1;
    return "wanted: " + wanted.substr(from, wanted.find('\n', at) - from) + "\nshown:  " +
           shown.substr(from, shown.find('\n', at) - from);
}

// Another process writing to the program's tty, as a background job or a
// message from the system would.
::testing::AssertionResult scribble(pid_t pid, std::string_view bytes) {
    const std::string tty = "/proc/" + std::to_string(pid) + "/fd/1";
    const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return ::testing::AssertionFailure() << tty << ": " << std::strerror(errno);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) return ::testing::AssertionFailure() << "short write to " << tty;
    return ::testing::AssertionSuccess();
}

struct RepaintCase {
    const char* name;
    int rows;
    void (*reach)(PtySession&);   // from the start to the place, drawn whole
    int bells;                    // Ctrl+L rings only in a typed answer
};

void pastTheTitle(PtySession& app) {
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(25, "Or number (1-6) to select")) << app.screen().dump();
}

const RepaintCase repaintCases[] = {
    {"the menu", 25, pastTheTitle, 0},
    {"a pop-up", 25,
     [](PtySession& app) {
         pastTheTitle(app);
         app.send("6\r");
         ASSERT_TRUE(app.waitForText(15, "(Press A Key)")) << app.screen().dump();
     },
     0},
    {"a typed answer", 25,
     [](PtySession& app) {
         pastTheTitle(app);
         app.send("4\r");
         ASSERT_TRUE(app.waitForText("Filename:")) << app.screen().dump();
         app.send("ab");
         ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
             const auto [row, column] = s.whereIs("Filename:");
             return row > 0 && s.text(row).find("ab") != std::string::npos && s.cursorVisible();
         })) << app.screen().dump();
     },
     1},
    {"the message that the window is too small", 24,
     [](PtySession& app) { ASSERT_TRUE(app.waitForText("press Q to quit")) << app.screen().dump(); }, 0},
};

// Text another process wrote over the screen stays until Ctrl+L sends the
// whole screen again, which changes nothing else: the pop-up still waits, the
// answer keeps what was typed, the menu its selection.
TEST_F(AppE2E, CtrlLDrawsTheWholeScreenAgainWhereverAKeyIsRead) {
    for (const RepaintCase& c : repaintCases) {
        SCOPED_TRACE(c.name);
        app.emplace(options(dir, c.rows, 80));
        c.reach(*app);
        if (HasFatalFailure()) return;
        const std::string before = picture(app->screen());
        const int bells = app->screen().bells();

        ASSERT_TRUE(scribble(app->pid(), "\x1b[2;1H\x1b[1;33;41mSCRIBBLED\x1b[K\x1b[20;30Hxx\x1b[?25h"));
        ASSERT_TRUE(app->waitForText("SCRIBBLED")) << app->screen().dump();
        app->send("\x0c");
        ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) { return picture(s) == before; }))
            << firstDifference(before, picture(app->screen()));
        EXPECT_EQ(app->screen().bells(), bells + c.bells);
        EXPECT_TRUE(app->running());
    }
    // The pop-up is still there to be answered.
    app.emplace(options(dir));
    repaintCases[1].reach(*app);
    app->send("\x0c");
    app->send("n");
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) {
        return s.rowContains(7, "MAIN MENU") && !s.contains("(Press A Key)");
    })) << app->screen().dump();
}

// ---------------------------------------------------------------- pastes

// A Q or Ctrl+C in a paste is not the user asking to quit at the message that
// the window is too small.
TEST_F(AppE2E, APasteAtTheTooSmallMessageDoesNotQuit) {
    app.emplace(options(dir, 24, 80));
    ASSERT_TRUE(app->waitForText("press Q to quit")) << app->screen().dump();
    // Ctrl+L after the paste shows when the paste has been read.
    ASSERT_TRUE(scribble(app->pid(), "\x1b[24;1HSCRIBBLED"));
    ASSERT_TRUE(app->waitForText("SCRIBBLED")) << app->screen().dump();
    app->send("\x1b[200~Q is for quarterback\x03\x1b[201~\x0c");
    ASSERT_TRUE(app->waitFor([](const VtermScreen& s) { return !s.contains("SCRIBBLED"); })) << app->screen().dump();
    EXPECT_TRUE(app->running());
    app->send("q");
    const auto status = app->waitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
}

// A card pasted line by line whose first line is refused: the rest of the
// paste is dropped with one bell, rather than answering every later question
// one early ("Topps" as the player, "1989" as the maker, ...).
TEST_F(AppE2E, APasteWhoseFirstAnswerIsRefusedIsDroppedWhole) {
    startAtMenu();
    app->send("1\r");
    ASSERT_TRUE(app->waitForText("Card Player")) << app->screen().dump();
    const int bells = app->screen().bells();
    app->send("\x1b[200~Doe, John\rTopps\r1989\r117\rMint\r12.5\r\x1b[201~");
    ASSERT_TRUE(app->waitForText("Redo from start")) << app->screen().dump();
    // Typed after the paste: the answer to the question asked again.
    app->send("Doe\r");
    ASSERT_TRUE(app->waitForText("Card Maker")) << app->screen().dump();
    const VtermScreen& s = app->screen();
    EXPECT_EQ(s.bells(), bells + 1);
    const auto [again, column] = s.whereIs("Card Player");
    ASSERT_GT(again, 0);
    EXPECT_EQ(s.whereIs("Redo from start").first, again + 1) << s.dump();
    EXPECT_TRUE(s.rowContains(again + 2, "Card Player         :  Doe")) << s.dump();
    EXPECT_TRUE(s.rowContains(again + 3, "Card Maker")) << s.dump();
    EXPECT_FALSE(s.contains("Topps")) << s.dump();
    EXPECT_FALSE(s.contains("Year released")) << s.dump();
}

// The add screen's own refusals (a player longer than 50 characters here)
// drop the rest of the paste as the line editor's do.
TEST_F(AppE2E, APasteWhoseAnswerTheAddScreenRefusesIsDroppedWhole) {
    startAtMenu();
    app->send("1\r");
    ASSERT_TRUE(app->waitForText("Card Player")) << app->screen().dump();
    const int bells = app->screen().bells();
    app->send("\x1b[200~" + std::string(51, 'x') + "\rTopps\r1989\r117\rMint\r12.5\r\x1b[201~");
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) { return s.bells() > bells; })) << app->screen().dump();
    app->send("Doe\r");
    ASSERT_TRUE(app->waitForText("Card Maker")) << app->screen().dump();
    const VtermScreen& s = app->screen();
    EXPECT_EQ(s.bells(), bells + 1);
    EXPECT_TRUE(s.contains("Card Player         :  Doe")) << s.dump();
    EXPECT_FALSE(s.contains("Topps")) << s.dump();
    EXPECT_FALSE(s.contains("Year released")) << s.dump();
}

// Ctrl+J is a line feed, which a card's field cannot carry: the edit form
// refuses it with the bell and the field goes on.
TEST_F(AppE2E, CtrlJInTheEditFormIsRefusedWithTheBell) {
    dir.write("VANTOR.DAT", "\"Ann\",\"Acme\",1990,1,\"Mint\",1\r\n\"Bob\",\"Best\",1991,2,\"Good\",2\r\n");
    startAtMenu();
    app->send("3\r1\r\r");
    ASSERT_TRUE(app->waitForText("[R]=Remove")) << app->screen().dump();
    app->send("E");
    ASSERT_TRUE(app->waitForText("Enter new data")) << app->screen().dump();
    const int bells = app->screen().bells();
    app->send("Ze\n");
    ASSERT_TRUE(app->waitFor([&](const VtermScreen& s) { return s.bells() > bells; })) << app->screen().dump();
    app->send("d\r\r\r\r\r\r");
    ASSERT_TRUE(app->waitForText("Save Edited Record (Y/n)")) << app->screen().dump();
    app->send("y");
    ASSERT_TRUE(app->waitForText("[R]=Remove")) << app->screen().dump();
    EXPECT_EQ(app->screen().bells(), bells + 1);
    EXPECT_EQ(dir.read("VANTOR.DAT"), "\"Zed\",\"Acme\", 1990, 1,\"Mint\", 1\r\n\"Bob\",\"Best\",1991,2,\"Good\",2\r\n");
}

}  // namespace
}  // namespace vantor::e2e
