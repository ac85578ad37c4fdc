// The terminal's hot paths: the renderer's diff for a menu move and a full
// repaint, and the key decoder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/main_screen.h"
#include "bench_support.h"
#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal_posix.h"

namespace vantor::bench {
namespace {

// The frames of the main menu as the program presents them: the menu with
// the first item lit, then after one Down arrow, the second.
std::vector<Frame> menuFrames() {
    BenchProgram p;
    p.terminal.keepFrames = true;
    p.terminal.press(Key::extended(scan::Down));
    MainScreen(p.program);
    try {
        MainMenu(p.program);
    } catch (const ScriptExhausted&) {
    }
    return p.terminal.frames;
}

TerminalCaps xtermCaps() { return terminalProfile("xterm-256color", 1, "UTF-8").caps; }

void BM_RenderMenuMove(benchmark::State& state) {
    const std::vector<Frame> frames = menuFrames();
    const Frame& first = frames.front();
    const Frame& moved = frames.back();
    Renderer renderer(xtermCaps());
    std::string out;
    renderer.render(first, out);
    std::size_t bytes = 0;
    bool down = true;
    for (auto _ : state) {
        out.clear();
        renderer.render(down ? moved : first, out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
        down = !down;
    }
    state.counters["bytes_per_move"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMenuMove);

void BM_RenderFullRepaint(benchmark::State& state) {
    const Frame frame = menuFrames().front();
    Renderer renderer(xtermCaps());
    std::string out;
    for (auto _ : state) {
        out.clear();
        renderer.invalidate();
        renderer.render(frame, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_repaint"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderFullRepaint);

// An unchanged frame: what each wait costs when nothing was drawn.
void BM_RenderNoChange(benchmark::State& state) {
    const Frame frame = menuFrames().front();
    Renderer renderer(xtermCaps());
    std::string out;
    renderer.render(frame, out);
    for (auto _ : state) {
        out.clear();
        renderer.render(frame, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderNoChange);

// Typing, arrows, editing keys and a few characters beyond ASCII, as an
// xterm sends them, through a decoder set up from its terminfo entry.
void BM_KeyDecoder(benchmark::State& state) {
    const TerminalProfile profile = terminalProfile("xterm-256color", 1, "UTF-8");
    KeyDecoder decoder(KeyDecoder::Encoding::Utf8);
    for (const auto& [sequence, key] : profile.keys) decoder.addSequence(sequence, key);
    std::string burst;
    for (int i = 0; i < 8; ++i) burst += "Player name \xC3\xA9t\xC3\xA9\x1bOB\x1bOA\x1b[3~\x1b[1;5D\x7f\r";
    std::size_t keys = 0;
    for (auto _ : state) {
        decoder.feed(burst);
        while (auto event = decoder.next()) {
            benchmark::DoNotOptimize(event->key);
            ++keys;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(keys));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * burst.size()));
}
BENCHMARK(BM_KeyDecoder);

}  // namespace
}  // namespace vantor::bench
