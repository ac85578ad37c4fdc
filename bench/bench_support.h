// What the micro-benchmarks share: a Program on the tests' fakes (a terminal
// that plays scripted keys and renders every frame it is given, a clock that
// never really sleeps, a printer that only counts), and data files of
// generated cards in a temporary folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/speaker.h"
#include "support/fake_console.h"
#include "support/fake_printer.h"
#include "support/temp_dir.h"
#include "ui/program.h"

namespace vantor::bench {

using testing::ScriptExhausted;

// The renderer's cost is part of what a screen costs; the printer's bytes
// are counted, not kept.
struct BenchProgram {
    BenchProgram() {
        terminal.renderFrames();
        printer.keepSent = false;
    }
    testing::ManualClock clock;
    testing::FakeTerminal terminal{clock};
    SilentSpeaker speaker;
    testing::FakeShell shell;
    testing::FakePrinter printer;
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

// A temporary folder, made the working directory for its life, holding a
// data file of `cards` generated cards under `name`.
class CardFolder {
public:
    CardFolder(std::string_view name, std::int64_t cards) {
        std::ofstream out(folder_.file(name), std::ios::binary);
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
    std::int64_t bytes() const { return bytes_; }

private:
    testing::TempDir folder_;
    std::int64_t bytes_ = 0;
};

}  // namespace vantor::bench
