#include "cardfile/rewrite_scan.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/write_all.h"

namespace vantor {

namespace {

constexpr std::size_t piece = 1 << 20;

// Reads [offset, offset + size) whole: fewer bytes only where the file ends.
std::size_t readAt(FileSystem& files, int fd, char* buffer, std::size_t size, off_t offset, const char* where) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = files.pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void writeOut(FileSystem& files, int fd, const char* bytes, std::size_t size, const char* where) {
    const auto write = [&](const char* next, std::size_t left) { return files.write(fd, next, left); };
    if (!writeAll(write, bytes, size)) raiseSystemFailure(errno, where);
}

// Whether the file's first byte 26, at `mark`, lies inside the data, by what
// follows it up to `size`.
bool markInsideData(FileSystem& files, int fd, off_t size, off_t mark, char* buffer, const char* where) {
    const off_t after = mark + 1;
    bool only26 = true, lineEnd = false;
    for (off_t from = after; from < size && (only26 || !lineEnd);) {
        const std::size_t got = readAt(files, fd, buffer, piece, from, where);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const auto b = static_cast<unsigned char>(buffer[i]);
            if (b != endMark) only26 = false;
            if (b == '\r' || b == '\n') lineEnd = true;
        }
        from += static_cast<off_t>(got);
    }
    return !endMarkPadding(static_cast<std::size_t>(size - after), only26, lineEnd);
}

// The lines CardLineReader::countLines counts in the bytes fed to it, piece
// after piece, up to the first byte 26; by masks of 16 bytes wherever every
// line feed among them follows a carriage return, which then all end lines.
class LineCount {
public:
    // How many of the bytes come before the first byte 26 (all when none
    // does); the lines are counted in those alone, and nothing may be fed
    // after it.
    std::size_t feed(const char* bytes, std::size_t size) {
        std::size_t at = 0;
#if defined(__SSE2__)
        using State = LineTracker::State;
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), sub = _mm_set1_epi8(static_cast<char>(endMark));
        // The carriage returns of the blocks taken at once are summed a byte
        // lane each (at most 4 a block), and the lanes added up before any
        // can pass 255.
        __m128i crSums = _mm_setzero_si128();
        int summed = 0;
        const auto addSums = [&] {
            const __m128i sums = _mm_sad_epu8(crSums, _mm_setzero_si128());
            lines_ += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
            crSums = _mm_setzero_si128();
            summed = 0;
        };
        const auto maskOf = [](__m128i a, __m128i b, __m128i c, __m128i d) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                   static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                   static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                   static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
        };
        for (; at + 64 <= size; at += 64) {
            const auto* const block = reinterpret_cast<const __m128i*>(bytes + at);
            const __m128i v0 = _mm_loadu_si128(block), v1 = _mm_loadu_si128(block + 1),
                          v2 = _mm_loadu_si128(block + 2), v3 = _mm_loadu_si128(block + 3);
            const __m128i subs = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, sub), _mm_cmpeq_epi8(v1, sub)),
                                              _mm_or_si128(_mm_cmpeq_epi8(v2, sub), _mm_cmpeq_epi8(v3, sub)));
            if (_mm_movemask_epi8(subs) != 0) break;
            const __m128i c0 = _mm_cmpeq_epi8(v0, cr), c1 = _mm_cmpeq_epi8(v1, cr), c2 = _mm_cmpeq_epi8(v2, cr),
                          c3 = _mm_cmpeq_epi8(v3, cr);
            const std::uint64_t crs = maskOf(c0, c1, c2, c3);
            const std::uint64_t lfs =
                maskOf(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v1, lf), _mm_cmpeq_epi8(v2, lf), _mm_cmpeq_epi8(v3, lf));
            const std::uint64_t afterCr = (crs << 1) | (tracker_.state == State::AfterLineEnd ? 1u : 0u);
            // A carriage return fails to end a line only right after a line
            // feed that ended nothing, and such a line feed follows no
            // carriage return.
            if (tracker_.state == State::AfterLoneLineFeed || (lfs & ~afterCr) != 0) {
                byByte(bytes + at, 64);
                continue;
            }
            crSums = _mm_sub_epi8(crSums, _mm_add_epi8(_mm_add_epi8(c0, c1), _mm_add_epi8(c2, c3)));
            if (++summed == 63) addSums();
            constexpr std::uint64_t last = std::uint64_t{1} << 63;
            tracker_.state = (crs & last) != 0 ? State::AfterLineEnd
                           : (lfs & last) != 0 ? State::LineStart
                                               : State::InLine;
        }
        addSums();
