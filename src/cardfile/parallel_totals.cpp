#include "cardfile/parallel_totals.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "cardfile/card_line_reader.h"
#include "cardfile/fast_card_readers.h"

namespace vantor {

namespace {

// Sums of many card values: a part's running sum may leave the 64-bit range
// where the running total, which starts lower, does not.
__extension__ typedef __int128 WideCount;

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
            Money values[64];
            const FormattedValues quick = formattedCardValues(held.substr(at), values);
            for (std::size_t k = 0; k < quick.count; ++k) running.add(values[k]);
            at += quick.bytes;
            lines += static_cast<std::int64_t>(quick.count);
            if (quick.count != 0) lastTaken = quick.lastBytes;
            if (quick.count == std::size(values)) continue;
            // The same line form with numbers the value-only reading leaves.
            CardLineFields fields;
            const std::size_t taken = formattedCardLine(held.substr(at), fields);
            if (taken == 0) break;
            running.add(checkedCardValue(fields.year, fields.number, fields.value, from));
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
    Pass(FileSystem& files, int fd, PartCuts& cuts, std::size_t readBytes, Money maximum,
         std::chrono::milliseconds heldTooLong)
        : files_(files), fd_(fd), cuts_(cuts), readBytes_(readBytes), maximum_(maximum),
          parts_(cuts.count(), heldTooLong,
                 [this](Part& part, std::size_t index, CardLineReader& reader) { readPart(part, index, reader); }) {}

    void work() { parts_.work(CardLineReader(files_, fd_, CardLineReader::Span{0, 0, readBytes_})); }

    CardTotals join();

    // Lets the other threads stop early.
    void finish() { parts_.queue().finish(); }

private:
    void readPart(Part& part, std::size_t index, CardLineReader& reader);
    void readCards(Part& part, CardLineReader& reader);
    bool readOn(off_t from, std::size_t& index, CardTotals& totals, std::int64_t& total, CardLineReader& reader);

    FileSystem& files_;
    const int fd_;
    PartCuts& cuts_;
    const std::size_t readBytes_;
    const Money maximum_;
    PartReading<Part> parts_;
};

void Pass::readPart(Part& part, std::size_t index, CardLineReader& reader) {
    try {
        part.start = part.covered = cuts_.start(index);
        part.limit = cuts_.limit(index);
        readCards(part, reader);
    } catch (...) {
        // What was covered stands; the join reads the rest card after card.
    }
}

void Pass::readCards(Part& part, CardLineReader& reader) {
    using End = CardLineReader::End;
    reader.restart(CardLineReader::Span{part.start, part.limit, readBytes_});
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
        if (parts_.queue().finished()) return;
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
            if (cuts_.partBeginsAt(reader.offset(), later)) {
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
    while (index < parts_.count()) {
        const Part& part = parts_.waitFor(index, reader, own);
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
    const PartPlan plan = planParts(size, options);
    PartCuts cuts(*files, fd, 0, info.st_size, plan.partBytes);
    const std::size_t helpers = std::min<std::size_t>(plan.threads, cuts.count()) - 1;
    Pass pass(*files, fd, cuts, plan.readBytes, maximum, options.heldTooLong);
    PartThreads threads;
    threads.start(helpers, [&pass] { pass.work(); }, [&pass] { pass.finish(); });
    return pass.join();
}

}  // namespace vantor
