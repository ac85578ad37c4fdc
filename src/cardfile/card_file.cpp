#include "cardfile/card_file.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cardfile/file_names.h"
#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"

namespace vantor {

// The six fields of a card line as they stand in the line.
struct QuickCardFields {
    std::string_view player, maker, year, number, condition, value;
};

namespace {

constexpr unsigned char endMark = 26;      // Ctrl-Z: the data ends here
constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t writeChunk = 64 * 1024;

[[noreturn]] void pastEnd(const char* where) { throw Failure(FailureKind::InputPastEndOfFile, where); }

// The longest line the quick reading of a card below looks at; longer ones
// are read byte by byte.
constexpr std::size_t quickLineLimit = 4096;

// A line at the start of the read buffer as the quick reading sees it: its
// length (up to its CR) and where its quotes stand. A card line in the
// program's own form has exactly six.
struct PlainLine {
    std::size_t length = 0;
    std::size_t quotes[6] = {};
    int quoteCount = 0;
};

// Whether the line at the start of `held` ends with a CR within
// `quickLineLimit` bytes with no code 0, line feed or byte 26 before it, and
// holds no more than six quotes; `line` then tells its length and its
// quotes. Looked at sixteen bytes at a time where the processor allows it.
bool scanPlainLine(std::string_view held, PlainLine& line) {
    const std::size_t limit = std::min(held.size(), quickLineLimit);
    std::size_t at = 0;
    int count = 0;
    const auto addQuote = [&](std::size_t where) {
        if (count == 6) return false;
        line.quotes[count++] = where;
        return true;
    };
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128(),
                  mark = _mm_set1_epi8(static_cast<char>(endMark)), quote = _mm_set1_epi8('"');
    for (; at + 16 <= limit; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held.data() + at));
        const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        const auto odd = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, zero)), _mm_cmpeq_epi8(v, mark))));
        auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        const unsigned stops = ends | odd;
        unsigned first = 16;
        if (stops != 0) {
            first = static_cast<unsigned>(__builtin_ctz(stops));
            if (((ends >> first) & 1u) == 0) return false;
            quotes &= (1u << first) - 1u;
        }
        for (; quotes != 0; quotes &= quotes - 1u) {
            if (!addQuote(at + static_cast<unsigned>(__builtin_ctz(quotes)))) return false;
        }
        if (stops != 0) {
            line.length = at + first;
            line.quoteCount = count;
            return true;
        }
    }
#endif
    for (; at < limit; ++at) {
        const char c = held[at];
        if (c == '\r') {
            line.length = at;
            line.quoteCount = count;
            return true;
        }
        if (c == '\0' || c == '\n' || c == static_cast<char>(endMark)) return false;
        if (c == '"' && !addQuote(at)) return false;
    }
    return false;
}

// A card line in the forms this program writes (quoted texts, plain numbers,
// blanks before a field or after a closing quote, as in an edited line),
// taken whole from one line that holds no line end, no code 0 and no byte 26.
// Gives exactly the fields the byte-by-byte reader gives for such a line, or
// false for anything else, which that reader then takes. The six quotes are
// the texts' quotes: a number field never holds one, so each text begins at
// the next quote not yet taken and ends at the one after it.
bool splitQuickCard(std::string_view text, const PlainLine& line, QuickCardFields& fields) {
    if (line.quoteCount != 6) return false;
    const char* const base = text.data();
    const char* at = base;
    const char* const end = at + line.length;
    int nextQuote = 0;
    const auto skipBlanks = [&] {
        while (at != end && *at == ' ') ++at;
    };
    const auto quoted = [&](std::string_view& field) {
        skipBlanks();
        if (at != base + line.quotes[nextQuote]) return false;
        const char* const close = base + line.quotes[nextQuote + 1];
        nextQuote += 2;
        field = std::string_view(at + 1, static_cast<std::size_t>(close - at - 1));
        at = close + 1;
        skipBlanks();
        if (at == end || *at != ',') return false;
        ++at;
        return true;
    };
    // A number ends at a comma, at a blank (then blanks and a comma, or the
    // line's end for the last field) or, for the last field only, at the line's end.
    const auto number = [&](std::string_view& field, bool last) {
        skipBlanks();
        const char* const start = at;
        for (; at != end && *at != ',' && *at != ' '; ++at) {
            if (*at == '"') return false;
        }
        field = std::string_view(start, static_cast<std::size_t>(at - start));
        skipBlanks();
        if (last) return at == end;
        if (at == end || *at != ',') return false;
        ++at;
        return true;
    };
    return quoted(fields.player) && quoted(fields.maker) && number(fields.year, false) &&
           number(fields.number, false) && quoted(fields.condition) && number(fields.value, true);
}

