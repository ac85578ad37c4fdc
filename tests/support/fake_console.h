// Fakes for the console's seams (clock, terminal, speaker, shell), shared by
// the tests, the benchmarks and the fuzz targets. Header-only, and free of
// any test framework, so a benchmark or a fuzz target takes them as they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/clock.h"
#include "console/renderer.h"
#include "console/shell.h"
#include "console/speaker.h"
#include "console/terminal.h"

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
    void press(const Keystrokes& strokes, int times = 1) {
        for (int i = 0; i < times; ++i) keys.insert(keys.end(), strokes.keys.begin(), strokes.keys.end());
    }
    void pressExtended(std::uint8_t scanCode) { keys.push_back(Key::extended(scanCode)); }
    // Every frame rendered as the real terminal would and its bytes counted,
    // so that what a screen costs includes the renderer: for the benchmarks,
    // which keep no frames.
    void renderFrames() {
        renderer_.emplace();
        keepFrames = false;
    }

    void present(const Frame& frame) override {
        ++presents;
        if (keepFrames) frames.push_back(frame);
        if (renderer_) {
            rendered_.clear();
            renderer_->render(frame, rendered_);
            renderedBytes += rendered_.size();
        }
    }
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
    void repaint() override {
        ++repaints;
        if (renderer_) renderer_->invalidate();
    }
    // The scripted keys stand for keys pressed when the screen asks for them,
    // so none is dropped: the count tells a test that the drop was asked for.
    void discardInput() override { ++discards; }

    std::deque<Key> keys;
    // When it says so, the script ends here whatever keys are left.
    std::function<bool()> stopWhen;
    // Called when a timed wait finds no key, before the time passes: a test
    // presses a key there once the screen shows what the key answers.
    std::function<void()> whenIdle;
    // Every frame presented, unless the test has no use for them.
    bool keepFrames = true;
    std::vector<Frame> frames;
    int presents = 0, bells = 0, resumes = 0, repaints = 0, discards = 0;
    std::size_t renderedBytes = 0;
    bool suspended = false;
    int suspendRow = 0, suspendColumn = 0;

private:
    ManualClock& clock_;
    std::optional<Renderer> renderer_;
    std::string rendered_;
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

}  // namespace vantor::testing

namespace vantor {
// How a failed expectation names a key (defined with the console harness).
void PrintTo(Key key, std::ostream* os);
}  // namespace vantor
