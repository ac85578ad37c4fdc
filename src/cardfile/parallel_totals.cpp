#include "cardfile/parallel_totals.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardfile/card_line_reader.h"
#include "cardfile/fast_card_readers.h"

namespace vantor {

namespace {

// Sums of many card values: a part's running sum may leave the 64-bit range
// where the running total, which starts lower, does not.
__extension__ typedef __int128 WideCount;

// Each read of a part: large enough that the system call is a small part of
// the copy, small enough that a thread for each processor keeps the memory
// flat.
constexpr std::size_t largestRead = 128 * 1024;
constexpr std::size_t smallestRead = 4 * 1024;
// How many parts each thread gets, so that a thread held up by the machine
// leaves its share to the others.
constexpr std::size_t partsPerThread = 8;
constexpr std::size_t smallestPart = 64 * 1024;
// Each thread started reads at least this much of the file: below it, its
// start and its wake-ups on a busy machine cost more than it reads.
constexpr std::size_t bytesPerThread = 1024 * 1024;

unsigned processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Finds line ends in a file through a window read with pread.
class LineEnds {
public:
    LineEnds(FileSystem& files, int fd, off_t size) : files_(files), fd_(fd), size_(size) {}

    // The position right after the first CR LF whose CR lies at `from` or
    // later; -1 when there is none (or the file cannot be read there).
    off_t after(off_t from) {
        for (off_t at = from; at + 1 < size_;) {
            if (!load(at)) return -1;
            const char* const begin = window_.data() + (at - windowStart_);
            const std::size_t length = windowLength_ - static_cast<std::size_t>(at - windowStart_);
            const void* const cr = std::memchr(begin, '\r', length);
            if (cr == nullptr) {
                at += static_cast<off_t>(length);
                continue;
            }
            const off_t where = at + (static_cast<const char*>(cr) - begin);
            if (where + 1 < size_ && load(where + 1) && window_[static_cast<std::size_t>(where + 1 - windowStart_)] == '\n') {
                return where + 2;
            }
            at = where + 1;
        }
        return -1;
    }

private:
    // Makes the window hold the byte at `at`.
    bool load(off_t at) {
        if (at >= windowStart_ && at < windowStart_ + static_cast<off_t>(windowLength_)) return true;
        window_.resize(static_cast<std::size_t>(std::min<off_t>(64 * 1024, size_)));
        const ssize_t got = files_.pread(fd_, window_.data(), window_.size(), at);
        if (got <= 0) return false;
        windowStart_ = at;
        windowLength_ = static_cast<std::size_t>(got);
        return true;
    }

    FileSystem& files_;
    int fd_;
    off_t size_;
    std::string window_;
    off_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

// One part of the file, from just after a CR LF (or the file's start) to the
// start of the next part, read as though reading stood at its start after a
// whole card. That holds for the first part, and for each later one whose
// part before ended with a card at the very end of its line, right at the
// limit, as the join below checks: then every card of the part is the card
// that reading card after card meets there.
struct Part {
    off_t start = 0, limit = -1;   // -1: the last part, read to the file's end

