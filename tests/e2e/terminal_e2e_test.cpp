// The real terminal end to end: the renderer's bytes read back by a terminal
// emulator, and a small program on the POSIX terminal in a pseudo-terminal.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "console/cp437.h"
#include "console/renderer.h"
#include "console/terminal_posix.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

// Gives the text a screen cell should hold for one code page 437 byte, so tests can compare it
// with what the emulator read back. Bytes that count as blank become a plain space.
std::string utf8(std::uint8_t byte) {
    std::string out;
    cp437::appendUtf8(out, cp437::isBlank(byte) ? U' ' : cp437::toUnicode(byte));
    return out;
}

// ---------------------------------------------------------------------------
// The renderer's output, read back by the emulator, is the frame.

::testing::AssertionResult screenShows(const VtermScreen& screen, const Frame& frame, const TerminalCaps& caps) {
    // Rows and columns count from 1. The first cell that differs ends the check, and the message
    // carries a dump of the whole screen.
    for (int r = 1; r <= screenRows; ++r) {
        for (int c = 1; c <= screenColumns; ++c) {
            const Cell& want = frame.page.at(r, c);
            ScreenCell got = screen.cell(r, c);
            char32_t glyph = cp437::isBlank(want.ch) ? U' ' : cp437::toUnicode(want.ch);
            // With fewer than 16 colours the bright half folds onto the dark half: foreground 14
            // is looked for as 14 & 7 = 6, and its brightness is checked as bold further down.
            int fg = caps.colours >= 16 ? ansiColour(want.fg) : ansiColour(want.fg & 7);
            bool bad = got.ch != glyph || got.bg != ansiColour(want.bg & 7);
            // A blank cell shows no foreground, so its foreground, blink and bold may differ from
            // the frame. Its glyph and background must still match.
            if (!cp437::isBlank(want.ch)) {
                bad = bad || got.fg != fg || got.blink != want.blink;
                if (caps.colours < 16) bad = bad || got.bold != (want.fg >= 8);
            }
            if (bad) {
                return ::testing::AssertionFailure()
                       << "cell " << r << "," << c << ": wanted byte " << int(want.ch) << " " << int(want.fg)
                       << " on " << int(want.bg) << (want.blink ? " blinking" : "") << ", shows U+" << std::hex
                       << uint32_t(got.ch) << std::dec << " " << got.fg << " on " << got.bg
                       << (got.blink ? " blinking" : "") << (got.bold ? " bold" : "") << "\n"
                       << screen.dump();
            }
        }
    }
    if (frame.cursorVisible) {
        // A frame may put the cursor one past the last column, where a terminal has no cell, so
        // the wanted column is capped at the last one. With a hidden cursor the position is not
        // compared at all.
        if (!screen.cursorVisible() || screen.cursorRow() != frame.cursorRow ||
            screen.cursorColumn() != std::min(frame.cursorColumn, screenColumns)) {
            return ::testing::AssertionFailure() << "cursor wanted at " << frame.cursorRow << ","
                                                 << frame.cursorColumn << "\n" << screen.dump();
        }
    } else if (screen.cursorVisible()) {
        return ::testing::AssertionFailure() << "cursor shown";
    }
    return ::testing::AssertionSuccess();
}

