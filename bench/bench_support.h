// What the micro-benchmarks share: a Program on stand-ins for the machine
// (a terminal that plays scripted keys and renders every frame it is given,
// a clock that never really sleeps, a printer that only counts), and data
// files of generated cards in a temporary folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/program.h"
#include "console/console.h"
#include "console/renderer.h"
#include "report/printer.h"

namespace vantor::bench {

// Thrown when a screen waits for a key the script does not have: how a
// benchmark leaves a screen that would otherwise wait for ever.
struct ScriptEnded {};

class ScriptClock final : public Clock {
public:
    LocalTime localNow() override { return {1994, 12, 20, 10, 29, 59, 0}; }
    Instant monotonicNow() override { return now_; }
    void sleepUntil(Instant when) override {
        if (when > now_) now_ = when;
    }

private:
    Instant now_{};
};

// Renders every frame as the real terminal would, so the cost of the
// renderer is part of what a screen costs; the bytes are counted, not sent.
class ScriptTerminal final : public Terminal {
public:
    void press(Key key) { keys.push_back(key); }
    void pressTimes(Key key, int times) {
        for (int i = 0; i < times; ++i) press(key);
    }

    void present(const Frame& frame) override {
        if (keepFrames) kept.push_back(frame);
        out_.clear();
        renderer_.render(frame, out_);
        bytes += out_.size();
        ++frames;
    }
    Key readKey(std::optional<std::chrono::milliseconds> timeout) override {
        if (keys.empty()) {
            if (timeout) return {};
            throw ScriptEnded{};
        }
        const Key key = keys.front();
        keys.pop_front();
        return key;
    }
    void bell() override {}
    void suspend(int, int) override {}
    void resume() override {}
    void repaint() override { renderer_.invalidate(); }

    std::deque<Key> keys;
    bool keepFrames = false;
    std::vector<Frame> kept;
    std::size_t bytes = 0;
    std::size_t frames = 0;

private:
    Renderer renderer_;
    std::string out_;
};

class NullShell final : public Shell {
public:
    ShellOutcome run() override { return ShellOutcome::Ran; }
};

// A ready printer that keeps only the count of what it was sent.
class CountingPrinter final : public Printer {
public:
    std::uint8_t readStatus() override { return printerReady; }
    void sendLine(std::string_view text) override {
        bytes += text.size() + 2;
        ++lines;
    }
    void finishJob() override { ++jobs; }
    std::size_t bytes = 0, lines = 0, jobs = 0;
};

struct BenchProgram {
    ScriptClock clock;
    ScriptTerminal terminal;
    SilentSpeaker speaker;
    NullShell shell;
    CountingPrinter printer;
    Console console{terminal, speaker, clock, shell};
    Program program{.console = console, .printer = printer};
};

// One card line as the program writes it, the value below 3,000 dollars so
// that a million of them stay under the total's limit.
inline std::string cardLine(std::int64_t i) {
    char value[32];
    std::snprintf(value, sizeof value, "%lld.%02lld", static_cast<long long>((i * 7919) % 3000),
                  static_cast<long long>((i * 31) % 100));
    return "\"Player " + std::to_string(i) + "\",\"Maker " + std::to_string(i % 37) + "\"," +
           std::to_string(1950 + i % 60) + "," + std::to_string(i % 1000) + ",\"Mint\"," + value + "\r\n";
}

// A folder under /tmp, made the working directory for its life, holding a
// data file of `cards` generated cards under `name`.
class CardFolder {
public:
    CardFolder(std::string_view name, std::int64_t cards) {
        char pattern[] = "/tmp/vantor-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        path_ = pattern;
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        std::ofstream out(std::string(name), std::ios::binary);
        std::string chunk;
        for (std::int64_t i = 1; i <= cards; ++i) {
            chunk += cardLine(i);
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
        if (!out) throw std::runtime_error("cannot write the card file");
        bytes_ = static_cast<std::int64_t>(out.tellp());
    }
    ~CardFolder() {
        std::error_code ignored;
        std::filesystem::current_path(oldCwd_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    CardFolder(const CardFolder&) = delete;
    CardFolder& operator=(const CardFolder&) = delete;
    std::int64_t bytes() const { return bytes_; }

private:
    std::string path_;
    std::filesystem::path oldCwd_;
    std::int64_t bytes_ = 0;
};

}  // namespace vantor::bench
