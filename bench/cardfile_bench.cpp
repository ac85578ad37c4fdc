// Reading the data file, and the number pictures.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "cardfile/card_file.h"
#include "cardfile/money.h"
#include "operations/format_using.h"

namespace vantor::bench {
namespace {

constexpr std::int64_t fileCards = 100'000;

void BM_ReadCard(benchmark::State& state) {
    CardFolder folder("CARDS.DAT", fileCards);
    for (auto _ : state) {
        CardFile file = CardFile::openForReading("CARDS.DAT");
        Money total;
        while (!file.atEnd()) total += file.readCard().value;
        file.closeFile();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * fileCards);
    state.SetBytesProcessed(state.iterations() * folder.bytes());
}
BENCHMARK(BM_ReadCard)->Unit(benchmark::kMillisecond);

void BM_ReadLine(benchmark::State& state) {
    CardFolder folder("CARDS.DAT", fileCards);
    for (auto _ : state) {
        CardFile file = CardFile::openForReading("CARDS.DAT");
        std::size_t length = 0;
        while (!file.atEnd()) length += file.readLine().size();
        file.closeFile();
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations() * fileCards);
    state.SetBytesProcessed(state.iterations() * folder.bytes());
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

void BM_FormatUsingCount(benchmark::State& state) {
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatUsing("##########,", n));
        n = (n + 7919) % 1'000'000;
    }
}
BENCHMARK(BM_FormatUsingCount);

void BM_FormatUsingMoney(benchmark::State& state) {
    std::int64_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatUsing("#############,.##", Money::fromCount(count)));
        count = (count + 15'000'000'007) % 20'000'000'000'000;
    }
}
BENCHMARK(BM_FormatUsingMoney);

}  // namespace
}  // namespace vantor::bench