// Frames that change a little or a lot, with every glyph and colour in play.
class FrameSource {
public:
    // A fixed seed makes the run repeatable, so a failing frame number leads to the same frame the
    // next time.
    explicit FrameSource(unsigned seed) : random_(seed) {}
    // Changes are laid over the frame of the call before, so successive frames share most of their
    // content unless many runs are drawn. The caller gets a copy and can't disturb that running
    // state.
    Frame next() {
        // About one frame in four gets 400 runs and is mostly rewritten. The others get 0 to 40,
        // and with 0 just the cursor and the insert mode can change.
        int changes = pick(0, 3) == 0 ? 400 : pick(0, 40);
        for (int i = 0; i < changes; ++i) {
            int row = pick(1, screenRows), column = pick(1, screenColumns), length = pick(1, 20);
            // Braces evaluate their values from left to right, so the random draws keep a fixed
            // order. Backgrounds stop at 7 while foregrounds reach 15, and about one run in ten
            // blinks.
            Cell cell{static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 15)),
                      static_cast<std::uint8_t>(pick(0, 7)), pick(0, 9) == 0};
            bool sameGlyph = pick(0, 1) == 0;
            // A run is cut at the right edge and doesn't wrap: on 80 columns, one of length 20
            // starting at column 75 fills 75 to 80.
            for (int c = column; c < column + length && c <= screenColumns; ++c) {
                frame_.page.at(row, c) = cell;
                // Half the runs repeat one glyph, the rest change glyph at each cell while keeping
                // their colours. Together they exercise both uniform stretches and mixed text.
                if (!sameGlyph) cell.ch = static_cast<std::uint8_t>(pick(0, 255));
            }
        }
        frame_.cursorVisible = pick(0, 2) == 0;
        frame_.cursorRow = pick(1, screenRows);
        // The range goes one past the last column on purpose; screenShows caps it when it
        // compares.
        frame_.cursorColumn = pick(1, screenColumns + 1);
        frame_.insertMode = pick(0, 1) == 0;
        return frame_;
    }

private:
    // Both bounds are included, so pick(0, 3) == 0 holds one time in four.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::mt19937 random_;
    Frame frame_;
};

TEST(RendererThroughEmulator, EveryFrameArrivesWhole) {
    struct Setup { const char* name; int colours; bool bce; };
    const Setup setups[] = {{"16 colours", 16, true}, {"8 colours, bold", 8, true}, {"no erase colour", 16, false}};
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        TerminalCaps caps;
        caps.colours = setup.colours;
        caps.backColourErase = setup.bce;
        // Renderer and emulator live through all 60 frames of a setup, so each render is applied
        // to what the earlier ones left on the screen.
        Renderer renderer(caps);
        VtermScreen screen;
        // The same seed for each setup means they all draw the same frames, and a failure in just
        // one of them points at its capabilities.
        FrameSource frames(7);
        for (int i = 0; i < 60; ++i) {
            Frame frame = frames.next();
            // Halfway through, the renderer is told to distrust what it knows of the screen. The
            // frame that follows must still come out exact on a screen that is already full.
            if (i == 30) renderer.invalidate();
            screen.feed(renderer.render(frame));
            ASSERT_TRUE(screenShows(screen, frame, caps)) << "frame " << i;
        }
    }
}

TEST(RendererThroughEmulator, LineDrawingWithoutUnicode) {
    TerminalCaps caps;
    caps.charset = TerminalCaps::Charset::Ascii;
    caps.enterAcs = "\x1b(0";
    caps.exitAcs = "\x1b(B";
    // The string is pairs of a line-drawing code and the byte that selects it in the alternate
    // set. Here both halves are equal, as on a VT100.
    caps.setAcsc("``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~");
    Renderer renderer(caps);
    VtermScreen screen(25, 80, false);
    Frame frame;
    // The literal is split after \x82 because A is a hex digit and would be taken into the escape.
    std::string text = "\xC9\xCD\xBB\xB3\x82" "A\xC5\xDB";
    for (std::size_t i = 0; i < text.size(); ++i) frame.page.at(1, int(i) + 1).ch = std::uint8_t(text[i]);
    screen.feed(renderer.render(frame));
    // The double-line corner and bar C9 CD BB fall back to single lines, 82 (é) to a plain e, and
    // the full block DB to #.
    EXPECT_EQ(screen.text(1, 1, 8), "\u250C\u2500\u2510\u2502eA\u253C#");
}

// ---------------------------------------------------------------------------
// The probe program on the real terminal.

PtyOptions probe(std::vector<std::string> env = defaultEnvironment()) {
    PtyOptions options;
    options.program = TERMINAL_PROBE;
    options.env = std::move(env);
    return options;
}

std::vector<std::string> environment(std::string term, std::string lang) {
    std::vector<std::string> env = defaultEnvironment();
    // The first two entries are replaced by position, so defaultEnvironment must keep TERM first
    // and LANG second. Another order there would overwrite the wrong variables.
    env[0] = "TERM=" + term;
    env[1] = "LANG=" + lang;
    return env;
}