#if defined(__SSE2__)
// The bits below bit `n`, for n up to 64.
constexpr std::uint64_t bitsBelow(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }
// The bits from `from` up to, not including, `to`.
constexpr std::uint64_t bitsFrom(unsigned from, unsigned to) { return bitsBelow(to) & ~bitsBelow(from); }

// A card line exactly as formatCardLine writes it: a quote first, the three
// texts quoted and followed by a comma, no blank outside the texts, no
// control byte before its CR LF, and the whole line within 64 bytes. Looked
// at as masks of its quotes, of its commas and blanks, and of its control
// bytes, with no loop over its bytes. Gives the fields splitQuickCard gives
// for the same line, or 0 for any other line.
std::size_t canonicalCardLine(std::string_view held, QuickCardFields& fields) {
    constexpr std::size_t span = 64;
    if (held.size() < span) return 0;
    const char* const p = held.data();
    std::uint64_t control = 0, quotes = 0, separators = 0;
    const __m128i top = _mm_set1_epi8(31), quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','),
                  blank = _mm_set1_epi8(' ');
    for (unsigned block = 0; block < span / 16; ++block) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const auto mask = [&](__m128i match) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(match))} << (16 * block);
        };
        control |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));   // bytes 0 to 31
        quotes |= mask(_mm_cmpeq_epi8(v, quote));
        separators |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, blank)));
    }
    if (control == 0) return 0;
    const auto length = static_cast<unsigned>(__builtin_ctzll(control));
    if (p[length] != '\r' || length + 1 >= held.size() || p[length + 1] != '\n') return 0;
    const std::uint64_t inLine = bitsBelow(length);
    quotes &= inLine;
    separators &= inLine;
    unsigned q[6];
    for (unsigned& at : q) {
        if (quotes == 0) return 0;
        at = static_cast<unsigned>(__builtin_ctzll(quotes));
        quotes &= quotes - 1;
    }
    if (quotes != 0) return 0;   // exactly six
    if (q[0] != 0 || q[2] != q[1] + 2 || p[q[1] + 1] != ',' || p[q[3] + 1] != ',' || p[q[5] + 1] != ',') return 0;
    // Year and number: between the maker and the condition no blank and two
    // commas, the second right before the condition's quote; in the value,
    // neither.
    std::uint64_t between = separators & bitsFrom(q[3] + 2, q[4]);
    if (between == 0 || (separators & bitsFrom(q[5] + 2, length)) != 0) return 0;
    const auto yearEnd = static_cast<unsigned>(__builtin_ctzll(between));
    between &= between - 1;
    if (between != (std::uint64_t{1} << (q[4] - 1)) || p[yearEnd] != ',' || p[q[4] - 1] != ',') return 0;
    const auto view = [&](unsigned from, unsigned to) { return std::string_view(p + from, to - from); };
    fields.player = view(1, q[1]);
    fields.maker = view(q[2] + 1, q[3]);
    fields.year = view(q[3] + 2, yearEnd);
    fields.number = view(yearEnd + 1, q[4] - 1);
    fields.condition = view(q[4] + 1, q[5]);
    fields.value = view(q[5] + 2, length);
    return length + 2;
}
#endif