    // What its reader found: the cards from the start up to `covered`, the end
    // of a card that stood at its line's start after it (or at the end of the
    // data); their count, sum, and the least and greatest of the sums after
    // each card (0 included).
    off_t covered = 0;
    std::int64_t cards = 0;
    WideCount sum = 0, lowest = 0, highest = 0;
    bool whole = false;       // covered is the limit: the next part begins where a card ended
    bool dataEnds = false;    // the data (a byte 26 or the file) ends at covered
    bool done = false;        // under the pass's mutex
};

// The running count and sum of a part's cards, with the least and greatest
// sum after each card (0 included).
struct Running {
    std::int64_t cards = 0;
    WideCount sum = 0, lowest = 0, highest = 0;
    void add(Money value) {
        ++cards;
        sum += value.count();
        lowest = std::min(lowest, sum);
        highest = std::max(highest, sum);
    }
};

// One to four digits: a year or card number that is in range whatever it
// holds, so it need not be converted to know it raises nothing.
bool fewDigits(std::string_view text) {
    if (text.empty() || text.size() > 4) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Takes at once the cards of the lines in the buffer, from the reading
// position on, that are exactly as the program writes them: each is a card
// on a line of its own, so reading stands at a line's start after each.
// Gives whether any was taken. A card whose number raises is left to be read
// as the next card; what was taken before it stands.
bool takeHeldCardLines(CardLineReader& reader, Running& running) {
    const std::string_view held = reader.heldAtLineStart();
    const char* const from = reader.bufferStart();
    std::size_t at = 0, lastTaken = 0;
    std::int64_t lines = 0;
    try {
        for (;;) {
            CardLineFields fields;
            const std::size_t taken = formattedCardLine(held.substr(at), fields);
            if (taken == 0) break;
            if (!fewDigits(fields.year)) static_cast<void>(storedInt16(fields.year, from));
            if (!fewDigits(fields.number)) static_cast<void>(storedInt16(fields.number, from));
            const Money value = storedMoney(fields.value, from);
            running.add(value);
            at += taken;
            lastTaken = taken;
            ++lines;
        }
    } catch (...) {
        if (lines > 0) reader.takeCardLines(at, lines);
        throw;
    }
    if (lines == 0) return false;
    // The last one alone, so that the reader says where the last card lay.
    if (lines > 1) reader.takeCardLines(at - lastTaken, lines - 1);
    reader.takeCardLine(lastTaken);
    return true;
}

class Pass {
public:
    Pass(FileSystem& files, int fd, std::vector<Part> parts, std::size_t readBytes, Money maximum,
         std::chrono::milliseconds heldTooLong)
        : files_(files), fd_(fd), parts_(std::move(parts)), readBytes_(readBytes), maximum_(maximum),
          heldTooLong_(heldTooLong), lastNeeded_(parts_.size()) {}

    // Reads parts until none is left or the answer is known.
    void work() {
        try {
            CardLineReader reader(files_, fd_, CardLineReader::Span{0, 0, readBytes_});
            while (!finished_.load(std::memory_order_relaxed) && readNextPart(reader)) {
            }
        } catch (...) {
            // A part taken is always marked done; the join reads on by itself.
        }
    }

    CardTotals join();

    // Lets the other threads stop early.
    void finish() { finished_.store(true, std::memory_order_relaxed); }

private:
    bool readNextPart(CardLineReader& reader);
    void readPart(Part& part, CardLineReader& reader);
    const Part& waitFor(std::size_t index, CardLineReader& reader, Part& own);
    bool readOn(off_t from, std::size_t& index, CardTotals& totals, std::int64_t& total, CardLineReader& reader);

    FileSystem& files_;
    const int fd_;
    std::vector<Part> parts_;
    const std::size_t readBytes_;
    const Money maximum_;
    const std::chrono::milliseconds heldTooLong_;

    std::atomic<std::size_t> next_{0};
    // Parts after the first one known to hold a byte 26 are never needed.
    std::atomic<std::size_t> lastNeeded_;
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::condition_variable partDone_;
};

bool Pass::readNextPart(CardLineReader& reader) {
    const std::size_t index = next_.fetch_add(1);
    if (index >= parts_.size() || index > lastNeeded_.load()) return false;
    try {
        readPart(parts_[index], reader);
    } catch (...) {
        // What was covered stands; the join reads the rest card after card.
    }
    if (reader.endMet() == CardLineReader::End::Mark) {
        std::size_t last = lastNeeded_.load();
        while (index < last && !lastNeeded_.compare_exchange_weak(last, index)) {
        }
    }
    {
        const std::lock_guard lock(mutex_);
        parts_[index].done = true;
    }
    partDone_.notify_all();
    return true;
}

void Pass::readPart(Part& part, CardLineReader& reader) {
    using End = CardLineReader::End;
    reader.restart(CardLineReader::Span{part.start, part.limit, readBytes_});
    part.covered = part.start;
    Running running;
    const auto cover = [&] {
        part.covered = reader.offset();
        part.cards = running.cards;
        part.sum = running.sum;
        part.lowest = running.lowest;
        part.highest = running.highest;
    };
    // A card that fails, or that the limit cuts short, ends the part here;
    // the join reads it again card after card.
    while (!reader.atEnd()) {
        if (finished_.load(std::memory_order_relaxed)) return;
        bool taken = false;
        try {
            taken = takeHeldCardLines(reader, running);
        } catch (...) {
            cover();
            throw;
        }
        if (taken) {
            cover();
            continue;
        }
        const std::optional<Money> value = readCardValueUnlessCut(reader);
        if (!value) return;   // cut short by the limit or the data's end
        running.add(*value);
        if (reader.atStartOfLine() || (reader.atEnd() && reader.endMet() != End::Limit)) cover();
    }
    if (reader.endMet() == End::Limit) part.whole = part.covered == part.limit;
    else part.dataEnds = part.covered == reader.offset();
}

// Waits for a part, reading parts not yet taken meanwhile. A part that
// another thread has held for long (a busy machine may leave that thread
// unscheduled) is read here as well, into `own`, and whichever reading ends
// first stands: both give the same.
const Part& Pass::waitFor(std::size_t index, CardLineReader& reader, Part& own) {
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (parts_[index].done) return parts_[index];
        }
        if (!readNextPart(reader)) break;   // every part up to `index` is taken
    }
    {
        std::unique_lock lock(mutex_);
        if (partDone_.wait_for(lock, heldTooLong_, [&] { return parts_[index].done; })) return parts_[index];
    }
    // Where a part lies never changes once the parts are made.
    own = Part{};
    own.start = parts_[index].start;
    own.limit = parts_[index].limit;
    try {
        readPart(own, reader);
    } catch (...) {
        // What was covered stands, as for any part.
    }
    return own;
}

// Card after card from `from`, where reading stands at a line's start after
// a card: to a stop (true, `totals` filled), or to a line start where a later
// part begins (false, `index` that part).
bool Pass::readOn(off_t from, std::size_t& index, CardTotals& totals, std::int64_t& total,
                  CardLineReader& reader) {
    reader.restart(CardLineReader::Span{from, -1, readBytes_});
    std::size_t later = index + 1;
    try {
        while (!reader.atEnd()) {
            const std::optional<Money> value = readCardValueUnlessCut(reader);
            if (!value) {
                totals.stop = CardTotals::Stop::Failure;
                totals.failure = std::make_exception_ptr(cardCutShort());
                return true;
            }
            const Money next = *value + Money::fromCount(total);
            if (next >= maximum_) {
                totals.stop = CardTotals::Stop::Maximum;
                return true;
            }
            total = next.count();
            ++totals.cards;
            if (!reader.atStartOfLine()) continue;
            const off_t at = reader.offset();
            while (later < parts_.size() && parts_[later].start < at) ++later;
            if (later < parts_.size() && parts_[later].start == at) {
                index = later;
                return false;
            }
        }
    } catch (...) {
        totals.stop = CardTotals::Stop::Failure;
        totals.failure = std::current_exception();
    }
    return true;
}

// The parts in order, as reading card after card meets them.
CardTotals Pass::join() {
    CardTotals totals;
    std::int64_t total = 0;
    CardLineReader reader(files_, fd_, CardLineReader::Span{0, 0, readBytes_});
    constexpr WideCount lowestCount = std::numeric_limits<std::int64_t>::min();
    std::size_t index = 0;
    Part own;
    while (index < parts_.size()) {
        const Part& part = waitFor(index, reader, own);
        off_t from = part.start;
        // Where no running total of the part's cards reaches the maximum or
        // leaves the Money range, they all stand; otherwise the part is read
        // again from its start to find the card that stops.
        if (total + part.highest < maximum_.count() && total + part.lowest >= lowestCount) {
            totals.cards += part.cards;
            total += static_cast<std::int64_t>(part.sum);
            if (part.dataEnds) break;
            if (part.whole) {
                ++index;
                continue;
            }
            from = part.covered;
        }
        if (readOn(from, index, totals, total, reader)) break;
    }
    totals.value = Money::fromCount(total);
    return totals;
}

CardTotals readInTurn(CardLineReader& file, Money maximum) {
    CardTotals totals;
    Money total;
    try {
        while (!file.atEnd()) {
            const std::optional<Money> value = readCardValueUnlessCut(file);
            if (!value) {
                totals.stop = CardTotals::Stop::Failure;
                totals.failure = std::make_exception_ptr(cardCutShort());
                break;
            }
            const Money next = *value + total;
            if (next >= maximum) {
                totals.stop = CardTotals::Stop::Maximum;
                break;
            }
            total = next;
            ++totals.cards;
        }
    } catch (...) {
        totals.stop = CardTotals::Stop::Failure;
        totals.failure = std::current_exception();
    }
    totals.value = total;
    return totals;
}

}  // namespace

CardTotals totalCardValues(FileSystem* files, int fd, CardLineReader& file, Money maximum,
                           const TotalsPassOptions& options) {
    struct stat info {};
    if (files == nullptr || fd < 0 || files->fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::size_t>(info.st_size) < options.parallelFrom) {
        return readInTurn(file, maximum);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const unsigned threads =
        options.threads != 0 ? options.threads
                             : static_cast<unsigned>(std::clamp<std::size_t>(size / bytesPerThread, 1, processorsAvailable()));
    const std::size_t partBytes =
        options.partBytes != 0 ? options.partBytes : std::max(smallestPart, size / (threads * partsPerThread));

    std::vector<Part> parts(1);
    parts.reserve(size / std::max<std::size_t>(partBytes, 2) + 1);   // parts end at line ends, so never more
    LineEnds lineEnds(*files, fd, info.st_size);
    for (;;) {
        const off_t start = lineEnds.after(parts.back().start + static_cast<off_t>(std::max<std::size_t>(partBytes, 2) - 2));
        if (start < 0 || start >= info.st_size) break;
        parts.back().limit = start;
        parts.emplace_back().start = start;
    }

    const std::size_t helpers = std::min<std::size_t>(threads, parts.size()) - 1;
    // No read is larger than the file: its buffer would only be allocated.
    const std::size_t readBytes = std::min(std::clamp(partBytes, smallestRead, largestRead), size);
    Pass pass(*files, fd, std::move(parts), readBytes, maximum, options.heldTooLong);
    std::vector<std::thread> started;
    try {
        for (std::size_t k = 0; k < helpers; ++k) started.emplace_back([&pass] { pass.work(); });
    } catch (...) {
        // Fewer threads than asked for: the ones there are, and this one, read it all.
    }
    struct Joiner {
        Pass& pass;
        std::vector<std::thread>& threads;
        ~Joiner() {
            pass.finish();
            for (std::thread& t : threads) t.join();
        }
    } joiner{pass, started};
    return pass.join();
}

}  // namespace vantor
