// The totals pass on files large enough for threads and parts of their real
// size, against the same pass read card after card in one thread. (The
// differential test of the card readers holds it to the byte-by-byte reader
// in parts of a few bytes.)
#include "cardfile/parallel_totals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

constexpr Money maximum = Money::fromCount(20'000'000'000'000);

std::string cardLine(int i) {
    return "\"Player " + std::to_string(i) + "\",\"Maker " + std::to_string(i % 37) + "\"," +
           std::to_string(1950 + i % 60) + "," + std::to_string(i % 1000) + ",\"Mint\"," +
           std::to_string((i * 7919) % 3000) + "." + std::to_string((i * 31) % 100) + "\r\n";
}

std::string cards(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += cardLine(i);
    return s;
}

// Which threads called the file system, and whether any read in stretches.
class ThreadRecorder final : public testing::DelegatingFileSystem {
public:
    ssize_t read(int fd, void* b, std::size_t n) override {
        note(false);
        return real().read(fd, b, n);
    }
    ssize_t pread(int fd, void* b, std::size_t n, off_t o) override {
        note(true);
        return real().pread(fd, b, n, o);
    }
    std::set<std::thread::id> threads;
    bool stretches = false;

private:
    void note(bool stretch) {
        const std::lock_guard lock(mutex_);
        threads.insert(std::this_thread::get_id());
        stretches = stretches || stretch;
    }
    std::mutex mutex_;
};

struct Outcome {
    CardTotals::Stop stop;
    std::int64_t cards;
    std::int64_t value;
    int failure;   // the failure's kind, -1 for none
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome run(FileSystem& files, Money limit, const TotalsPassOptions& options) {
    CardFile::Reader file = CardFile::openForReading("CARDS.DAT", files);
    const CardTotals t = file.totalCardValues(limit, options);
    int failure = -1;
    if (t.failure) {
        try {
            std::rethrow_exception(t.failure);
        } catch (const Failure& f) {
            failure = static_cast<int>(f.kind());
        }
    }
    return {t.stop, t.cards, t.value.count(), failure};
}

TEST(ParallelTotals, ASmallFileIsReadInTheCallingThreadAlone) {
    testing::TempDir dir;
    dir.write("CARDS.DAT", cards(0, 1000));
    ThreadRecorder files;
    const Outcome got = run(files, maximum, {});
    EXPECT_EQ(got.cards, 1000);
    EXPECT_EQ(files.threads, std::set{std::this_thread::get_id()});
    EXPECT_FALSE(files.stretches);
}

// About 3 MB in parts of 64 KiB or more, on four threads: the end, a byte
// 26, a card out of range, a quoted field across a line end and a card that
// has no line of its own, each somewhere in the middle, and the maximum
// reached at cards spread over the file.
TEST(ParallelTotals, LargeFilesStopWhereReadingCardAfterCardStops) {
    constexpr int count = 60000;
    const std::string plain = cards(0, count);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"plain", plain},
        {"byte 26", cards(0, 31000) + "\"P\",\"M\",1,2,\"C\",3\x1a" + cards(31000, count)},
        {"year out of range", cards(0, 45000) + "\"P\",\"M\",40000,2,\"C\",3\r\n" + cards(45000, count)},
        {"quoted field across lines",
         cards(0, 20000) + "\"P\r\n" + cards(20000, 20500) + "\",\"M\",1,2,\"C\",3\r\n" + cards(20500, count)},
        {"five fields", cards(0, 12000) + "\"P\",\"M\",1,2,\"C\"\r\n" + cards(12000, count)},
        {"cut short", cards(0, count) + "\"P\",\"M\",1"},
    };
    for (const auto& [label, bytes] : files) {
        testing::TempDir dir;
        dir.write("CARDS.DAT", bytes);
        std::vector<Money> limits = {maximum};
        for (const int k : {1, 777, 29999, 30000, 59999}) {
            // The running total after card k: "12.5" is 12.5 and "12.50" 12.5 too.
            std::int64_t running = 0;
            for (int i = 0; i < k; ++i) {
                const int cents = (i * 31) % 100;
                running += std::int64_t{(i * 7919) % 3000} * 10000 + cents * (cents < 10 ? 1000 : 100);
            }
            limits.push_back(Money::fromCount(running));
        }
        for (const Money limit : limits) {
            const Outcome want = run(systemFileSystem(), limit, {SIZE_MAX, 1, 0});
            const Outcome got = run(systemFileSystem(), limit, {0, 4, 0});
            const Outcome eager = run(systemFileSystem(), limit, {0, 4, 0, std::chrono::milliseconds(0)});
            EXPECT_EQ(got, want) << label << ", maximum " << limit.count();
            EXPECT_EQ(eager, want) << label << ", maximum " << limit.count() << ", parts read twice";
            if (std::string_view(label) == "plain") {
                EXPECT_EQ(want.stop == CardTotals::Stop::Maximum, limit != maximum);
            }
        }
    }
}

}  // namespace
}  // namespace vantor