// The line at the start of `held` when it is a card in the quick form and its
// CR LF is there too: its fields, and the bytes it takes with its line end
// (0 when it is not such a line).
// The exact form of canonicalCardLine is tried first and kept apart from
// this, so that the common case stays small enough to live in registers.
[[gnu::noinline]] std::size_t quickCardLine(std::string_view held, QuickCardFields& fields) {
    PlainLine line;
    if (!scanPlainLine(held, line) || line.length + 1 >= held.size() || held[line.length + 1] != '\n') return 0;
    return splitQuickCard(held, line, fields) ? line.length + 2 : 0;
}

// Year and card number when they are plain whole numbers in range: what
// toInt16(parseNumber(text)) gives for them.
std::optional<std::int16_t> plainInt16(std::string_view text) {
    std::size_t k = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        k = 1;
    }
    if (text.size() == k || text.size() - k > 5) return std::nullopt;
    int value = 0;
    for (; k < text.size(); ++k) {
        const unsigned digit = static_cast<unsigned char>(text[k]) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        value = value * 10 + static_cast<int>(digit);
    }
    if (negative) value = -value;
    if (value < -32768 || value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

// A value of up to twelve whole digits and four decimals: what
// parsePlainDecimal gives for it, with no room for overflow.
std::optional<Money> plainMoney(std::string_view text) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++at;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    // Digits past the limits are only counted: such a text is not taken here.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
        if (digits < 12) whole = whole * 10 + (text[at] - '0');
    std::int64_t fraction = 0;
    std::size_t decimals = 0;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++decimals) {
            if (decimals < 4) fraction = fraction * 10 + (text[at] - '0');
        }
    }
    if (at != text.size() || digits + decimals == 0 || digits > 12 || decimals > 4) return std::nullopt;
    for (std::size_t k = decimals; k < 4; ++k) fraction *= 10;
    const std::int64_t count = whole * 10000 + fraction;
    return Money::fromCount(negative ? -count : count);
}

#if defined(__SSE2__)
// Short runs of digits read eight bytes at a time: the eight bytes that end
// where a field ends, taken as one little-endian word (the first byte the
// lowest), which is what every processor with SSE2 is.
constexpr std::uint64_t eachByte = 0x0101010101010101;

// The low bytes of a word that lie before a field of `size` bytes (1 to 8)
// ending at its top.
constexpr std::uint64_t bytesBeforeField(unsigned size) {
    return size >= 8 ? 0 : (std::uint64_t{1} << (8 * (8 - size))) - 1;
}

// The field's digits alone, the bytes before it made '0'.
constexpr std::uint64_t withLeadingZeros(std::uint64_t word, unsigned size) {
    const std::uint64_t before = bytesBeforeField(size);
    return (word & ~before) | (0x30 * eachByte & before);
}

constexpr bool eightDigits(std::uint64_t word) {
    return ((word & 0xF0 * eachByte) | (((word + 0x06 * eachByte) & 0xF0 * eachByte) >> 4)) == 0x33 * eachByte;
}

// The number the eight digits of a word spell, the first byte the most significant.
constexpr std::uint32_t eightDigitValue(std::uint64_t word) {
    word -= 0x30 * eachByte;
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
    return static_cast<std::uint32_t>(word);
}

// The eight bytes that end where `text` ends, when they lie at or after `from`.
std::optional<std::uint64_t> wordEnding(std::string_view text, const char* from) {
    const char* const end = text.data() + text.size();
    if (end - from < 8) return std::nullopt;
    std::uint64_t word;
    std::memcpy(&word, end - 8, sizeof word);
    return word;
}

