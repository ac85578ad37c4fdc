#include "cardfile/parallel_search.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "cardfile/card_line_reader.h"
#include "cardfile/fast_card_readers.h"
#include "common/failure.h"

namespace vantor {

namespace {

// How many cards the joining thread reads card after card between two looks.
constexpr int cardsBetweenLooks = 4096;

std::uint32_t crcAfter(std::uint32_t before, std::uint32_t crc, off_t length) {
    return static_cast<std::uint32_t>(crc32_combine(before, crc, static_cast<z_off_t>(length)));
}

// A part's line positions count from 1 at its start; `line` is where it
// really begins.
LineTracker shifted(LineTracker tracker, std::int64_t line) {
    tracker.line += line - 1;
    tracker.lineOfLast += line - 1;
    return tracker;
}

// Where a reading stands between two cards: the offset, the lines, the
// CRC-32 of the bytes before it.
struct Place {
    off_t offset = 0;
    LineTracker tracker;
    std::uint32_t crc = 0;
};

// One part of the stretch, read as though reading stood at its start after
// a whole card at a line's start (as for the statistics screen's parts; the
// join checks that it did). Line numbers and CRC-32s count from its start.
struct Part {
    off_t start = 0, limit = -1;
    bool cardsRead = false;   // false: only its lines were counted
    // The cards up to `covered`, where the last card that ended at a line's
    // start ended (or the data's end).
    Place covered;
    std::int64_t cards = 0, lastCardLine = 0;
    bool whole = false, dataEnds = false;
    // The first card that matches or raises, the cards before it and the
    // line on which the last of them ended.
    std::optional<Place> stop;
    std::int64_t cardsBeforeStop = 0, lastLineBeforeStop = 0;
    // The part's lines to its end, or to a byte 26 in it.
    bool counted = false, markMet = false;
    LineTracker end;
};

enum class Read { Passed, Stops, Uncertain };

class Search {
public:
    Search(SearchedField field, std::string_view folded) : field_(field), folded_(folded) {}

    // Whether a card with these fields is passed over: it neither matches
    // nor raises when converted as readCard converts it.
    // `from` as for the digit readers; none for texts of their own.
    bool passes(std::string_view searched, std::string_view year, std::string_view number, std::string_view value,
                const char* from) const {
        if (searchMatches(searched, folded_)) return false;
        try {
            static_cast<void>(checkedCardValue(year, number, value, from));
        } catch (...) {
            return false;
        }
        return true;
    }

    std::string_view searched(const CardLineFields& fields) const {
        return field_ == SearchedField::Player ? fields.player : fields.maker;
    }

    // Moves over the held lines exactly in the program's own form that are
    // passed over, up to one that is not (Stop: the reader then stands at
    // its start) or to one no longer in that form (Taken, or None when it
    // is the first).
    enum class Held { None, Taken, Stop };
    Held takeHeldLines(CardLineReader& reader, std::int64_t& cards, std::int64_t& lastLine) const {
        const std::string_view held = reader.heldAtLineStart();
        const char* const from = reader.bufferStart();
        std::size_t at = 0;
        std::int64_t lines = 0;
        bool stops = false;
        for (;;) {
            CardLineFields fields;
            const std::size_t taken = formattedCardLine(held.substr(at), fields);
            if (taken == 0) break;
            if (!passes(searched(fields), fields.year, fields.number, fields.value, from)) {
                stops = true;
                break;
            }
            at += taken;
            ++lines;
        }
        if (lines > 0) {
            reader.takeCardLines(at, lines);
            cards += lines;
            lastLine = reader.lastCardLastLine();
        }
        return stops ? Held::Stop : lines > 0 ? Held::Taken : Held::None;
    }

    // The next card, read as readCard reads it. Uncertain: the span's limit
    // was met, and what follows it might have made another card.
    Read readOne(CardLineReader& reader) const {
        if (CardLineFields quick; takeFastCardLine(reader, quick) != 0) {
            return passes(searched(quick), quick.year, quick.number, quick.value, reader.bufferStart()) ? Read::Passed
                                                                                                       : Read::Stops;
        }
        RawCard raw;
        const bool whole = reader.readRawCard(raw, true);
        if (reader.endMet() == CardLineReader::End::Limit) return Read::Uncertain;
        if (!whole) return Read::Stops;   // "Input past end of file"
        const std::string& text = field_ == SearchedField::Player ? raw.player : raw.maker;
        return passes(text, raw.year, raw.number, raw.value, nullptr) ? Read::Passed : Read::Stops;
    }

private:
    const SearchedField field_;
    const std::string_view folded_;
};

class Pass {
public:
    Pass(FileSystem& files, int fd, PartCuts& cuts, std::size_t readBytes, const Search& search, bool counting,
         std::chrono::milliseconds heldTooLong)
        : files_(files), fd_(fd), cuts_(cuts), readBytes_(readBytes), search_(search), counting_(counting),
          parts_(cuts.count(), heldTooLong,
                 [this](Part& part, std::size_t index, CardLineReader& reader) { readPart(part, index, reader); }),
          firstStop_(cuts.count()) {}