#endif
        const void* const mark = std::memchr(bytes + at, static_cast<int>(endMark), size - at);
        const std::size_t data = mark == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(mark) - bytes);
        byByte(bytes + at, data - at);
        return data;
    }
    // A last line without its end counts, as readLine reads it.
    std::int64_t lines() const { return lines_ + (tracker_.atLineStart() ? 0 : 1); }

private:
    void byByte(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            tracker_.consume(static_cast<unsigned char>(bytes[i]));
            if (tracker_.endedLine) ++lines_;
        }
    }

    LineTracker tracker_;
    std::int64_t lines_ = 0;
};

// The CRC-32 of the pieces handed to it, in turn, on a thread of its own
// while the pass goes on with the next: a piece is the caller's again once
// the next one has been handed over (so two buffers take turns), or once
// the CRC-32 is asked for.
class CrcAside {
public:
    CrcAside() : worker_([this] { run(); }) {}
    ~CrcAside() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    CrcAside(const CrcAside&) = delete;
    CrcAside& operator=(const CrcAside&) = delete;

    void add(std::string_view piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !piece_; });
        piece_ = piece;
        changed_.notify_all();
    }
    std::uint32_t crc() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !piece_; });
        return crc_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return piece_ || stopping_; });
            if (!piece_) return;
            const std::string_view piece = *piece_;
            lock.unlock();
            const std::uint32_t crc = crc32Of(piece, crc_);
            lock.lock();
            crc_ = crc;
            piece_.reset();
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string_view> piece_;
    std::uint32_t crc_ = 0;
    bool stopping_ = false;
    std::thread worker_;   // last: it starts once the rest is there
};

struct Copied {
    DataScan scan;          // the CRC-32 is that of the bytes before the line
    std::int64_t lines = 0;
};

// One pass over the old data that writes it to `to` with `line` left out and
// `replacement` in its place, and meanwhile finds what scanData finds. What
// was written is the new file only when the data goes on to the line's end.
Copied copyAround(FileSystem& files, int from, off_t size, int to, const LineSpan& line,
                  std::string_view replacement, std::size_t crcAsideFrom, const char* where) {
    // Two buffers in turn where the CRC-32 before the line is taken aside
    // (and gone only after the thread that reads them).
    const bool crcAside = line.begin >= crcAsideFrom;
    std::unique_ptr<char[]> buffers[2] = {std::unique_ptr<char[]>(new char[piece]),
                                          std::unique_ptr<char[]>(crcAside ? new char[piece] : nullptr)};
    std::optional<CrcAside> aside;
    if (crcAside) aside.emplace();
    int turn = 0;
    Copied copied;
    DataScan& scan = copied.scan;
    scan.end = size;
    LineCount count;
    std::uint32_t crc = 0;
    const auto begin = static_cast<off_t>(line.begin), end = static_cast<off_t>(line.end);
    bool replaced = false;
    const auto putReplacement = [&] {
        replaced = true;
        count.feed(replacement.data(), replacement.size());
        writeOut(files, to, replacement.data(), replacement.size(), where);
    };
    bool marked = false;   // a byte 26 met
    for (off_t at = 0; at < size && !marked;) {
        // Past the line's start no piece is handed over that would wait
        // for the last one, so the buffer it had is waited for here.
        if (aside && at >= begin) aside->crc();
        char* const buffer = buffers[aside ? (turn ^= 1) : 0].get();
        const auto want = static_cast<std::size_t>(std::min<off_t>(piece, size - at));
        const std::size_t got = readAt(files, from, buffer, want, at, where);
        for (std::size_t i = 0; i < got;) {
            const off_t position = at + static_cast<off_t>(i);
            if (!replaced && position >= end) putReplacement();
            const bool inLine = position >= begin && position < end;
            std::size_t n = got - i;
            if (position < begin) n = std::min(n, static_cast<std::size_t>(begin - position));
            else if (inLine) n = std::min(n, static_cast<std::size_t>(end - position));
            const char* const bytes = buffer + i;
            std::size_t data = n;
            if (inLine) {
                const void* const mark = std::memchr(bytes, static_cast<int>(endMark), n);
                if (mark != nullptr) data = static_cast<std::size_t>(static_cast<const char*>(mark) - bytes);
            } else {
                data = count.feed(bytes, n);
                if (position < begin) {
                    if (aside) aside->add(std::string_view(bytes, data));
                    else crc = crc32Of(std::string_view(bytes, data), crc);
                }
                writeOut(files, to, bytes, data, where);
            }
            if (data < n) {
                scan.end = position + static_cast<off_t>(data);
                marked = true;
                break;
            }
            i += n;
        }
        if (got < want) {   // the file is shorter than it was a moment ago
            if (!marked) scan.end = at + static_cast<off_t>(got);
            break;
        }
        at += static_cast<off_t>(got);
    }
    if (!replaced && scan.end >= end) putReplacement();
    if (aside) crc = aside->crc();
    if (begin <= scan.end) scan.crcBefore = crc;
    if (scan.end < size) scan.markInside = markInsideData(files, from, size, scan.end, buffers[0].get(), where);
    copied.lines = count.lines();
    return copied;
}

}  // namespace