// A year or card number of one to five digits, no sign, up to 32767.
std::optional<std::int16_t> digitsInt16(std::string_view text, const char* from) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    const auto word = wordEnding(text, from);
    if (!word) return std::nullopt;
    const std::uint64_t digits = withLeadingZeros(*word, static_cast<unsigned>(text.size()));
    if (!eightDigits(digits)) return std::nullopt;
    const std::uint32_t value = eightDigitValue(digits);
    if (value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

// A value of up to eight bytes: digits with at most one point, at least one
// digit, at most four decimals, no sign.
std::optional<Money> digitsMoney(std::string_view text, const char* from) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    const auto word = wordEnding(text, from);
    if (!word) return std::nullopt;
    const auto size = static_cast<unsigned>(text.size());
    std::uint64_t digits = *word;
    unsigned digitCount = size, decimals = 0;
    const std::uint64_t notPoint = digits ^ (0x2E * eachByte);
    const std::uint64_t low7 = 0x7F * eachByte;
    const std::uint64_t points = ~(((notPoint & low7) + low7) | notPoint | low7) & ~bytesBeforeField(size);
    if (points != 0) {
        // The point taken out, the digits before it moved up into its place.
        const auto point = static_cast<unsigned>(__builtin_ctzll(points)) / 8;
        const std::uint64_t below = digits & ((std::uint64_t{1} << (8 * point)) - 1);
        const std::uint64_t above = point == 7 ? 0 : digits & ~((std::uint64_t{1} << (8 * (point + 1))) - 1);
        digits = (below << 8) | above;
        digitCount = size - 1;
        decimals = 7 - point;
        if (digitCount == 0 || decimals > 4) return std::nullopt;
    }
    digits = withLeadingZeros(digits, digitCount);
    if (!eightDigits(digits)) return std::nullopt;
    static constexpr std::int64_t scale[] = {10000, 1000, 100, 10, 1};
    return Money::fromCount(std::int64_t{eightDigitValue(digits)} * scale[decimals]);
}
#endif

// The conversions cardFromRaw makes, with the plain forms taken directly.
// The bytes from `from` up to the end of the text may be read.
std::int16_t quickInt16(std::string_view text, [[maybe_unused]] const char* from) {
#if defined(__SSE2__)
    if (const auto digits = digitsInt16(text, from)) return *digits;
#endif
    const auto plain = plainInt16(text);
    return plain ? *plain : toInt16(parseNumber(text));
}

Money quickMoney(std::string_view text, [[maybe_unused]] const char* from) {
#if defined(__SSE2__)
    if (const auto digits = digitsMoney(text, from)) return *digits;
#endif
    if (const auto plain = plainMoney(text)) return *plain;
    if (const auto exact = parsePlainDecimal(text)) return *exact;
    return Money::fromDouble(parseNumber(text));
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a new entry in a folder durable. A file system that cannot sync a
// folder says so with EINVAL; a folder we may not open cannot be synced.
void syncFolder(FileSystem& files, const std::string& path, const char* where) {
    const std::string folder = folderOf(path);
    const int fd = files.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return;
    const int result = files.fsync(fd);
    const int error = errno;
    files.close(fd);
    if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS) raiseSystemFailure(error, where);
}

// Opens an existing file or creates it; the creation is made durable.
int openOrCreate(FileSystem& files, const std::string& name, int flags, const char* where) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = files.open(name.c_str(), flags, 0);
        if (fd >= 0) return fd;
        if (errno != ENOENT) break;
        fd = files.open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            try {
                syncFolder(files, name, where);
            } catch (...) {
                files.close(fd);
                throw;
            }
            return fd;
        }
        if (errno != EEXIST) break;   // made by someone else meanwhile: open it
    }
    throw Failure(openFailureKind(errno, name, files), where);
}

// Refuses what cannot hold cards: a folder of that name.
void requireRegular(FileSystem& files, int fd, const char* where) {
    struct stat info {};
    if (files.fstat(fd, &info) != 0) {
        const int error = errno;
        files.close(fd);
        raiseSystemFailure(error, where);
    }
    if (S_ISDIR(info.st_mode)) {
        files.close(fd);
        throw Failure(FailureKind::PathFileAccessError, where);
    }
}

}  // namespace

// ---------------------------------------------------------------- lines

