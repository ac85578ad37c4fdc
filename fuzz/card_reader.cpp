// The data-file reader on arbitrary bytes. The first input byte picks how many
// bytes each read of the file may return (1 to 1009) and which of the checks
// below the input gets; the rest is the file.
//
// Checked: reading lines and cards ends (each call consumes something), a
// failure is always "Input past end of file" or "Overflow", the lines are those
// the line rules give, the cards do not depend on where the reads split the
// file, the value alone gives what readCard gives, the forms that give nothing
// where the data ends inside a card end where the raising forms raise, the statistics screen's pass
// cut into parts of a few bytes stops where reading card after card stops,
// with the same count and sum, the search's pass stops at the card reading
// card after card shows or fails at, with the same record number and line
// count, no descriptor is left open,
// and a card appended to the file is read back as its last line with every
// earlier line kept, unless a byte 26 inside the data refuses it unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/parallel_search.h"
#include "cardfile/parallel_totals.h"
#include "common/failure.h"
#include "support/memory_file_system.h"

using namespace vantor;
using vantor::testing::MemoryFileSystem;

namespace {

const std::string fileName = "CARDS.DAT";

void check(bool ok) {
    if (!ok) std::abort();
}

// The lines of the data, by the rules of a data file: a carriage return ends a
// line and takes a line feed after it along; a line feed on its own stays in
// the line, and so does a carriage return right after it; bytes 0 are dropped;
// byte 26 ends the data.
std::vector<std::string> referenceLines(const std::string& bytes) {
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < data.size()) {
        std::string line;
        bool afterLoneLineFeed = false;
        while (i < data.size()) {
            const char b = data[i++];
            if (b == '\r' && !afterLoneLineFeed) {
                if (i < data.size() && data[i] == '\n') ++i;
                break;
            }
            afterLoneLineFeed = b == '\n';
            if (b != '\0') line.push_back(b);
        }
        lines.push_back(line);
    }
    return lines;
}

// Reading past the end, which raises, is tried where `pastEnd` asks for it.
std::vector<std::string> readLines(MemoryFileSystem& files, std::size_t limit, bool pastEnd) {
    files.readLimit = limit;
    std::vector<std::string> lines;
    CardFile::Reader file = CardFile::openForReading(fileName, files);
    const std::size_t size = files[fileName].size();
    while (!file.atEnd()) {
        lines.push_back(file.readLine());
        check(lines.size() <= size);   // every line takes at least one byte
    }
    if (pastEnd) {
        try {
            file.readLine();
            check(false);
        } catch (const Failure& f) {
            check(f.kind() == FailureKind::InputPastEndOfFile);
        }
    }
    file.closeFile();
    file.closeFile();
    return lines;
}

struct CardRead {
    RawCard raw;
    std::int64_t firstLine, lastLine;
    bool ownsLine;
    std::optional<FailureKind> conversion;   // "Overflow" from the number fields
    Money value;                             // the converted value, unless `conversion`
    bool operator==(const CardRead& o) const {
        return raw.player == o.raw.player && raw.maker == o.raw.maker && raw.year == o.raw.year &&
               raw.number == o.raw.number && raw.condition == o.raw.condition && raw.value == o.raw.value &&
               firstLine == o.firstLine && lastLine == o.lastLine && ownsLine == o.ownsLine &&
               conversion == o.conversion;
    }
};

struct CardsRead {
    std::vector<CardRead> cards;
    bool cutShort = false;   // the last card met the end of the data
    bool operator==(const CardsRead&) const = default;
};

