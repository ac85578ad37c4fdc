// Whole screens on the stand-in terminal: the totals pass over a million
// cards, the search walk over a full file, the printed listing to a sink.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "operations/search_records.h"
#include "operations/totals_screen.h"
#include "report/print_listing.h"

namespace vantor::bench {
namespace {

constexpr std::int64_t millionCards = 1'000'000;
constexpr std::int64_t fullFile = 1000;

// Escape in the menu to Enter at the closing prompt.
void BM_TotalsScreen(benchmark::State& state) {
    CardFolder folder("VANTOR.DAT", millionCards);
    std::size_t frames = 0;
    for (auto _ : state) {
        BenchProgram p;
        p.terminal.press(Key::Enter);
        TotalsScreen(p.program);
        frames = static_cast<std::size_t>(p.terminal.presents);
    }
    state.SetItemsProcessed(state.iterations() * millionCards);
    state.SetBytesProcessed(state.iterations() * folder.bytes());
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_TotalsScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

// Search all (an empty text), then Enter on every card and at the end.
void BM_SearchWalk(benchmark::State& state) {
    CardFolder folder("VANTOR.DAT", fullFile);
    for (auto _ : state) {
        BenchProgram p;
        p.terminal.press(Key::typed('1'));
        p.terminal.press(Key::Enter);
        p.terminal.press(Key::Enter);
        p.terminal.press(Key::Enter, fullFile + 1);
        SearchRecords(p.program);
        if (!p.terminal.keys.empty()) state.SkipWithError("the walk ended early");
    }
    state.SetItemsProcessed(state.iterations() * fullFile);
    state.counters["per_card"] = benchmark::Counter(static_cast<double>(fullFile),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchWalk)->Unit(benchmark::kMillisecond);

// The listing of a million cards; the printer stands in for the queue.
void BM_PrintListing(benchmark::State& state) {
    CardFolder folder("VANTOR.DAT", millionCards);
    std::size_t bytes = 0;
    for (auto _ : state) {
        BenchProgram p;
        p.terminal.press(Key::typed('P'));
        PrintListing(p.program);
        bytes = p.printer.bytesSent;
    }
    state.SetItemsProcessed(state.iterations() * millionCards);
    state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrintListing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantor::bench