DataScan scanData(FileSystem& files, int fd, off_t size, off_t crcUpTo, const char* where) {
    std::unique_ptr<char[]> buffer(new char[piece]);
    DataScan scan;
    scan.end = size;
    std::uint32_t crc = 0;
    off_t at = 0;
    // Up to the first byte 26, the CRC of what lies before `crcUpTo`.
    for (; at < size;) {
        const std::size_t got = readAt(files, fd, buffer.get(), piece, at, where);
        if (got == 0) break;
        const char* const mark = static_cast<const char*>(std::memchr(buffer.get(), static_cast<int>(endMark), got));
        const std::size_t data = mark != nullptr ? static_cast<std::size_t>(mark - buffer.get()) : got;
        if (crcUpTo > at) {
            const auto n = static_cast<std::size_t>(std::min<off_t>(crcUpTo - at, static_cast<off_t>(data)));
            crc = crc32Of(std::string_view(buffer.get(), n), crc);
        }
        if (mark != nullptr) {
            scan.end = at + static_cast<off_t>(data);
            break;
        }
        at += static_cast<off_t>(got);
        if (got < piece) {
            scan.end = at;
            break;
        }
    }
    if (crcUpTo >= 0 && crcUpTo <= scan.end) scan.crcBefore = crc;
    if (scan.end != size) scan.markInside = markInsideData(files, fd, size, scan.end, buffer.get(), where);
    return scan;
}

std::optional<LineSpan> lineAt(FileSystem& files, int fd, off_t offset, off_t dataEnd, std::string_view text,
                               const char* where) {
    if (offset < 0 || offset + static_cast<off_t>(text.size()) > dataEnd) return std::nullopt;
    // The text and at most the two bytes of a line end after it.
    const std::size_t want =
        std::min<std::size_t>(text.size() + 2, static_cast<std::size_t>(dataEnd - offset));
    std::string bytes(want, '\0');
    if (readAt(files, fd, bytes.data(), want, offset, where) != want) return std::nullopt;
    if (std::string_view(bytes).substr(0, text.size()) != text) return std::nullopt;
    LineTracker tracker;
    for (const char b : text) {
        tracker.consume(static_cast<unsigned char>(b));
        if (tracker.endedLine) return std::nullopt;   // the text itself ends a line
    }
    const auto textEnd = static_cast<std::size_t>(offset) + text.size();
    if (want == text.size()) return LineSpan{static_cast<std::size_t>(offset), textEnd, textEnd};
    tracker.consume(static_cast<unsigned char>(bytes[text.size()]));
    if (!tracker.endedLine) return std::nullopt;   // the line goes on
    const bool withLineFeed = want == text.size() + 2 && bytes[text.size() + 1] == '\n';
    return LineSpan{static_cast<std::size_t>(offset), textEnd, textEnd + (withLineFeed ? 2 : 1)};
}