// Through readRawCard, which raises where the data ends inside a card, or
// (`raising` false) through readRawCardUnlessCut, which gives nothing there.
CardsRead readCards(MemoryFileSystem& files, std::size_t limit, bool raising) {
    files.readLimit = limit;
    CardsRead result;
    CardFile::Reader file = CardFile::openForReading(fileName, files);
    const std::size_t size = files[fileName].size();
    const auto next = [&]() -> std::optional<RawCard> {
        if (!raising) return file.readRawCardUnlessCut();
        try {
            return file.readRawCard();
        } catch (const Failure& f) {
            check(f.kind() == FailureKind::InputPastEndOfFile);
            return std::nullopt;
        }
    };
    while (!file.atEnd()) {
        std::optional<RawCard> raw = next();
        if (!raw) {
            result.cutShort = true;
            break;
        }
        CardRead card{std::move(*raw), file.lastCardFirstLine(), file.lastCardLastLine(),
                      file.lastCardOwnsLine(), std::nullopt, Money()};
        check(card.firstLine >= 1 && card.firstLine <= card.lastLine);
        try {
            card.value = cardFromRaw(card.raw).value;
        } catch (const Failure& f) {
            check(f.kind() == FailureKind::Overflow);
            card.conversion = f.kind();
        }
        result.cards.push_back(std::move(card));
        check(result.cards.size() <= size);
    }
    return result;   // the file closes itself here
}

// The value alone beside readCard: the same cards, values, failures and line
// positions, read on past an "Overflow" as far as the data goes. Where the
// data ends inside a card, at most one of the two raises (`raising`) and the
// other gives nothing, so that each form meets the other.
enum class Raising { Neither, Cards, Values };
void compareValueReading(MemoryFileSystem& files, std::size_t limit, Raising raising) {
    files.readLimit = limit;
    CardFile::Reader cards = CardFile::openForReading(fileName, files);
    CardFile::Reader values = CardFile::openForReading(fileName, files);
    constexpr FailureKind cut = FailureKind::InputPastEndOfFile;
    for (;;) {
        const bool end = cards.atEnd();
        check(end == values.atEnd());
        if (end) break;
        std::optional<FailureKind> cardFailure, valueFailure;
        Money cardValue, value;
        try {
            if (raising == Raising::Cards) {
                cardValue = cards.readCard().value;
            } else if (const std::optional<RawCard> raw = cards.readRawCardUnlessCut()) {
                cardValue = cardFromRaw(*raw).value;
            } else {
                cardFailure = cut;
            }
        } catch (const Failure& f) {
            cardFailure = f.kind();
        }
        try {
            if (raising == Raising::Values) {
                // As reading card after card raises it: the cut is the failure.
                const std::optional<Money> got = values.readCardValueUnlessCut();
                if (!got) throw cardCutShort();
                value = *got;
            } else if (const std::optional<Money> got = values.readCardValueUnlessCut()) {
                value = *got;
            } else {
                valueFailure = cut;
            }
        } catch (const Failure& f) {
            valueFailure = f.kind();
        }
        check(cardFailure == valueFailure && cardValue == value);
        check(cards.lastCardFirstLine() == values.lastCardFirstLine() &&
              cards.lastCardLastLine() == values.lastCardLastLine() &&
              cards.lastCardOwnsLine() == values.lastCardOwnsLine());
        if (cardFailure == cut) break;
    }
}

// The statistics screen's pass, cut into parts of a few bytes and read in
// turn, against the cards read one after another (`cards`): the count and sum
// before the first failure, the first card that brings the total to
// `maximum`, or the end.
void compareTotals(MemoryFileSystem& files, const CardsRead& cards, std::size_t partBytes, Money maximum) {
    CardTotals want;
    Money total;
    for (const CardRead& card : cards.cards) {
        if (card.conversion) {
            want.stop = CardTotals::Stop::Failure;
            break;
        }
        try {
            const Money next = card.value + total;
            if (next >= maximum) {
                want.stop = CardTotals::Stop::Maximum;
                break;
            }
            total = next;
            ++want.cards;
        } catch (const Failure& f) {
            check(f.kind() == FailureKind::Overflow);
            want.stop = CardTotals::Stop::Failure;
            break;
        }
    }
    if (want.stop == CardTotals::Stop::End && cards.cutShort) want.stop = CardTotals::Stop::Failure;

    files.readLimit = 1 << 20;
    CardFile::Reader file = CardFile::openForReading(fileName, files);
    const CardTotals got = file.totalCardValues(maximum, {0, 1, partBytes});
    check(got.stop == want.stop && got.cards == want.cards && got.value == total);
    check((got.stop == CardTotals::Stop::Failure) == static_cast<bool>(got.failure));
}