    void work() { parts_.work(spanReader()); }
    void finish() { parts_.queue().finish(); }

    // The cards in order from `at`, as reading card after card meets them:
    // `at` moved to the first that stops the reading, or to the data's end.
    void join(Place& at, std::int64_t& cards, std::int64_t& lastCardLine, const std::function<void()>& look);
    // The lines from the stretch's start, where the lines stand as `at` says.
    std::int64_t countLines(LineTracker at);

private:
    CardLineReader spanReader() {
        CardLineReader reader(files_, fd_, CardLineReader::Span{0, 0, readBytes_});
        reader.keepTrackOfPlace();
        return reader;
    }
    void readPart(Part& part, std::size_t index, CardLineReader& reader);
    bool readOn(Place& at, std::size_t& index, std::int64_t& cards, std::int64_t& lastCardLine,
                const std::function<void()>& look);
    LineTracker recount(std::size_t index, LineTracker tracker, bool& markMet);

    FileSystem& files_;
    const int fd_;
    PartCuts& cuts_;
    const std::size_t readBytes_;
    const Search& search_;
    const bool counting_;
    PartReading<Part> parts_;
    // The first part known to hold a card that stops: later parts need only
    // their lines counted, unless the join finds it was not read from a card's start.
    std::atomic<std::size_t> firstStop_;
    CardLineReader joinReader_;
};

void Pass::readPart(Part& part, std::size_t index, CardLineReader& reader) {
    using End = CardLineReader::End;
    try {
        part.start = cuts_.start(index);
        part.limit = cuts_.limit(index);
        reader.restart(CardLineReader::Span{part.start, part.limit, readBytes_});
        part.covered = Place{part.start, reader.lineTracker(), 0};
        part.cardsRead = index <= firstStop_.load(std::memory_order_relaxed);
        std::int64_t cards = 0, lastLine = 0;
        const auto cover = [&] {
            part.covered = Place{reader.offset(), reader.lineTracker(), reader.crcSoFar()};
            part.cards = cards;
            part.lastCardLine = lastLine;
        };
        while (part.cardsRead && !reader.atEnd()) {
            if (parts_.queue().finished()) return;
            const Search::Held held = search_.takeHeldLines(reader, cards, lastLine);
            if (held == Search::Held::Stop) {
                part.stop = Place{reader.offset(), reader.lineTracker(), reader.crcSoFar()};
                break;
            }
            if (held == Search::Held::Taken) {
                cover();
                continue;
            }
            const off_t before = reader.offset();
            const LineTracker was = reader.lineTracker();
            const Read read = search_.readOne(reader);
            if (read == Read::Uncertain) break;
            if (read == Read::Stops) {
                part.stop = Place{before, was, reader.crcBeforeLastCard().value_or(0)};
                break;
            }
            ++cards;
            lastLine = reader.lastCardLastLine();
            if (reader.atStartOfLine() || (reader.atEnd() && reader.endMet() != End::Limit)) cover();
        }
        if (part.stop) {
            part.cardsBeforeStop = cards;
            part.lastLineBeforeStop = lastLine;
            std::size_t first = firstStop_.load();
            while (index < first && !firstStop_.compare_exchange_weak(first, index)) {
            }
        } else if (part.cardsRead) {
            if (reader.endMet() == End::Limit) part.whole = part.covered.offset == part.limit;
            else part.dataEnds = part.covered.offset == reader.offset();
        }
        if (counting_) {
            static_cast<void>(reader.countLines());
            part.end = reader.lineTracker();
            part.markMet = reader.endMet() == End::Mark;
            part.counted = true;
        }
    } catch (...) {
        // What was read stands; the join reads the rest card after card.
    }
}

// Card after card from `at`: to a card that stops the reading or the data's
// end (true), or to a line's start where a later part begins (false, `index`
// that part).
bool Pass::readOn(Place& at, std::size_t& index, std::int64_t& cards, std::int64_t& lastCardLine,
                  const std::function<void()>& look) {
    CardLineReader& reader = joinReader_;
    reader.resumeAt(at.offset, at.tracker, at.crc);
    std::size_t later = index + 1;
    for (int sinceLook = 1;; ++sinceLook) {
        if (sinceLook == cardsBetweenLooks) {
            sinceLook = 0;
            look();
        }
        const Place before{reader.offset(), reader.lineTracker(), reader.crcSoFar()};
        Read read = Read::Stops;
        try {
            if (reader.atEnd()) {
                at = before;
                return true;
            }
            read = search_.readOne(reader);
        } catch (...) {
            // Reading card after card meets the same failure here.
        }
        if (read != Read::Passed) {
            at = before;
            return true;
        }
        ++cards;
        lastCardLine = reader.lastCardLastLine();
        if (!reader.atStartOfLine()) continue;
        const off_t offset = reader.offset();
        if (cuts_.partBeginsAt(offset, later)) {
            at = Place{offset, reader.lineTracker(), reader.crcSoFar()};
            index = later;
            return false;
        }
    }
}

void Pass::join(Place& at, std::int64_t& cards, std::int64_t& lastCardLine, const std::function<void()>& look) {
    joinReader_ = spanReader();
    std::size_t index = 0;
    Part own;
    while (index < parts_.count()) {
        look();
        const Part& part = parts_.waitFor(index, joinReader_, own);
        const std::int64_t line = at.tracker.line;
        const auto moveTo = [&](const Place& place) {
            at = Place{place.offset, shifted(place.tracker, line), crcAfter(at.crc, place.crc, place.offset - part.start)};
        };
        if (part.cardsRead && part.stop) {
            cards += part.cardsBeforeStop;
            if (part.cardsBeforeStop > 0) lastCardLine = line + part.lastLineBeforeStop - 1;
            moveTo(*part.stop);
            return;
        }
        if (part.cardsRead) {
            cards += part.cards;
            if (part.cards > 0) lastCardLine = line + part.lastCardLine - 1;
            moveTo(part.covered);
            if (part.dataEnds) return;
            if (part.whole) {
                ++index;
                continue;
            }
        }
        if (readOn(at, index, cards, lastCardLine, look)) return;
    }
}

// The part's lines again byte by byte, from the lines as they really stand
// at its start.
LineTracker Pass::recount(std::size_t index, LineTracker tracker, bool& markMet) {
    const off_t limit = cuts_.limit(index);
    char buffer[64 * 1024];
    for (off_t at = cuts_.start(index); limit < 0 || at < limit;) {
        const std::size_t wanted = limit < 0 ? sizeof buffer : std::min<std::size_t>(sizeof buffer, limit - at);
        const ssize_t got = files_.pread(fd_, buffer, wanted, at);
        if (got < 0) raiseSystemFailure(errno, "countLines");
        if (got == 0) break;
        for (ssize_t k = 0; k < got; ++k) {
            if (static_cast<unsigned char>(buffer[k]) == endMark) {
                markMet = true;
                return tracker;
            }
            tracker.consume(static_cast<unsigned char>(buffer[k]));
        }
        at += got;
    }
    return tracker;
}

std::int64_t Pass::countLines(LineTracker at) {
    Part own;
    for (std::size_t index = 0; index < parts_.count(); ++index) {
        const Part& part = parts_.waitFor(index, joinReader_, own);
        bool markMet = part.markMet;
        if (part.counted && at.state == LineTracker::State::LineStart) at = shifted(part.end, at.line);
        else at = recount(index, at, markMet);
        if (markMet) break;
    }
    // A last line without its end is a line all the same.
    return at.line - 1 + (at.atLineStart() ? 0 : 1);
}

std::int64_t linesFromStart(FileSystem& files, int fd) {
    CardLineReader reader(files, fd, CardLineReader::Span{0, -1, 64 * 1024});
    return reader.countLines();
}

}  // namespace

CardsPassed passUnmatchedCards(FileSystem* files, int fd, CardLineReader& reading, SearchedField field,
                               std::string_view folded, bool countLines, const std::function<void()>& look,
                               const PartPassOptions& options) {
    CardsPassed passed;
    struct stat info {};
    if (files == nullptr || fd < 0 || files->fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return passed;
    const off_t from = reading.offset();
    const bool parallel = reading.atStartOfLine() && info.st_size > from &&
                          static_cast<std::size_t>(info.st_size - from) >= options.parallelFrom;
    const bool counting = countLines && parallel && from == 0;
    if (countLines && !counting) passed.lines = linesFromStart(*files, fd);
    if (!parallel) return passed;

    const PartPlan plan = planParts(static_cast<std::size_t>(info.st_size - from), options);
    PartCuts cuts(*files, fd, from, info.st_size, plan.partBytes);
    const Search search(field, folded);
    Pass pass(*files, fd, cuts, plan.readBytes, search, counting, options.heldTooLong);
    PartThreads threads;
    const std::size_t helpers = std::min<std::size_t>(plan.threads, cuts.count()) - 1;
    threads.start(helpers, [&pass] { pass.work(); }, [&pass] { pass.finish(); });

    const LineTracker start = reading.lineTracker();
    Place at{from, start, reading.crcSoFar()};
    pass.join(at, passed.cards, passed.lastCardLine, look);
    if (!counting) pass.finish();
    else passed.lines = pass.countLines(start);
    reading.resumeAt(at.offset, at.tracker, at.crc);
    return passed;
}

}  // namespace vantor