// The title in row 1 and the Z in the last cell of an 80x25 screen stand for the whole card, so a
// half-drawn one is not taken as ready.
bool cardShown(const VtermScreen& s) { return s.rowContains(1, "TERMINAL PROBE") && s.cell(25, 80).ch == U'Z'; }
// The card as first drawn: the cursor hidden on the alternate screen.
bool cardDrawn(const VtermScreen& s) { return cardShown(s) && s.altScreen() && !s.cursorVisible(); }

::testing::AssertionResult givenBack(PtySession& app) {
    // Called after the program has ended; the first thing not restored is the one reported.
    auto modes = app.modes();
    if (!sameModes(app.initialModes(), modes)) return ::testing::AssertionFailure() << "tty modes not restored";
    if (app.screen().altScreen()) return ::testing::AssertionFailure() << "still on the alternate screen";
    if (!app.screen().cursorVisible()) return ::testing::AssertionFailure() << "cursor still hidden";
    return ::testing::AssertionSuccess();
}

// Sends one key and waits until the probe shows it as its n-th key, and the
// rest of what the key's frame is wanted to show (the cursor comes after the
// cells in a frame).
::testing::AssertionResult keyShows(PtySession& app, std::string_view bytes, const std::string& shown, int& count,
                                    const std::function<bool(const VtermScreen&)>& andThen = nullptr) {
    app.send(bytes);
    // The caller's count must stay in step with the probe's own, one per key. It also tells two
    // equal keys in a row apart, where the KEY text alone would already match before the second
    // arrived.
    ++count;
    std::string key = "KEY " + shown, counter = "COUNT " + std::to_string(count);
    if (app.waitFor([&](const VtermScreen& s) {
            // The space after each number keeps a longer one from matching, so KEY 8 is not found
            // in KEY 83, nor COUNT 1 in COUNT 10.
            return s.text(8, 1, 18).starts_with(key + " ") && s.text(9).starts_with(counter + " ") &&
                   (!andThen || andThen(s));
        })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "wanted " << key << " / " << counter << "\n" << app.screen().dump();
}

TEST(PosixTerminal, DrawsInRawModeOnTheAlternateScreenAndGivesItBack) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardDrawn)) << app.screen().dump();
    const VtermScreen& s = app.screen();
    // First of all the alternate screen, on which what an earlier program
    // left switched on is switched off, bracketed paste on.
    EXPECT_TRUE(app.output().starts_with(terminalProfile("xterm-256color", -1, "UTF-8").enter));

    auto raw = app.modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP));
    EXPECT_FALSE(raw.c_oflag & OPOST);

    for (int b = 1; b < 32; ++b) EXPECT_EQ(s.text(2, b, b), utf8(std::uint8_t(b))) << "byte " << b;
    EXPECT_EQ(s.text(2, 32, 32), "\u2302");
    for (int b = 128; b < 256; ++b) {
        int row = b < 208 ? 3 : 4, column = b < 208 ? b - 127 : b - 207;
        EXPECT_EQ(s.text(row, column, column), utf8(std::uint8_t(b))) << "byte " << b;
    }
    for (int fg = 0; fg < 16; ++fg) EXPECT_EQ(s.cell(6, fg + 1).fg, ansiColour(fg)) << "foreground " << fg;
    for (int bg = 0; bg < 8; ++bg) EXPECT_EQ(s.cell(6, 17 + bg).bg, ansiColour(bg)) << "background " << bg;
    EXPECT_TRUE(s.cell(6, 25).blink);
    EXPECT_EQ(s.cell(1, 1).bg, ansiColour(1));

    app.send("q");
    auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, KeysAsTerminalsSendThem) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    struct Case { std::string bytes; const char* shown; };
    const Case cases[] = {
        {"\x1bOA", "@72"},     {"\x1b[A", "@72"},     {"\x1b[B", "@80"},     {"\x1b[1;5D", "@115"},
        {"\x1bOP", "@59"},     {"\x1b[24~", "@134"},  {"\x1b[1~", "@71"},    {"\x1b[3~", "@83"},
        {"\x7f", "8"},         {"\x08", "8"},         {"\r", "13"},          {"\n", "10"},
        {"\xC3\xA9", "130"},   {"\x1b", "27"},        {"\x03", "3"},         {"\x1a", "26"},
        {"\x13", "19"},        {"\x11", "17"},        {"\x1c", "28"},        {"\x1b[99~a", "97"},
        // Mouse and focus reports of a terminal an earlier program left
        // reporting them, and the marks around a paste, are no keys.
        {"\x1b[M !!a", "97"},  {"\x1b[<0;3;4M\x1b[<0;3;4ma", "97"},  {"\x1b[32;3;4M\x1b[I\x1b[Oa", "97"},
        {"\x1b[200~a\x1b[201~", "97"},
    };
    int count = 0;
    for (const auto& c : cases) ASSERT_TRUE(keyShows(app, c.bytes, c.shown, count)) << "bytes for " << c.shown;

    // A character with no code page 437 byte: the bell, and no key.
    const int bells = app.screen().bells();
    ASSERT_TRUE(keyShows(app, "\xE2\x82\xAC" "a", "97", count,
                         [&](const VtermScreen& s) { return s.bells() >= bells + 1; }));
    EXPECT_EQ(app.screen().bells(), bells + 1);

    app.send("w");
    EXPECT_TRUE(app.waitForText(10, "TIMED OUT")) << app.screen().dump();
    app.send("q");
    EXPECT_TRUE(app.waitForExit());
}