// The search's pass, cut into parts of a few bytes and read in turn, against
// the cards read one after another: it passes over the cards before the
// first that matches or fails to convert, and the walk then reads that one
// (or raises where the data ends inside a card), the lines counted as
// readLine reads them.
void compareSearch(MemoryFileSystem& files, const CardsRead& cards, std::size_t partBytes,
                   const std::string& folded) {
    std::size_t stop = 0;
    while (stop < cards.cards.size() && !cards.cards[stop].conversion &&
           !searchMatches(cards.cards[stop].raw.player, folded)) {
        ++stop;
    }
    files.readLimit = 1 << 20;
    const auto lines = static_cast<std::int64_t>(referenceLines(files[fileName]).size());
    CardFile::Reader file = CardFile::openForReading(fileName, files);
    file.keepTrackOfPlace();
    const CardsPassed passed = file.passUnmatchedCards(SearchedField::Player, folded, true, [] {}, {0, 1, partBytes});
    check(passed.cards == static_cast<std::int64_t>(stop) && passed.lines == lines);
    if (stop > 0) check(passed.lastCardLine == cards.cards[stop - 1].lastLine);
    if (stop == cards.cards.size()) {
        check(file.atEnd() != cards.cutShort);
        if (!cards.cutShort) return;
    }
    try {
        const CardRecord card = file.readCard();
        check(stop < cards.cards.size() && !cards.cards[stop].conversion && card.player == cards.cards[stop].raw.player &&
              file.lastCardLastLine() == cards.cards[stop].lastLine);
    } catch (const Failure& f) {
        check(stop < cards.cards.size() ? cards.cards[stop].conversion == f.kind()
                                        : f.kind() == FailureKind::InputPastEndOfFile);
    }
}

// The running total after card `k` (from 1), or the largest value there is.
Money runningTotalAt(const CardsRead& cards, std::size_t k) {
    Money total;
    for (std::size_t i = 0; i < k && i < cards.cards.size(); ++i) {
        if (cards.cards[i].conversion) break;
        try {
            total = cards.cards[i].value + total;
        } catch (const Failure&) {
            break;
        }
    }
    return k == 0 ? Money::fromCount(INT64_MAX) : total;
}

// Whether the data (up to a byte 26) ends inside a line, right after a byte at
// which reading a card ends the last card: a comma, or a carriage return
// (with its line feed) that ends no line because it follows a lone line feed.
// A card appended there cannot have a line of its own: a line end would begin
// an empty card.
bool endsMidLineAfterACard(const std::string& bytes) {
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    bool ended = true, afterLoneLineFeed = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char b = data[i];
        if (b == '\r' && !afterLoneLineFeed) {
            if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
            ended = true;
            continue;
        }
        ended = false;
        afterLoneLineFeed = b == '\n';
    }
    if (ended) return false;
    const char last = data.back();
    return last == ',' || last == '\r' || (last == '\n' && data.size() >= 2 && data[data.size() - 2] == '\r');
}

// Whether the bytes hold a byte 26 that lies inside the data, by the rule for
// end marks, written out here apart from the reader's own: the first byte 26
// is an end mark when only bytes 26 follow it (or nothing), or fewer than 128
// bytes among which is no CR and no LF; any other first byte 26 is inside.
bool markInsideData(const std::string& bytes) {
    const std::size_t mark = bytes.find('\x1a');
    if (mark == std::string::npos) return false;
    bool onlyMarks = true, lineEnd = false;
    for (std::size_t i = mark + 1; i < bytes.size(); ++i) {
        onlyMarks = onlyMarks && bytes[i] == '\x1a';
        lineEnd = lineEnd || bytes[i] == '\r' || bytes[i] == '\n';
    }
    const bool endMark = onlyMarks || (bytes.size() - mark - 1 < 128 && !lineEnd);
    return !endMark;
}

