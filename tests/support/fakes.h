// Fakes for the console's seams and the printer, and a harness that builds a
// Program on them so a whole screen runs in-process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/program.h"
#include "console/console.h"
#include "report/printer.h"

namespace vantor::testing {

// Thrown when a screen waits for a key the test did not script.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the screen waited for a key the test did not script") {}
};

class ManualClock final : public Clock {
public:
    LocalTime local{1994, 12, 20, 10, 29, 59, 600000};
    Instant now{};
    LocalTime localNow() override { return local; }
    Instant monotonicNow() override { return now; }
    void sleepUntil(Instant when) override {
        if (when > now) { slept += when - now; now = when; }
    }
    void advance(std::chrono::nanoseconds by) { now += by; }
    std::chrono::nanoseconds slept{};
};

// A step of a key script: a text, each byte as a keyboard sends it alone
// (keys.h), or one key.
struct Keystrokes {
    Keystrokes(std::string_view text) {
        for (char c : text) keys.push_back(Key::fromByte(static_cast<std::uint8_t>(c)));
    }
    Keystrokes(const char* text) : Keystrokes(std::string_view(text)) {}
    Keystrokes(const std::string& text) : Keystrokes(std::string_view(text)) {}
    Keystrokes(Key key) : keys{key} {}
    std::vector<Key> keys;
};

class FakeTerminal final : public Terminal {
public:
    explicit FakeTerminal(ManualClock& clock) : clock_(clock) {}

    void type(std::string_view text) { press(text); }
    void press(const Keystrokes& strokes) { keys.insert(keys.end(), strokes.keys.begin(), strokes.keys.end()); }
    void pressExtended(std::uint8_t scanCode) { keys.push_back(Key::extended(scanCode)); }

    void present(const Frame& frame) override { frames.push_back(frame); ++presents; }
    Key readKey(std::optional<std::chrono::milliseconds> timeout) override {
        if (stopWhen && stopWhen()) throw ScriptExhausted();
        if (!keys.empty()) {
            Key k = keys.front();
            keys.pop_front();
            return k;
        }
        if (!timeout) throw ScriptExhausted();
        if (whenIdle) {
            whenIdle();
            if (!keys.empty()) return readKey(std::chrono::milliseconds(0));
        }
        clock_.advance(*timeout);
        return {};
    }
    void bell() override { ++bells; }
    void suspend(int row, int column) override { suspended = true; suspendRow = row; suspendColumn = column; }
    void resume() override { suspended = false; ++resumes; }
    void repaint() override { ++repaints; }
    // The scripted keys stand for keys pressed when the screen asks for them,
    // so none is dropped: the count tells a test that the drop was asked for.
    void discardInput() override { ++discards; }

    std::deque<Key> keys;
    // When it says so, the script ends here whatever keys are left.
    std::function<bool()> stopWhen;
    // Called when a timed wait finds no key, before the time passes: a test
    // presses a key there once the screen shows what the key answers.
    std::function<void()> whenIdle;
    std::vector<Frame> frames;
    int presents = 0, bells = 0, resumes = 0, repaints = 0, discards = 0;
    bool suspended = false;
    int suspendRow = 0, suspendColumn = 0;

private:
    ManualClock& clock_;
};

struct Tone {
    int hertz;
    double seconds;
    Clock::Instant startedAt;
};

class RecordingSpeaker final : public Speaker {
public:
    explicit RecordingSpeaker(ManualClock& clock) : clock_(clock) {}
    void startTone(int hertz, double seconds) override { tones.push_back({hertz, seconds, clock_.now}); }
    std::vector<Tone> tones;

private:
    ManualClock& clock_;
};

class FakeShell final : public Shell {
public:
    ShellOutcome run() override { ++runs; return outcome; }
    ShellOutcome outcome = ShellOutcome::Ran;
    int runs = 0;
};

class FakePrinter final : public Printer {
public:
    std::uint8_t readStatus() override { return status; }
    void sendLine(std::string_view text) override {
        bytes.append(text);
        bytes.append("\r\n");
        lines.emplace_back(text);
    }
    void finishJob() override { ++jobs; }
    std::uint8_t status = printerReady;
    std::string bytes;
    std::vector<std::string> lines;
    int jobs = 0;
};

// A whole Program on fakes.
struct Harness {
    ManualClock clock;
    FakeTerminal terminal{clock};
    RecordingSpeaker speaker{clock};
    FakeShell shell;
    FakePrinter printer;
    Console console{terminal, speaker, clock, shell};
    Program program{.console = console, .printer = printer};

    const Page& screen() const { return console.page(console.shownPage()); }
    // The characters of a row (code 0 read as a blank), columns first..last.
    std::string row(int r, int first = 1, int last = 80) const { return rowOf(screen(), r, first, last); }
    const Cell& cell(int r, int c) const { return screen().at(r, c); }

    static std::string rowOf(const Page& page, int r, int first = 1, int last = 80);

    // Runs a screen until it waits for a key the test did not script; true when
    // it stopped there, false when it returned by itself.
    template <typename F>
    bool runUntilIdle(F&& screen) {
        try {
            screen();
        } catch (const ScriptExhausted&) {
            return true;
        }
        return false;
    }
};

// A row's expected text: cut or filled with blanks to `width` columns.
inline std::string padded(std::string text, std::size_t width = 80) {
    text.resize(width, ' ');
    return text;
}

// Whether every cell of row r, columns first..last, has these colours.
::testing::AssertionResult rowColours(const Page& page, int r, int first, int last, int fg, int bg,
                                      bool blink = false);

// A run of cells of one row in one set of colours.
struct ColourSpan {
    int row, first, last, fg, bg;
    bool blink = false;
};

// Whether every cell of every span has the span's colours; a failure names
// each span that breaks, not only the first.
::testing::AssertionResult spanColours(const Page& page, const std::vector<ColourSpan>& spans);

// A data file in a fresh temporary folder, removed afterwards; the process's
// working directory is moved there for the test's life.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // Every name in the folder but `keep`: what a write left behind.
    std::vector<std::string> namesBesides(std::string_view keep) const;

private:
    std::string path_;
    std::string oldCwd_;
};

}  // namespace vantor::testing

namespace vantor {
// How a failed expectation names a key.
void PrintTo(Key key, std::ostream* os);
}  // namespace vantor