TEST(PosixTerminal, CursorShownInItsShape) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardShown));
    int count = 0;
    const auto cursor = [](bool visible, int shape) {
        // The shape is ignored when the cursor should be hidden, so the 0 passed with false is a
        // filler.
        return [=](const VtermScreen& s) {
            return s.cursorVisible() == visible && (!visible || s.cursorShape() == shape);
        };
    };
    ASSERT_TRUE(keyShows(app, "c", "99", count, cursor(true, 2)));   // underline, overwriting
    const VtermScreen& s = app.screen();
    EXPECT_EQ(s.cursorRow(), 8);
    EXPECT_EQ(s.cursorColumn(), 20);
    ASSERT_TRUE(keyShows(app, "i", "105", count, cursor(true, 3)));   // bar, inserting
    ASSERT_TRUE(keyShows(app, "c", "99", count, cursor(false, 0)));
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, GivenBackOnEveryWayOut) {
    // With a key, the probe ends itself; with a null key, the signal is sent from outside. A
    // negative exitCode means death by that signal, so -SIGABRT expects WTERMSIG to be SIGABRT.
    struct Case { const char* name; const char* key; int signal; int exitCode; };
    const Case cases[] = {
        {"program exit", "x", 0, 3},       {"failure", "f", 0, 2},         {"uncaught exception", "t", 0, -SIGABRT},
        {"crash", "!", 0, -SIGSEGV},       {"SIGTERM", nullptr, SIGTERM, 0}, {"SIGINT", nullptr, SIGINT, 0},
        {"SIGHUP", nullptr, SIGHUP, 0},    {"SIGQUIT", nullptr, SIGQUIT, 0}, {"SIGSEGV", nullptr, SIGSEGV, 0},
        {"SIGBUS", nullptr, SIGBUS, 0},    {"SIGFPE", nullptr, SIGFPE, 0},   {"SIGILL", nullptr, SIGILL, 0},
        {"SIGABRT", nullptr, SIGABRT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession app(probe());
        ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
        if (c.key) app.send(c.key);
        else app.kill(c.signal);
        auto status = app.waitForExit();
        ASSERT_TRUE(status) << describeStatus(status);
        if (c.signal) {
            // The program must still die of the signal it was sent, not exit normally after
            // tidying up, so that whoever waits for it sees the true cause.
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << describeStatus(status);
        } else if (c.exitCode < 0) {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == -c.exitCode) << describeStatus(status);
        } else {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << describeStatus(status);
        }
        EXPECT_TRUE(givenBack(app)) << app.screen().dump();
    }
}