void appendAndReadBack(MemoryFileSystem& files, const std::vector<std::string>& before) {
    static const CardRecord card{"J. Doe", "Acme", 1989, 117, "Mint", Money::fromCount(125000)};
    static const std::string line = formatCardLine(card);
    static const RawCard raw{"J. Doe", "Acme", "1989", "117", "Mint", "12.5"};
    const std::string bytes = files[fileName];
    const CardsRead cardsBefore = readCards(files, 1 << 20, false);
    try {
        CardFile::Appender file = CardFile::openForAppend(fileName, files);
        file.appendCard(card);
        file.closeFile();
    } catch (const Failure& f) {
        // Only a byte 26 inside the data refuses, and then nothing changes.
        check(f.kind() == FailureKind::FileCorrupted && markInsideData(bytes));
        check(files[fileName] == bytes);
        return;
    }
    check(!markInsideData(bytes));
    const std::vector<std::string> after = readLines(files, 1 << 20, false);
    const bool merges = endsMidLineAfterACard(bytes);
    check(after.size() == before.size() + (merges ? 0 : 1));
    for (std::size_t i = 0; i + 1 < before.size(); ++i) check(after[i] == before[i]);
    if (merges) {
        check(!before.empty() && after.back() == before.back() + line);
    } else {
        check(after.back() == line);
        // Ending an unfinished last line may add to it, never take from it.
        if (!before.empty()) check(after[before.size() - 1].starts_with(before.back()));
    }
    // Every card that read whole before reads as it did, and the new one after them.
    if (!cardsBefore.cutShort) {
        const CardsRead cardsAfter = readCards(files, 1 << 20, false);
        check(!cardsAfter.cutShort && cardsAfter.cards.size() == cardsBefore.cards.size() + 1);
        for (std::size_t i = 0; i < cardsBefore.cards.size(); ++i) check(cardsAfter.cards[i].raw == cardsBefore.cards[i].raw);
        check(cardsAfter.cards.back().raw == raw);
    }
}

}  // namespace

// Every input allocates and frees a few dozen blocks. In ASan's default
// 256 MB quarantine each new one lands on memory not touched for a long
// while (page faults, cache misses), and each records a 30-frame stack.
// 16 MB still holds thousands of inputs' worth of freed blocks, so a use
// after free is still caught, and 8 frames still show where a block came from.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=8"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: its low six bits the read size (1 to 16 bytes, then
    // 22 to 1009 in steps of 21), its top two bits which checks this input
    // gets. Each input runs one group, not all, and one whole reading where
    // two would repeat each other, so that a run tries many more files:
    // reading a file takes most of the time. Three quarters of the inputs
    // read 22 bytes or more at a time, which cuts the calls into the file
    // system; reads of a byte or two are still a first byte away.
    const unsigned low = data[0] & 63u;
    const std::size_t limit = low < 16 ? 1 + low : 1 + 21 * (low - 15);
    const unsigned group = data[0] >> 6u;
    // One file system for every input, reset each time: its map entry and
    // its file's bytes are allocated once, not once an input.
    static MemoryFileSystem files;
    files.reset(fileName, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    // Half the inputs meet the raising forms of the reads: a raise and its
    // catch cost more than reading a short file, and these forms only wrap
    // the others.
    const bool raising = size / 2 % 2 == 0;
    switch (group) {
    case 0:
        // Lines or cards, by the size's parity: each is a whole reading.
        if (size % 2 == 0)
            check(readLines(files, limit, raising) == referenceLines(files[fileName]));
        else
            check(readCards(files, limit, raising) == readCards(files, 1 << 20, false));
        break;
    case 1:
        compareValueReading(files, limit,
                            !raising ? Raising::Neither : size % 2 == 0 ? Raising::Cards : Raising::Values);
        break;
    case 2: {
        // Parts of 1 to 64 bytes, and a maximum reached at any card.
        const CardsRead cards = readCards(files, 1 << 20, false);
        const std::size_t partBytes = 1 + (size * 7 + low) % 64;
        const Money maximum = low % 2 == 0 ? Money::fromCount(20'000'000'000'000)
                                           : runningTotalAt(cards, size % (cards.cards.size() + 1));
        compareTotals(files, cards, partBytes, maximum);
        // A text of up to two of the input's bytes, a to z upper-cased, or none.
        const std::size_t from = (size - 1) / 2 + 1, length = std::min<std::size_t>(size % 3, size - from);
        compareSearch(files, cards, partBytes,
                      upperCased(std::string(reinterpret_cast<const char*>(data + from), length)));
        break;
    }
    default:
        appendAndReadBack(files, readLines(files, limit, raising));
        break;
    }
    check(files.openCount == 0);
    return 0;
}
