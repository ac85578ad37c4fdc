#include "cardfile/fast_card_readers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cardfile/card_line_reader.h"
#include "cardfile/number_conversions.h"

namespace vantor {

namespace {

// The longest line the fast reading of a card below looks at; longer ones
// are read byte by byte.
constexpr std::size_t scannedLineLimit = 4096;

// A line at the start of the read buffer as the fast reading sees it: its
// length (up to its CR) and where its quotes stand. A card line in the
// program's own form has exactly six.
struct ScannedLine {
    std::size_t length = 0;
    std::size_t quotes[6] = {};
    int quoteCount = 0;
};

// Whether the line at the start of `held` ends with a CR within
// `scannedLineLimit` bytes with no code 0, line feed or byte 26 before it, and
// holds no more than six quotes; `line` then tells its length and its
// quotes. Looked at sixteen bytes at a time where the processor allows it.
bool scanLine(std::string_view held, ScannedLine& line) {
    const std::size_t limit = std::min(held.size(), scannedLineLimit);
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
bool splitProgramForm(std::string_view text, const ScannedLine& line, CardLineFields& fields) {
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

}  // namespace

#if defined(__SSE2__)
namespace {

// The bits below bit `n`, for n up to 64.
constexpr std::uint64_t bitsBelow(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }
// The bits from `from` up to, not including, `to`.
constexpr std::uint64_t bitsFrom(unsigned from, unsigned to) { return bitsBelow(to) & ~bitsBelow(from); }

// The bytes at a line's start that the readers of whole formatted lines look
// at, as masks: of its control bytes (0 to 31), of its quotes, and of the
// bytes each reader picks. Each reader makes its own in one loop of its own,
// which the compiler keeps tighter than one made through a shared template.
constexpr std::size_t formattedWindow = 64;
struct WindowMasks {
    std::uint64_t control = 0, quotes = 0, picked = 0;
};

// The length of the line at the start of `held` up to its CR LF, both in the
// window, when it holds exactly six quotes, the first at its start, the
// maker's one comma after the player's, and a comma after the maker's and
// after the condition's: `q` then where the quotes stand. 0 for any other line.
[[gnu::always_inline]] inline unsigned formattedLineQuotes(std::string_view held, const WindowMasks& masks,
                                                           unsigned (&q)[6]) {
    if (masks.control == 0) return 0;
    const char* const p = held.data();
    const auto length = static_cast<unsigned>(__builtin_ctzll(masks.control));
    if (p[length] != '\r' || length + 1 >= held.size() || p[length + 1] != '\n') return 0;
    std::uint64_t quotes = masks.quotes & bitsBelow(length);
    for (unsigned& at : q) {
        if (quotes == 0) return 0;
        at = static_cast<unsigned>(__builtin_ctzll(quotes));
        quotes &= quotes - 1;
    }
    if (quotes != 0) return 0;   // exactly six
    if (q[0] != 0 || q[2] != q[1] + 2 || p[q[1] + 1] != ',' || p[q[3] + 1] != ',' || p[q[5] + 1] != ',') return 0;
    return length;
}

}  // namespace

// A card line exactly as formatCardLine writes it: a quote first, the three
// texts quoted and followed by a comma, no blank outside the texts, no
// control byte before its CR LF, and the whole line within 64 bytes. Looked
// at as masks of its quotes, of its commas and blanks, and of its control
// bytes, with no loop over its bytes. Gives the fields splitProgramForm gives
// for the same line, or 0 for any other line.
std::size_t formattedCardLine(std::string_view held, CardLineFields& fields) {
    if (held.size() < formattedWindow) return 0;
    const char* const p = held.data();
    WindowMasks masks;
    const __m128i top = _mm_set1_epi8(31), quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','),
                  blank = _mm_set1_epi8(' ');
    for (unsigned block = 0; block < formattedWindow / 16; ++block) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const auto mask = [&](__m128i match) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(match))} << (16 * block);
        };
        masks.control |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));   // bytes 0 to 31
        masks.quotes |= mask(_mm_cmpeq_epi8(v, quote));
        masks.picked |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, blank)));
    }
    unsigned q[6];
    const unsigned length = formattedLineQuotes(held, masks, q);
    if (length == 0) return 0;
    const std::uint64_t separators = masks.picked;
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
#else
std::size_t formattedCardLine(std::string_view, CardLineFields&) { return 0; }
#endif