TEST(PosixTerminal, TakenAgainAfterAStop) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardShown));
    int count = 0;

    // The probe leads an orphaned process group, where SIGTSTP stops nothing:
    // the terminal is given back and taken again at once.
    std::size_t mark = app.output().size();
    app.kill(SIGTSTP);
    ASSERT_TRUE(app.waitFor([&](const VtermScreen&) {
        // The search starts at the mark, past the sequences sent at start-up, and the entry to the
        // alternate screen must come after the leave.
        auto leave = app.output().find("\x1b[?1049l", mark);
        return leave != std::string::npos && app.output().find("\x1b[?1049h", leave) != std::string::npos;
    })) << app.screen().dump();
    ASSERT_TRUE(keyShows(app, "a", "97", count));
    EXPECT_FALSE(app.modes().c_lflag & ICANON);

    // Stopped from outside and continued: raw mode and the whole screen again,
    // whatever was done to the terminal meanwhile.
    app.kill(SIGSTOP);
    // SIGSTOP can't be caught, so the probe has no chance to restore the modes itself. The test
    // changes them only once the stop is confirmed.
    ASSERT_TRUE(app.waitForStop());
    app.setModes(app.initialModes());   // as a shell would while it has the terminal
    mark = app.output().size();
    app.kill(SIGCONT);
    // The old card is still on the emulator's screen, so cardShown alone would hold at once. A
    // clear sent after the mark proves that it was drawn anew.
    ASSERT_TRUE(app.waitFor([&](const VtermScreen& s) {
        return app.output().find("\x1b[2J", mark) != std::string::npos && cardShown(s) && s.altScreen();
    })) << app.screen().dump();
    ASSERT_TRUE(keyShows(app, "b", "98", count));
    EXPECT_FALSE(app.modes().c_lflag & ICANON);
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

// The test as the job-control shell (see JobControl::Job). A job that stops
// again may have its continue reported or not: the stop is what counts.
std::optional<int> nextStop(PtySession& app) {
    for (;;) {
        auto change = app.waitForJobChange();
        if (!change || !WIFCONTINUED(*change)) return change;
    }
}