std::optional<LineSpan> onlyLineHolding(FileSystem& files, int fd, off_t dataEnd, std::string_view text,
                                        const char* where) {
    std::unique_ptr<char[]> buffer(new char[piece]);
    std::optional<LineSpan> found;
    int holding = 0;
    LineTracker tracker;
    std::size_t begin = 0, matched = 0;
    bool differs = false;
    std::optional<std::size_t> endedAt;   // a line's text ended at this CR; its LF may follow
    const auto lineEnds = [&](std::size_t textEnd, std::size_t end) {
        if (!differs && matched == text.size() && ++holding == 1) found = LineSpan{begin, textEnd, end};
        begin = end;
        matched = 0;
        differs = false;
    };
    for (off_t at = 0; at < dataEnd && holding < 2;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(piece, dataEnd - at));
        const std::size_t got = readAt(files, fd, buffer.get(), want, at, where);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const auto b = static_cast<unsigned char>(buffer[i]);
            const std::size_t position = static_cast<std::size_t>(at) + i;
            tracker.consume(b);
            if (endedAt) {
                const std::size_t textEnd = *endedAt;
                endedAt.reset();
                if (tracker.lineEndTail) {
                    lineEnds(textEnd, position + 1);
                    continue;
                }
                lineEnds(textEnd, position);
            }
            if (tracker.endedLine) {
                endedAt = position;
                continue;
            }
            if (!differs) {
                if (matched < text.size() && static_cast<char>(b) == text[matched]) ++matched;
                else differs = true;
            }
        }
        at += static_cast<off_t>(got);
    }
    const auto end = static_cast<std::size_t>(dataEnd);
    if (endedAt) lineEnds(*endedAt, end);
    else if (begin < end) lineEnds(end, end);
    if (holding != 1) return std::nullopt;
    return found;
}

std::int64_t copyChangingLine(FileSystem& files, int from, off_t size, int to, const ShownLine& shown,
                              const std::optional<std::string>& replacement, const char* where,
                              std::size_t crcAsideFrom) {
    const std::string line = replacement ? *replacement + "\r\n" : std::string();
    const bool placeKnown = shown.before && shown.offset >= 0;
    // Nearly always the card is still where it was shown with every byte
    // before it as it was read: then one pass checks that and writes the new
    // file. The line is looked for before the data's end is known; it is the
    // line found after the scan all the same, since when the bytes before it
    // are the same it holds no byte 26 (neither its text nor its line end
    // can), so the data goes on past it.
    // When that pass was made and failed, what it learnt of the data (its
    // end, a byte 26 inside it, the CRC-32 before the card's old place) is
    // what scanning again would learn.
    std::optional<DataScan> known;
    if (placeKnown) {
        if (const std::optional<LineSpan> there = lineAt(files, from, shown.offset, size, shown.text, where)) {
            const Copied copied = copyAround(files, from, size, to, *there, line, crcAsideFrom, where);
            if (copied.scan.markInside) throw Failure(FailureKind::FileCorrupted, where);
            if (copied.scan.crcBefore == shown.before) return copied.lines;
            known = copied.scan;
            if (files.ftruncate(to, 0) != 0 || files.lseek(to, 0, SEEK_SET) < 0) raiseSystemFailure(errno, where);
        }
    }

    // Where it was shown, while every byte before it is what the reading read;
    // else the one line that holds the same bytes. Lines may have come or gone
    // before it, or been rewritten in place, so its old place may hold another
    // card, or a copy of it that cannot be told from it; and no line means it
    // was changed or removed.
    const DataScan scan = known ? *known : scanData(files, from, size, placeKnown ? shown.offset : -1, where);
    if (scan.markInside) throw Failure(FailureKind::FileCorrupted, where);
    std::optional<LineSpan> found;
    if (placeKnown && scan.crcBefore == shown.before) {
        found = lineAt(files, from, shown.offset, scan.end, shown.text, where);
    }
    if (!found) found = onlyLineHolding(files, from, scan.end, shown.text, where);
    if (!found) throw Failure(FailureKind::CardChanged, where);
    return copyAround(files, from, size, to, *found, line, crcAsideFrom, where).lines;
}

}  // namespace vantor