// The line at the start of `held` when it is a card in one of the program's forms and its
// CR LF is there too: its fields, and the bytes it takes with its line end
// (0 when it is not such a line).
// formattedCardLine is tried first and kept apart from this, so that the
// common case stays small enough to live in registers.
[[gnu::noinline]] std::size_t programFormCardLine(std::string_view held, CardLineFields& fields) {
    ScannedLine line;
    if (!scanLine(held, line) || line.length + 1 >= held.size() || held[line.length + 1] != '\n') return 0;
    return splitProgramForm(held, line, fields) ? line.length + 2 : 0;
}

// Year and card number when they are plain whole numbers in range: what
// toInt16(parseNumber(text)) gives for them.
std::optional<std::int16_t> signedWholeInt16(std::string_view text) {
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
std::optional<Money> boundedDecimalMoney(std::string_view text) {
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
namespace {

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

}  // namespace

// A year or card number of one to five digits, no sign, up to 32767.
std::optional<std::int16_t> unsignedDigitsInt16(std::string_view text, const char* from) {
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
std::optional<Money> shortDecimalMoney(std::string_view text, const char* from) {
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

namespace {

// The value of a line that formattedCardLine takes whole, read without its
// fields: what storedMoney gives for the value when it is of shortDecimalMoney's
// form and the year and number are one to four digits each, which no range
// check can fail. One look at three masks of the line, of its control bytes,
// its quotes and its digits: a number field is then its digits up to a comma,
// and the value its digits around at most one point.
// Inline in the loop below, where its constants stay in registers.
[[gnu::always_inline]] inline std::size_t valueOfFormattedLine(std::string_view held, Money& value) {
    if (held.size() < formattedWindow) return 0;
    const char* const p = held.data();
    WindowMasks masks;
    const __m128i top = _mm_set1_epi8(31), quote = _mm_set1_epi8('"'), zero = _mm_set1_epi8('0'),
                  nine = _mm_set1_epi8(9);
    for (unsigned block = 0; block < formattedWindow / 16; ++block) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const auto mask = [&](__m128i match) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(match))} << (16 * block);
        };
        const __m128i digit = _mm_sub_epi8(v, zero);
        masks.control |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));   // bytes 0 to 31
        masks.quotes |= mask(_mm_cmpeq_epi8(v, quote));
        masks.picked |= mask(_mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit));   // digits
    }
    unsigned q[6];
    const unsigned length = formattedLineQuotes(held, masks, q);
    if (length == 0) return 0;
    const std::uint64_t digits = masks.picked;
    // Year and number: from two bytes past the maker's closing quote to the
    // comma before the condition's, one to four digits, a comma, one to four.
    const unsigned numbers = q[3] + 2, numbersEnd = q[4] - 1;
    if (q[4] < q[3] + 6 || q[4] > q[3] + 12 || p[numbersEnd] != ',') return 0;
    const std::uint64_t betweenNumbers = ~digits & bitsFrom(numbers, numbersEnd);
    if (betweenNumbers == 0 || (betweenNumbers & (betweenNumbers - 1)) != 0) return 0;
    const auto yearEnd = static_cast<unsigned>(__builtin_ctzll(betweenNumbers));
    if (p[yearEnd] != ',' || yearEnd == numbers || yearEnd > numbers + 4 || yearEnd + 1 == numbersEnd ||
        numbersEnd - yearEnd > 5) {
        return 0;
    }
    // The value: up to eight bytes, digits and at most one point, which is
    // taken out by moving the digits before it up into its place.
    const unsigned valueStart = q[5] + 2;
    if (length <= valueStart || length - valueStart > 8) return 0;
    unsigned size = length - valueStart, decimals = 0;
    std::uint64_t word;
    std::memcpy(&word, p + length - 8, sizeof word);   // the line is longer than eight bytes
    if (const std::uint64_t odd = ~digits & bitsFrom(valueStart, length); odd != 0) {
        const auto point = static_cast<unsigned>(__builtin_ctzll(odd));
        if ((odd & (odd - 1)) != 0 || p[point] != '.') return 0;
        decimals = length - 1 - point;
        if (--size == 0 || decimals > 4) return 0;
        const unsigned inWord = 8 * (point + 8 - length);
        const std::uint64_t below = word & ((std::uint64_t{1} << inWord) - 1);
        word = (below << 8) | (word & (~std::uint64_t{0} << inWord << 8));
    }
    static constexpr std::int64_t scale[] = {10000, 1000, 100, 10, 1};
    value = Money::fromCount(std::int64_t{eightDigitValue(withLeadingZeros(word, size))} * scale[decimals]);
    return length + 2;
}

}  // namespace