void CardFile::LineTracker::consume(unsigned char byte) {
    endedLine = false;
    lineEndTail = false;
    switch (byte) {
    case '\r':
        lineOfLast = line;
        if (state == State::AfterLoneLineFeed) {
            state = State::InLine;
        } else {
            endedLine = true;
            ++line;
            state = State::AfterLineEnd;
        }
        break;
    case '\n':
        if (state == State::AfterLineEnd) {
            lineOfLast = line - 1;
            lineEndTail = true;
            state = State::LineStart;
        } else {
            lineOfLast = line;
            state = State::AfterLoneLineFeed;
        }
        break;
    default:
        lineOfLast = line;
        state = State::InLine;
        break;
    }
}

// ---------------------------------------------------------------- opening

void ensureExists(const std::string& name, FileSystem& files) {
    checkFileName(name);
    const int fd = openOrCreate(files, name, O_WRONLY, "ensureExists");
    files.close(fd);
}

CardFile CardFile::openForReading(const std::string& name, FileSystem& files) {
    checkFileName(name);
    const int fd = files.open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) throw Failure(openFailureKind(errno, name, files), "openForReading");
    requireRegular(files, fd, "openForReading");
    CardFile file;
    file.files_ = &files;
    file.fd_ = fd;
    file.name_ = name;
    file.mode_ = Mode::Reading;
    return file;
}

CardFile CardFile::openForAppend(const std::string& name, FileSystem& files) {
    constexpr const char* where = "openForAppend";
    checkFileName(name);
    const int fd = openOrCreate(files, name, O_RDWR, where);
    requireRegular(files, fd, where);

    CardFile file;
    file.files_ = &files;
    file.fd_ = fd;
    file.name_ = name;
    file.mode_ = Mode::Appending;

    // Find where the data ends, and how its last line stands.
    LineTracker tracker;
    off_t total = 0;
    bool found = false;
    std::string chunk(readChunk, '\0');
    while (!found) {
        const ssize_t got = files.read(fd, chunk.data(), chunk.size());
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
            if (byte == endMark) {
                found = true;
                total += i;
                break;
            }
            tracker.consume(byte);
        }
        if (!found) total += got;
    }
    file.appendAt_ = total;
    file.cutPending_ = found;
    if (!tracker.atLineStart()) {
        // A carriage return right after a lone line feed stays inside the line,
        // so such a line needs a second one to end.
        file.lineEndFirst_ = tracker.state == LineTracker::State::AfterLoneLineFeed ? "\r\r\n" : "\r\n";
    }
    if (files.lseek(fd, file.appendAt_, SEEK_SET) < 0) raiseSystemFailure(errno, where);
    return file;
}

