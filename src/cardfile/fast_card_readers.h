// Fast readers for the lines nearly every data file is made of: the card
// lines this program writes itself. Each one either gives exactly what the
// byte-by-byte reader (card_line_reader.h) gives for the same bytes, or
// declines (0 or empty), and the caller then hands the line to that reader.
// They never decline wrongly in a way that matters: declining only costs
// time. The differential test beside them holds every one to the byte-by-byte
// reader, on whole buffers and one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cardfile/money.h"

namespace vantor {

class CardLineReader;

// The six fields of a card line as they stand in the line, quotes taken off.
struct CardLineFields {
    std::string_view player, maker, year, number, condition, value;
};

// Card lines. `held` begins where a line begins. Each gives the bytes the
// card takes with its CR LF, which must be in `held` too, and its fields; 0
// and no fields for any other line.
//
// formattedCardLine: a line exactly as formatCardLine writes it (no blank
// outside the texts, no control byte before its CR LF), the whole line within
// the first 64 bytes of `held` and `held` at least 64 bytes long. Always 0
// where the processor lacks SSE2.
std::size_t formattedCardLine(std::string_view held, CardLineFields& fields);
// programFormCardLine: any line in the forms this program writes, the edited
// line's blanks included: three quoted texts, three numbers that hold no
// quote, blanks before a field or after a closing quote, ending with CR LF
// within 4096 bytes, and no code 0, line feed or byte 26 before the CR.
std::size_t programFormCardLine(std::string_view held, CardLineFields& fields);
// formattedCardValue: the value alone of a line formattedCardLine takes, as
// storedMoney converts it, where the year and number are one to four digits
// each and the value is of the form shortDecimalMoney takes; the bytes the
// line takes, or 0 for any other line. Always 0 where the processor lacks SSE2.
std::size_t formattedCardValue(std::string_view held, Money& value);
// formattedCardValue line after line, into `values` up to its size: how
// many lines it took, the bytes they take and the bytes of the last.
struct FormattedValues {
    std::size_t count = 0, bytes = 0, lastBytes = 0;
};
FormattedValues formattedCardValues(std::string_view held, std::span<Money> values);
// formattedCardLine, else programFormCardLine.
std::size_t fastCardLine(std::string_view held, CardLineFields& fields);
// The card at `reader`'s position when fastCardLine takes its line: the
// line's length, its fields, and the reader moved past it as readRawCard
// would move it. 0 where the line is left to the byte-by-byte reading.
std::size_t takeFastCardLine(CardLineReader& reader, CardLineFields& fields);

// Number fields. Each gives what toInt16(parseNumber(text)) or, for values,
// cardFromRaw's conversion gives, or nothing when the text is not of the
// form it accepts. `from` is the first byte before `text` that may be read:
// the digit readers read the eight bytes that end where the text ends.
//
// unsignedDigitsInt16: one to five digits, no sign, up to 32767 (SSE2 only).
std::optional<std::int16_t> unsignedDigitsInt16(std::string_view text, const char* from);
// signedWholeInt16: an optional sign and one to five digits, within -32768..32767.
std::optional<std::int16_t> signedWholeInt16(std::string_view text);
// shortDecimalMoney: up to eight bytes of digits with at most one point, at
// least one digit, at most four decimals, no sign (SSE2 only).
std::optional<Money> shortDecimalMoney(std::string_view text, const char* from);
// boundedDecimalMoney: an optional sign, up to twelve whole digits and four
// decimals, so that no overflow is possible.
std::optional<Money> boundedDecimalMoney(std::string_view text);

// The conversions of cardFromRaw for one field, through the readers above
// where they accept the text and the general conversions otherwise; raise
// "Overflow" as those do.
std::int16_t storedInt16(std::string_view text, const char* from);
Money storedMoney(std::string_view text, const char* from);

// One to four digits: a year or card number that is in range whatever it
// holds, so it need not be converted to know it raises nothing.
// Inline: the passes ask it for two fields of every card.
inline bool fewDigits(std::string_view text) {
    if (text.empty() || text.size() > 4) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}
// A card's value from its number fields as cardFromRaw converts them, the
// year and number converted only for the failures they raise. `from` as for
// the digit readers, or null for fields that each begin a text of their own.
inline Money checkedCardValue(std::string_view year, std::string_view number, std::string_view value,
                              const char* from) {
    if (!fewDigits(year)) static_cast<void>(storedInt16(year, from != nullptr ? from : year.data()));
    if (!fewDigits(number)) static_cast<void>(storedInt16(number, from != nullptr ? from : number.data()));
    return storedMoney(value, from != nullptr ? from : value.data());
}

// The value of the next card of `reader` alone, the texts never built: the
// card taken as readRawCard takes it, the same line positions and the same
// failures (a year or number out of range raises as in readCard though
// neither is kept), and nothing where the data ends before the card's sixth
// field. Through the fast readers where they take the line.
std::optional<Money> readCardValueUnlessCut(CardLineReader& reader);

}  // namespace vantor