std::size_t formattedCardValue(std::string_view held, Money& value) { return valueOfFormattedLine(held, value); }

FormattedValues formattedCardValues(std::string_view held, std::span<Money> values) {
    FormattedValues taken;
    for (; taken.count < values.size(); ++taken.count) {
        const std::size_t bytes = valueOfFormattedLine(held.substr(taken.bytes), values[taken.count]);
        if (bytes == 0) break;
        taken.bytes += bytes;
        taken.lastBytes = bytes;
    }
    return taken;
}
#else
std::optional<std::int16_t> unsignedDigitsInt16(std::string_view, const char*) { return std::nullopt; }
std::optional<Money> shortDecimalMoney(std::string_view, const char*) { return std::nullopt; }
std::size_t formattedCardValue(std::string_view, Money&) { return 0; }
FormattedValues formattedCardValues(std::string_view, std::span<Money>) { return {}; }
#endif

std::int16_t storedInt16(std::string_view text, const char* from) {
    if (const auto digits = unsignedDigitsInt16(text, from)) return *digits;
    if (const auto whole = signedWholeInt16(text)) return *whole;
    return toInt16(parseNumber(text));
}

Money storedMoney(std::string_view text, const char* from) {
    if (const auto digits = shortDecimalMoney(text, from)) return *digits;
    if (const auto bounded = boundedDecimalMoney(text)) return *bounded;
    if (const auto exact = parsePlainDecimal(text)) return *exact;
    return Money::fromDouble(parseNumber(text));
}

std::size_t fastCardLine(std::string_view held, CardLineFields& fields) {
    if (const std::size_t taken = formattedCardLine(held, fields)) return taken;
    return programFormCardLine(held, fields);
}

std::size_t takeFastCardLine(CardLineReader& reader, CardLineFields& fields) {
    const std::size_t taken = fastCardLine(reader.heldAtLineStart(), fields);
    if (taken != 0) reader.takeCardLine(taken);
    return taken;
}

std::optional<Money> readCardValueUnlessCut(CardLineReader& reader) {
    if (Money value; const std::size_t taken = formattedCardValue(reader.heldAtLineStart(), value)) {
        reader.takeCardLine(taken);
        return value;
    }
    if (CardLineFields quick; takeFastCardLine(reader, quick) != 0) {
        return checkedCardValue(quick.year, quick.number, quick.value, reader.bufferStart());
    }
    RawCard raw;
    if (!reader.readRawCard(raw, false)) return std::nullopt;
    return checkedCardValue(raw.year, raw.number, raw.value, nullptr);
}

}  // namespace vantor