::testing::AssertionResult stoppedBy(std::optional<int> status, int signal) {
    if (status && WIFSTOPPED(*status) && WSTOPSIG(*status) == signal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted a stop by signal " << signal << ", got "
                                         << (status && WIFSTOPPED(*status) ? "a stop by signal " +
                                                                                 std::to_string(WSTOPSIG(*status))
                                                                           : describeStatus(status));
}

// Waits for the card drawn whole again (the screen cleared after `mark`), in raw mode.
::testing::AssertionResult drawnAgain(PtySession& app, std::size_t mark) {
    if (!app.waitFor([&](const VtermScreen& s) {
            return app.output().find("\x1b[2J", mark) != std::string::npos && cardDrawn(s);
        })) {
        return ::testing::AssertionFailure() << "not drawn again\n" << app.screen().dump();
    }
    if (app.modes().c_lflag & (ICANON | ECHO)) return ::testing::AssertionFailure() << "not in raw mode";
    return ::testing::AssertionSuccess();
}

// kill -TSTP, bg, fg, as bash does them. bash continues a job in the
// background with SIGCONT, and brings a job that runs to the foreground
// without one: the program must not go on in the background reading keys
// through a terminal it no longer has.
TEST(PosixTerminal, ContinuedInTheBackgroundItStopsAgainUntilBroughtBack) {
    PtyOptions options = probe();
    options.jobControl = JobControl::Job;
    PtySession app(options);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    int count = 0;
    ASSERT_TRUE(keyShows(app, "a", "97", count));

    ASSERT_TRUE(app.signalProgramGroup(SIGTSTP));
    ASSERT_TRUE(stoppedBy(nextStop(app), SIGTSTP));
    ASSERT_TRUE(app.foregroundToShell());
    app.pump();
    EXPECT_TRUE(givenBack(app)) << app.screen().dump();

    // bg: continued without the foreground, it stops as the tty stops a
    // background job, writing nothing over the shell's screen.
    std::size_t mark = app.output().size();
    ASSERT_TRUE(app.signalProgramGroup(SIGCONT));
    ASSERT_TRUE(stoppedBy(nextStop(app), SIGTTOU));
    app.pump();
    EXPECT_EQ(app.output().substr(mark), "");
    EXPECT_TRUE(givenBack(app)) << app.screen().dump();

    // fg: the foreground first, then, for a stopped job, SIGCONT. What is
    // typed in between reaches the tty in its cooked mode, echoed.
    ASSERT_TRUE(app.foregroundToProgram());
    app.send("6\ry");
    mark = app.output().size();
    ASSERT_TRUE(app.signalProgramGroup(SIGCONT));
    ASSERT_TRUE(drawnAgain(app, mark));
    ASSERT_TRUE(keyShows(app, "b", "98", count));   // nothing typed meanwhile was a key
    app.send("q");
    auto status = app.waitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    EXPECT_TRUE(givenBack(app));
}

// The foreground taken from the program while it runs: the next key, typed
// for whoever has it now, is not read; the program gives the terminal back
// and stops.
TEST(PosixTerminal, AKeyWhileAnotherGroupHasTheForegroundStopsTheProgram) {
    PtyOptions options = probe();
    options.jobControl = JobControl::Job;
    PtySession app(options);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    ASSERT_TRUE(app.foregroundToShell());
    app.send("z");
    ASSERT_TRUE(stoppedBy(nextStop(app), SIGTTOU));
    app.pump();
    EXPECT_TRUE(givenBack(app)) << app.screen().dump();

    ASSERT_TRUE(app.foregroundToProgram());
    const std::size_t mark = app.output().size();
    ASSERT_TRUE(app.signalProgramGroup(SIGCONT));
    ASSERT_TRUE(drawnAgain(app, mark));
    int count = 0;
    ASSERT_TRUE(keyShows(app, "b", "98", count));
    app.send("q");
    EXPECT_TRUE(app.waitForExit());
}

// In an orphaned process group the kernel discards the stop, and no SIGCONT
// will come: the program waits asleep with the terminal given back, and
// takes it again when the foreground comes back to it without a signal.
TEST(PosixTerminal, AnOrphanedGroupWaitsInTheBackgroundForTheForeground) {
    PtyOptions options = probe();
    options.jobControl = JobControl::OrphanedJob;
    PtySession app(options);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    ASSERT_TRUE(app.foregroundToShell());
    app.send("z");
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) { return !s.altScreen() && s.cursorVisible(); }))
        << app.screen().dump();
    EXPECT_TRUE(givenBack(app));
    ASSERT_TRUE(app.running());
    app.send("6\ry");

    const std::size_t mark = app.output().size();
    ASSERT_TRUE(app.foregroundToProgram());
    ASSERT_TRUE(drawnAgain(app, mark));
    int count = 0;
    ASSERT_TRUE(keyShows(app, "b", "98", count));
    app.send("q");
    auto status = app.waitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, TooSmallThenLargeEnough) {
    PtyOptions options = probe();
    options.rows = 20;
    options.columns = 70;
    PtySession app(options);
    // The message gives columns before rows, while resize takes rows first.
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
        return s.rowContains(1, "Vantor needs a terminal of at least 80x25; this one is 70x20.") &&
               s.contains("press Q to quit");
    })) << app.screen().dump();
    app.send("a\x1b[A");   // typed blind at the message: dropped, never replayed
    app.resize(30, 100);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    app.send("b");
    // COUNT 1 for the b shows that the keys typed at the message were not counted.
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
        return s.rowContains(8, "KEY 98") && s.rowContains(9, "COUNT 1") && !s.contains("needs a terminal");
    })) << app.screen().dump();

    // One row too few is enough to bring the message back, and exactly 25 by 80 is enough to be
    // rid of it. Waiting for the message first keeps the old card from passing for the new one.
    app.resize(24, 80);
    ASSERT_TRUE(app.waitForText("this one is 80x24.")) << app.screen().dump();
    app.resize(25, 80);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, SuspendHandsOverTheTerminalInItsNormalMode) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardShown));
    app.send("s");
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
        return s.rowContains(12, "SHELL> ") && s.altScreen() && s.cursorVisible();
    })) << app.screen().dump();
    EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));
    // The probe must outlive this signal: the wait below needs it to read the line and report
    // RESUMED.
    app.kill(SIGINT);   // the keyboard's business of whoever has the terminal now
    app.send("hello\n");
    // The whole card again, its cursor hidden after the cells.
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
        return s.rowContains(10, "RESUMED hello") && !s.cursorVisible() && !s.contains("SHELL>") && cardShown(s);
    })) << app.screen().dump();
    EXPECT_FALSE(app.modes().c_lflag & ICANON);
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, EndsWhenTheTerminalGoesAway) {
    PtySession app(probe());
    ASSERT_TRUE(app.waitFor(cardShown));
    app.hangUp();
    auto status = app.waitForExit();
    // Any ending will do, by exit or by signal; what matters is that the program doesn't linger
    // without its terminal.
    EXPECT_TRUE(status) << "still running after the hang-up";
}

