#include "cardfile/rewrite_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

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
    if (scan.end == size) return scan;

    // After the byte 26: an end mark or not, by what follows it.
    const off_t after = scan.end + 1;
    bool only26 = true, lineEnd = false;
    for (off_t from = after; from < size && (only26 || !lineEnd);) {
        const std::size_t got = readAt(files, fd, buffer.get(), piece, from, where);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const auto b = static_cast<unsigned char>(buffer[i]);
            if (b != endMark) only26 = false;
            if (b == '\r' || b == '\n') lineEnd = true;
        }
        from += static_cast<off_t>(got);
    }
    scan.markInside = !endMarkPadding(static_cast<std::size_t>(size - after), only26, lineEnd);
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

}  // namespace vantor
