// Reading and writing the data file, and the number pictures.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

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
        CardFile::Reader file = CardFile::openForReading("CARDS.DAT");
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
        CardFile::Reader file = CardFile::openForReading("CARDS.DAT");
        std::size_t length = 0;
        while (!file.atEnd()) length += file.readLine().size();
        file.closeFile();
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations() * fileCards);
    state.SetBytesProcessed(state.iterations() * folder.bytes());
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

// One card added to a file of 999 cards: the lock, the check that the name
// still names the locked file, the search for the data's end, one write and
// one fsync. The file is put back every 64 cards, outside the timing.
void BM_AppendCard(benchmark::State& state) {
    CardFolder folder("CARDS.DAT", maxCards - 1);
    std::ifstream in("CARDS.DAT", std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const CardRecord card{"J. Doe", "Acme", 1989, 117, "Mint", Money::fromCount(125000)};
    CardFile::Appender file = CardFile::openForAppend("CARDS.DAT");
    std::int64_t added = 0;
    for (auto _ : state) {
        file.appendCard(card);
        if (++added % 64 == 0) {
            state.PauseTiming();
            file.closeFile();
            std::ofstream("CARDS.DAT", std::ios::binary | std::ios::trunc) << original;
            file = CardFile::openForAppend("CARDS.DAT");
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendCard)->Unit(benchmark::kMicrosecond);

// One card of a 1000-card file edited in place and back: the file read again
// under the lock, its line found, a new file written, synced and renamed over
// the old one, the folder synced.
void BM_ReplaceCard(benchmark::State& state) {
    CardFolder folder("CARDS.DAT", maxCards);
    ShownCard shown;
    {
        CardFile::Reader file = CardFile::openForReading("CARDS.DAT");
        for (int i = 0; i < maxCards / 2; ++i) file.readCard();
        shown = file.lastCardShown();
    }
    const std::string edited = shown.bytes + "0";
    bool flip = false;
    for (auto _ : state) {
        CardFile::replaceCard("CARDS.DAT", flip ? ShownCard{edited, shown.before, shown.offset} : shown, flip ? shown.bytes : edited);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceCard)->Unit(benchmark::kMicrosecond);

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