TEST(PosixTerminal, RefusesToRunWithoutATerminal) {
    PtyOptions options;
    options.program = "/bin/sh";
    // Only standard input is redirected, so the message still reaches the terminal. The exec puts
    // the probe in the shell's place, and the status waited for is the probe's own.
    options.args = {"-c", std::string("exec ") + TERMINAL_PROBE + " </dev/null"};
    PtySession app(options);
    auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describeStatus(status);
    EXPECT_TRUE(app.screen().contains("needs a terminal")) << app.screen().dump();
    EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));
}

TEST(PosixTerminal, UnknownTerminalTypeStillWorks) {
    PtySession app(probe(environment("no-such-terminal", "C.UTF-8")));
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    // Byte 219, the full block, sits in row 4 at column 219 - 207 = 12.
    EXPECT_EQ(app.screen().text(4, 219 - 207, 219 - 207), "\u2588");
    int count = 0;
    // With no description of the terminal to go by, both forms of the arrow keys must still be
    // understood.
    EXPECT_TRUE(keyShows(app, "\x1b[A", "@72", count));
    EXPECT_TRUE(keyShows(app, "\x1bOD", "@75", count));
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, NonUnicodeLocale) {
    PtyOptions options = probe(environment("xterm", "C"));
    options.utf8 = false;
    PtySession app(options);
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    const VtermScreen& s = app.screen();
    // The column is the byte less 127, as in row 3 of the card: byte 130 is in column 3, 196 in 69
    // and 201 in 74.
    EXPECT_EQ(s.text(3, 130 - 127, 130 - 127), "e");        // é as near as ASCII goes
    EXPECT_EQ(s.text(3, 196 - 127, 196 - 127), "\u2500");   // lines through the alternate set
    EXPECT_EQ(s.text(3, 201 - 127, 201 - 127), "\u250C");
    int count = 0;
    EXPECT_TRUE(keyShows(app, "\xE9", "130", count));        // Latin-1 é typed
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(givenBack(app));
}

TEST(PosixTerminal, EightColourTerminalBrightensWithBold) {
    PtySession app(probe(environment("linux", "C.UTF-8")));
    ASSERT_TRUE(app.waitFor(cardShown)) << app.screen().dump();
    // Column 15 holds foreground 14, which on eight colours is 14 & 7 = 6, ANSI colour 3, with
    // bold for its brightness.
    ScreenCell yellow = app.screen().cell(6, 15);
    EXPECT_EQ(yellow.fg, 3);
    EXPECT_TRUE(yellow.bold);
    // Column 7 holds foreground 6, the dark partner of 14; with the same ANSI colour, the missing
    // bold is what tells them apart.
    EXPECT_FALSE(app.screen().cell(6, 7).bold);
    app.send("q");
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(sameModes(app.initialModes(), app.modes()));
}

}  // namespace
}  // namespace vantor::e2e