CardFile CardFile::openForRewrite(const std::string& name, FileSystem& files) {
    constexpr const char* where = "openForRewrite";
    checkFileName(name);
    CardFile file;
    file.files_ = &files;
    file.name_ = name;
    file.target_ = files.targetOf(name);

    // The old file must be one we could write, as if it were rewritten in place.
    const int probe = files.open(file.target_.c_str(), O_WRONLY | O_NONBLOCK, 0);
    if (probe >= 0) {
        struct stat info {};
        const int result = files.fstat(probe, &info);
        const int error = errno;
        files.close(probe);
        if (result != 0) raiseSystemFailure(error, where);
        file.hadOldFile_ = true;
        file.oldMode_ = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw Failure(openFailureKind(errno, file.target_, files), where);
    }

    const std::string stem = folderOf(file.target_) + "/." + baseOf(file.target_) + ".tmp+" +
                             std::to_string(static_cast<long>(::getpid()));
    for (int n = 0;; ++n) {
        file.tempName_ = n == 0 ? stem : stem + "-" + std::to_string(n);
        file.fd_ = files.open(file.tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (file.fd_ >= 0) break;
        if (errno != EEXIST || n >= 1000) {
            const int error = errno;
            file.tempName_.clear();
            throw Failure(openFailureKind(error, file.target_, files), where);
        }
    }
    file.mode_ = Mode::Rewriting;
    return file;
}

// ---------------------------------------------------------------- lifetime

CardFile::CardFile(CardFile&& other) noexcept { takeFrom(other); }

CardFile& CardFile::operator=(CardFile&& other) noexcept {
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

CardFile::~CardFile() { release(); }

void CardFile::takeFrom(CardFile& other) noexcept {
    files_ = other.files_;
    mode_ = std::exchange(other.mode_, Mode::Closed);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    bufferPos_ = std::exchange(other.bufferPos_, 0);
    eof_ = std::exchange(other.eof_, false);
    tracker_ = std::exchange(other.tracker_, LineTracker{});
    cardFirstLine_ = other.cardFirstLine_;
    cardLastLine_ = other.cardLastLine_;
    cardOwnsLine_ = other.cardOwnsLine_;
    appendAt_ = other.appendAt_;
    cutPending_ = std::exchange(other.cutPending_, false);
    lineEndFirst_ = std::move(other.lineEndFirst_);
    target_ = std::move(other.target_);
    tempName_ = std::move(other.tempName_);
    hadOldFile_ = other.hadOldFile_;
    oldMode_ = other.oldMode_;
    pending_ = std::move(other.pending_);
    other.buffer_.clear();
    other.tempName_.clear();
    other.pending_.clear();
}

void CardFile::release() noexcept {
    if (fd_ >= 0) files_->close(fd_);
    fd_ = -1;
    if (mode_ == Mode::Rewriting && !tempName_.empty()) files_->unlink(tempName_.c_str());
    tempName_.clear();
    pending_.clear();
    buffer_.clear();
    mode_ = Mode::Closed;
}

void CardFile::closeFile() {
    if (mode_ == Mode::Rewriting) {
        commitRewrite();
        return;
    }
    // Reading needs nothing written; every appended card is on the disk already,
    // so a late error of close changes nothing of the file.
    release();
}

void CardFile::commitRewrite() {
    constexpr const char* where = "closeFile";
    try {
        flushPending(where);
        if (hadOldFile_ && files_->fchmod(fd_, oldMode_) != 0) raiseSystemFailure(errno, where);
        if (files_->fsync(fd_) != 0) raiseSystemFailure(errno, where);
        const int fd = std::exchange(fd_, -1);
        if (files_->close(fd) != 0) raiseSystemFailure(errno, where);
        if (files_->rename(tempName_.c_str(), target_.c_str()) != 0) {
            throw Failure(openFailureKind(errno, target_, *files_), where);
        }
    } catch (...) {
        release();
        throw;
    }
    tempName_.clear();
    mode_ = Mode::Closed;
    syncFolder(*files_, target_, where);
}

// ---------------------------------------------------------------- reading

int CardFile::peekByte() {
    if (mode_ != Mode::Reading) return -1;
    if (bufferPos_ == buffer_.size()) {
        if (eof_) return -1;
        buffer_.resize(readChunk);
        const ssize_t got = files_->read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            const int error = errno;
            buffer_.clear();
            bufferPos_ = 0;
            raiseSystemFailure(error, "readLine");
        }
        buffer_.resize(static_cast<std::size_t>(got));
        bufferPos_ = 0;
        if (got == 0) {
            eof_ = true;
            return -1;
        }
    }
    const auto byte = static_cast<unsigned char>(buffer_[bufferPos_]);
    if (byte == endMark) {
        eof_ = true;   // nothing after it is ever read
        buffer_.clear();
        bufferPos_ = 0;
        return -1;
    }
    return byte;
}

int CardFile::nextByte() {
    const int byte = peekByte();
    if (byte < 0) return -1;
    ++bufferPos_;
    tracker_.consume(static_cast<unsigned char>(byte));
    return byte;
}

bool CardFile::atEnd() { return peekByte() < 0; }

std::string CardFile::readLine() {
    if (atEnd()) pastEnd("readLine");
    std::string line;
    for (;;) {
        const int byte = nextByte();
        if (byte < 0) break;
        if (tracker_.endedLine) {
            if (peekByte() == '\n') nextByte();
            break;
        }
        // A line feed left over from a line end the reader stopped inside.
        if (byte == 0 || tracker_.lineEndTail) continue;
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

// After a closing quote or a blank: blanks, then a comma or a line end is
// taken; anything else begins the next field.
void CardFile::finishField() {
    while (peekByte() == ' ') nextByte();
    const int byte = peekByte();
    if (byte == ',') {
        nextByte();
    } else if (byte == '\r') {
        nextByte();
        if (peekByte() == '\n') nextByte();
    }
}

std::string CardFile::readField(FieldKind kind) {
    int byte = peekByte();
    while (byte == ' ') {
        nextByte();
        byte = peekByte();
    }
    if (byte < 0) pastEnd("readCard");

    std::string field;
    if (kind == FieldKind::Text && byte == '"') {
        nextByte();
        for (;;) {
            byte = nextByte();
            if (byte < 0) return field;
            if (byte == '"') break;
            if (byte != 0) field.push_back(static_cast<char>(byte));
        }
        finishField();
        return field;
    }

    if (kind == FieldKind::Text) {
        for (;;) {
            byte = nextByte();
            if (byte < 0 || byte == ',') break;
            if (byte == '\r') {
                if (!tracker_.endedLine) continue;   // directly after a line feed of the field: dropped
                if (peekByte() == '\n') nextByte();
                break;
            }
            if (byte == '\n' || byte == 0) continue;
            field.push_back(static_cast<char>(byte));
        }
        const auto first = field.find_first_not_of(" \t");
        if (first == std::string::npos) return {};
        const auto last = field.find_last_not_of(' ');
        return field.substr(first, last - first + 1);
    }

    for (;;) {
        byte = peekByte();
        if (byte < 0) break;
        nextByte();
        if (byte == ',') break;
        if (byte == '\r') {
            if (peekByte() == '\n') nextByte();
            break;
        }
        if (byte == ' ') {
            finishField();
            break;
        }
        if (byte != 0) field.push_back(static_cast<char>(byte));
    }
    return field;
}

// Takes the card at the reading position when it is a whole line in the
// quick form, leaving the reader where the byte-by-byte reading would.
bool CardFile::takeQuickCard(QuickCardFields& fields) {
    if (mode_ != Mode::Reading || tracker_.state != LineTracker::State::LineStart || bufferPos_ >= buffer_.size()) {
        return false;
    }
    const std::string_view held = std::string_view(buffer_).substr(bufferPos_);
    std::size_t taken = 0;
#if defined(__SSE2__)
    taken = canonicalCardLine(held, fields);
#endif
    if (taken == 0) taken = quickCardLine(held, fields);
    if (taken == 0) return false;
    bufferPos_ += taken;
    const std::int64_t line = tracker_.line;
    tracker_.line = line + 1;
    tracker_.lineOfLast = line;
    tracker_.endedLine = false;
    tracker_.lineEndTail = true;
    tracker_.state = LineTracker::State::LineStart;
    cardFirstLine_ = cardLastLine_ = line;
    cardOwnsLine_ = true;
    return true;
}

RawCard CardFile::readRawCard() {
    // Nearly every card is one whole line in the program's own form.
    if (QuickCardFields quick; takeQuickCard(quick)) {
        return RawCard{std::string(quick.player), std::string(quick.maker),     std::string(quick.year),
                       std::string(quick.number), std::string(quick.condition), std::string(quick.value)};
    }

    const std::int64_t firstLine = tracker_.line;
    const bool beganAtLineStart = tracker_.atLineStart();
    RawCard raw;
    raw.player = readField(FieldKind::Text);
    raw.maker = readField(FieldKind::Text);
    raw.year = readField(FieldKind::Number);
    raw.number = readField(FieldKind::Number);
    raw.condition = readField(FieldKind::Text);
    raw.value = readField(FieldKind::Number);
    cardFirstLine_ = firstLine;
    cardLastLine_ = tracker_.lineOfLast;
    const bool endedWithLine = tracker_.atLineStart() || atEnd();
    cardOwnsLine_ = beganAtLineStart && endedWithLine && cardFirstLine_ == cardLastLine_;
    return raw;
}

CardRecord CardFile::readCard() {
    // The quick form converts the numbers straight from the line, as
    // cardFromRaw converts a raw card's: year, number, then the value.
    if (QuickCardFields quick; takeQuickCard(quick)) {
        const std::int16_t year = quickInt16(quick.year, buffer_.data());
        const std::int16_t number = quickInt16(quick.number, buffer_.data());
        const Money value = quickMoney(quick.value, buffer_.data());
        return CardRecord{std::string(quick.player), std::string(quick.maker), year, number,
                          std::string(quick.condition), value};
    }
    return cardFromRaw(readRawCard());
}

Money CardFile::readCardValue() {
    // The year and number are converted only for the failures they raise.
    if (QuickCardFields quick; takeQuickCard(quick)) {
        static_cast<void>(quickInt16(quick.year, buffer_.data()));
        static_cast<void>(quickInt16(quick.number, buffer_.data()));
        return quickMoney(quick.value, buffer_.data());
    }
    return cardFromRaw(readRawCard()).value;
}

// ---------------------------------------------------------------- writing

void CardFile::appendCard(const CardRecord& card) {
    if (mode_ != Mode::Appending) throw std::logic_error("appendCard on a file not open for appending");
    appendBytes(formatCardLine(card), "appendCard");
}

void CardFile::writeLine(std::string_view text) {
    if (mode_ == Mode::Appending) {
        appendBytes(text, "writeLine");
        return;
    }
    if (mode_ != Mode::Rewriting) throw std::logic_error("writeLine on a file not open for writing");
    pending_.append(text);
    pending_.append("\r\n");
    if (pending_.size() >= writeChunk) {
        try {
            flushPending("writeLine");
        } catch (...) {
            release();
            throw;
        }
    }
}

void CardFile::appendBytes(std::string_view text, const char* where) {
    std::string bytes = lineEndFirst_;
    bytes.append(text);
    bytes.append("\r\n");

    // What follows the first byte 26 goes with the first card. The card is
    // written over it and only then is the rest cut off, so that whichever
    // step fails, the bytes kept here put the file back exactly as it was.
    const bool cutting = cutPending_;
    std::string tail;
    if (cutting) tail = readFrom(appendAt_, where);
    const off_t end = appendAt_ + static_cast<off_t>(bytes.size());

    // Over a longer tail the card is followed by a byte 26 of its own, so that
    // until the cut is made (a kill, a lost power) the rest is still not data.
    const bool overTail = cutting && tail.size() > bytes.size();
    if (overTail) bytes.push_back(static_cast<char>(endMark));
    const ssize_t written = files_->write(fd_, bytes.data(), bytes.size());
    int error = 0;
    if (written < 0) error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size()) error = ENOSPC;
    else if (overTail && files_->ftruncate(fd_, end) != 0) error = errno;
    else if (files_->fsync(fd_) != 0) error = errno;
    if (error != 0) {
        // Nothing of this card may stay behind.
        if (written > 0 || !cutting) {
            files_->lseek(fd_, appendAt_, SEEK_SET);
            for (std::size_t done = 0; done < tail.size();) {
                const ssize_t n = files_->write(fd_, tail.data() + done, tail.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            files_->ftruncate(fd_, appendAt_ + static_cast<off_t>(tail.size()));
        }
        files_->lseek(fd_, appendAt_, SEEK_SET);
        files_->fsync(fd_);
        raiseSystemFailure(error, where);
    }
    cutPending_ = false;
    appendAt_ = end;
    lineEndFirst_.clear();
}

std::string CardFile::readFrom(off_t offset, const char* where) {
    std::string bytes;
    std::string chunk(readChunk, '\0');
    for (;;) {
        const ssize_t got = files_->pread(fd_, chunk.data(), chunk.size(), offset);
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) return bytes;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

void CardFile::flushPending(const char* where) {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t written = files_->write(fd_, pending_.data() + done, pending_.size() - done);
        if (written < 0) raiseSystemFailure(errno, where);
        if (written == 0) raiseSystemFailure(ENOSPC, where);
        done += static_cast<std::size_t>(written);
    }
    pending_.clear();
}

}  // namespace vantor
