// Cards in from a spreadsheet: every row checked by the adding rules, all
// appended in one write, or none.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line_tools.h"
#include "app/csv_rows.h"
#include "cardfile/card_file.h"
#include "common/failure.h"
#include "common/shell_quoted.h"
#include "common/text.h"
#include "console/cp437.h"

namespace vantor {

namespace {

// The order here is the order of columnNames below, since a Column value indexes that array;
// columnCount comes last so that it counts the columns.
enum Column { Player, Maker, Year, Number, Condition, Value, columnCount };
constexpr std::string_view columnNames[columnCount] = {"player", "maker", "year", "number", "condition", "value"};
// Counted in code page 437 bytes, one to a character, so it is compared after the conversion from
// UTF-8.
constexpr std::size_t longestText = 50;

// Only A to Z change. Bytes of a longer UTF-8 character lie outside that range and pass as they
// are, whatever the locale.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The result is a view into the caller's text, good only as long as that text lives. A field of
// nothing but blanks comes back empty.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A field's text in a message: quoted as for a shell, and only when short.
std::string shownField(std::string_view text) {
    // The count is in bytes. The words stand where the quoted field would, so the callers'
    // messages still read as a sentence: "the text is not a whole number".
    if (text.size() > 24) return "the text";
    return shellQuoted(text, Quoting::Always);
}

std::string codePoint(char32_t c) {
    // Room for "U+", up to eight hex digits and the terminator. Four digits are the least shown:
    // character 7 becomes U+0007.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// A text field as the card's code page 437 bytes, or the reason it cannot be
// one: what the add screen refuses (more than 50 characters, a double quote)
// and what a card's line cannot carry (its line end, the end mark).
std::optional<std::string> cardText(std::string_view utf8, std::string& problem) {
    std::string bytes;
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Character character = firstUtf8Character(utf8.substr(at));
        // Length 0 is the sign of bytes that do not decode. The return matters for the loop too:
        // adding 0 to the position would go round forever.
        if (character.length == 0) {
            problem = "not UTF-8 text";
            return std::nullopt;
        }
        at += character.length;
        const char32_t c = character.code;
        // Both are below 0x20 as well, so this test comes before the control character test to
        // give its plainer reason.
        if (c == '\r' || c == '\n') {
            problem = "a line break cannot be stored";
            return std::nullopt;
        }
        // The screen shows no control character; its glyph stands for the byte.
        if (c < 0x20 || c == 0x7F) {
            problem = "the control character " + codePoint(c) + " cannot be stored";
            return std::nullopt;
        }
        // The byte is seldom the code point beyond ASCII: U+00E9 (e with acute) is byte 0x82. From
        // here on the tests look at the byte, as that is what the card will hold.
        const std::optional<std::uint8_t> b = cp437::fromUnicode(c);
        if (!b) {
            problem = "the character " + codePoint(c) + " is not in code page 437";
            return std::nullopt;
        }
        if (*b == '"') {
            problem = "a double quote cannot be stored";
            return std::nullopt;
        }
        // The line breaks were refused above as characters, but code page 437 also has glyphs for
        // its low bytes: the note U+266A is the glyph of byte 13, which is CR. Such a character
        // passes the tests on its code point, so the byte has to be tested as well.
        if (*b == '\r' || *b == '\n' || *b == endMark) {
            problem = "the character " + codePoint(c) + " cannot be stored (byte " + std::to_string(*b) +
                      (*b == endMark ? " ends the data)" : " ends the card's line)");
            return std::nullopt;
        }
        bytes += static_cast<char>(*b);
    }
    // One byte was added per character, so this counts characters and not UTF-8 bytes: 50 pass, 51
    // do not. It comes after the loop, so a text that is too long and also holds a bad character
    // is refused for the character.
    if (bytes.size() > longestText) {
        problem = std::to_string(bytes.size()) + " characters, at most " + std::to_string(longestText);
        return std::nullopt;
    }
    return bytes;
}

// Blanks around the number and one leading sign are allowed. On a refusal `problem` is always set,
// which cardOf relies on to notice it.
std::optional<std::int16_t> wholeNumber(std::string_view field, std::string& problem) {
    const std::string_view text = trimmedBlanks(field);
    if (text.empty()) {
        problem = "empty";
        return std::nullopt;
    }
    std::size_t at = text.front() == '-' || text.front() == '+' ? 1 : 0;
    // A sign alone leaves no text after it, and all_of is true of an empty range, so the length
    // test is what refuses "-".
    const bool digits = at < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        problem = shownField(field) + " is not a whole number";
        return std::nullopt;
    }
    long value = 0;
    for (; at < text.size(); ++at) {
        value = value * 10 + (text[at] - '0');
        // Stopping here keeps a long run of digits from overflowing: the value is at most 400009
        // when the loop ends. Anything above 40000 fails the range test below with either sign, so
        // the digits left unread do not matter.
        if (value > 40000) break;   // past the range either way
    }
    // The sign is applied to the finished value, so that "-32768" passes while "32768" is refused.
    if (text.front() == '-') value = -value;
    if (value < -32768 || value > 32767) {
        problem = shownField(field) + " is not from -32768 to 32767";
        return std::nullopt;
    }
    return static_cast<std::int16_t>(value);
}

std::optional<Money> cardValue(std::string_view field, std::string& problem) {
    const std::string_view text = trimmedBlanks(field);
    if (text.empty()) {
        problem = "empty";
        return std::nullopt;
    }
    // Only a tail made up of digits gets this message. "1.23456" has 7 - 1 - 1 = 5 decimals and is
    // refused here, as is "1.50000", since zeros count too; "1.2345x" goes on to the parser.
    const std::size_t point = text.find('.');
    if (point != std::string_view::npos && text.size() - point - 1 > 4 &&
        text.find_first_not_of("0123456789", point + 1) == std::string_view::npos) {
        problem = shownField(field) + " has more than 4 decimals";
        return std::nullopt;
    }
    std::optional<Money> value;
    // The parser refuses in two ways: an empty result is text that is no plain decimal, and a
    // Failure is taken as a number out of range. Each gets its own message.
    try {
        value = parsePlainDecimal(text);
    } catch (const Failure&) {
        problem = shownField(field) + " is out of range";
        return std::nullopt;
    }
    if (!value) {
        problem = shownField(field) + " is not a plain decimal number (no $, no separators)";
        return std::nullopt;
    }
    // Money counts ten-thousandths, so the limit is 99990000 of them: 9999 itself passes,
    // 9999.0001 does not.
    if (*value > Money::fromCount(9999 * 10000LL)) {
        problem = shownField(field) + " is above 9999";
        return std::nullopt;
    }
    return value;
}

// Which field each column is, from the header row; empty on a problem.
std::optional<std::vector<int>> columnsOf(const CsvRow& header, std::string& problem) {
    if (!header.problem.empty()) {
        problem = header.problem;
        return std::nullopt;
    }
    // Entry i is the Column of field i in every later row: a header that starts "Year,Player"
    // gives 2, 0 and so on.
    std::vector<int> columns;
    std::vector<bool> seen(columnCount, false);
    for (const std::string& name : header.fields) {
        const std::string lower = lowerCased(trimmedBlanks(name));
        const auto found = std::find(std::begin(columnNames), std::end(columnNames), lower);
        if (found == std::end(columnNames)) {
            problem = "unknown column " + shownField(name);
            return std::nullopt;
        }
        const auto column = static_cast<int>(found - std::begin(columnNames));
        if (seen[static_cast<std::size_t>(column)]) {
            problem = "the column " + shellQuoted(name, Quoting::Always) + " is named twice";
            return std::nullopt;
        }
        seen[static_cast<std::size_t>(column)] = true;
        columns.push_back(column);
    }
    // Unknown and repeated names have been refused above, so six entries mean that each column is
    // there exactly once.
    if (columns.size() != columnCount) {
        problem = "the header row must name the six columns " + std::string(csvHeader) + ", in any order";
        return std::nullopt;
    }
    return columns;
}

// The card a row holds, or every reason it cannot be one.
std::optional<CardRecord> cardOf(const CsvRow& row, const std::vector<int>& columns, std::string& problems) {
    if (!row.problem.empty()) {
        problems = row.problem;
        return std::nullopt;
    }
    // After this test the loop below can use one index for both lists. An empty cell still counts
    // as a field, so a short row is one with commas missing.
    if (row.fields.size() != columns.size()) {
        problems = std::to_string(row.fields.size()) + (row.fields.size() == 1 ? " field" : " fields") +
                   ", not the header's 6";
        return std::nullopt;
    }
    CardRecord card;
    // Reasons are joined as "year: empty; value: empty". The caller must pass `problems` in empty,
    // since any text in it at the end refuses the row.
    const auto refuse = [&](int column, const std::string& why) {
        if (!problems.empty()) problems += "; ";
        problems += std::string(columnNames[column]) + ": " + why;
    };
    // A bad field does not end the loop, so the user sees everything wrong with the row at once.
    // `why` starts empty for each field, and text in it is the only sign of a refusal.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = columns[i];
        const std::string& field = row.fields[i];
        std::string why;
        switch (column) {
        case Player:
        case Maker:
        case Condition: {
            std::optional<std::string> text = cardText(field, why);
            // Blanks are trimmed for this test only; the card keeps the text as it was given.
            // Maker and condition may be empty.
            if (text && column == Player && trimmedBlanks(*text).empty()) {
                why = "empty (every card has a player)";
                break;
            }
            if (!text) break;
            (column == Player ? card.player : column == Maker ? card.maker : card.condition) = std::move(*text);
            break;
        }
        case Year:
        case Number: {
            const std::optional<std::int16_t> number = wholeNumber(field, why);
            if (number) (column == Year ? card.year : card.number) = *number;
            break;
        }
        case Value: {
            const std::optional<Money> value = cardValue(field, why);
            if (value) card.value = *value;
            break;
        }
        default: break;
        }
        if (!why.empty()) refuse(column, why);
    }
    if (!problems.empty()) return std::nullopt;
    return card;
}

// The lines the file holds now (a missing file none), as adding counts them.
std::int64_t linesIn(const ToolFile& file, FileSystem& files) {
    try {
        CardFile::Reader counted = CardFile::openForReading(file.name, files);
        const std::int64_t lines = counted.countLines();
        counted.closeFile();
        return lines;
    } catch (const Failure& failure) {
        // Importing into a file that does not exist yet is allowed, so it counts as empty. Other
        // failures go on to the handler in importCards.
        if (failure.kind() == FailureKind::FileNotFound) return 0;
        throw;
    }
}

void reportLimit(std::FILE* err, const ToolFile& file, std::int64_t lines, std::int64_t rows) {
    std::fprintf(err, "vantor: %s holds %lld cards; %lld more would pass its limit of %d cards; nothing was added\n",
                 file.quoted().c_str(), static_cast<long long>(lines), static_cast<long long>(rows), maxCards);
}

}  // namespace

// The whole CSV is read and checked before the data file is touched, so a bad row or a broken
// input leaves nothing to undo. The steps are the header, the rows, a first count against the
// limit, then the append under the lock.
int importCards(const ToolFile& file, std::FILE* in, std::FILE* out, std::FILE* err, LockWait& wait,
                FileSystem& files) {
    CsvReader reader(in);
    const auto unreadable = [&] {
        std::fprintf(err, "vantor: cannot read the standard input: %s; nothing was added\n",
                     std::strerror(reader.readError()));
        return 1;
    };
    CsvRow row;
    const bool headed = reader.next(row);
    // Tested before `headed`, because a failed read also yields no row and would be reported as a
    // missing header.
    if (reader.readError() != 0) return unreadable();
    if (!headed) {
        std::fprintf(err, "vantor: the CSV holds no header row (%s); nothing was added\n",
                     std::string(csvHeader).c_str());
        return 1;
    }
    std::string problem;
    const std::optional<std::vector<int>> columns = columnsOf(row, problem);
    if (!columns) {
        std::fprintf(err, "vantor: line 1: %s; nothing was added\n", problem.c_str());
        return 1;
    }

    // Past the limit every card fails, so none past it is kept.
    std::vector<CardRecord> cards;
    std::int64_t rows = 0, refused = 0;
    while (reader.next(row)) {
        std::string problems;
        const std::optional<CardRecord> card = cardOf(row, *columns, problems);
        if (!card) {
            // The reading goes on after a refused row, so one run reports every bad row with its
            // line.
            ++refused;
            std::fprintf(err, "vantor: line %lld: %s\n", static_cast<long long>(row.line), problems.c_str());
            continue;
        }
        ++rows;
        // At most maxCards + 1 cards are kept, while `rows` counts them all for the message. Once
        // a card has been dropped, `rows` alone is above maxCards, so the limit test below returns
        // before the shortened list could be appended.
        if (cards.size() <= static_cast<std::size_t>(maxCards)) cards.push_back(*card);
    }
    // The loop ends the same way on a read error as at the end of the input. Without this test the
    // rows before the error would be added as if they were the whole file.
    if (reader.readError() != 0) return unreadable();
    if (refused > 0) {
        std::fprintf(err, "vantor: %lld %s refused; nothing was added to %s\n", static_cast<long long>(refused),
                     refused == 1 ? "row" : "rows", file.quoted().c_str());
        return 1;
    }

    try {
        const std::int64_t lines = linesIn(file, files);
        // This first count spares a wait for the lock when the cards cannot fit anyway. It does
        // not settle the matter, as the file may grow before the lock is held.
        if (lines + rows > maxCards) {
            reportLimit(err, file, lines, rows);
            return 1;
        }
        CardFile::Appender appended = CardFile::openForAppend(file.name, files, wait);
        // Counted again under the lock: another program may have added cards.
        std::int64_t linesNow = 0;
        // A false result means the limit was passed on the second count. `linesNow` then holds
        // that count for the message, as `lines` may be out of date.
        if (!appended.appendCards(cards, maxCards, &linesNow)) {
            appended.closeFile();
            reportLimit(err, file, linesNow, rows);
            return 1;
        }
        appended.closeFile();
    } catch (const Failure& failure) {
        reportFileFailure(err, file, failure, "; nothing was added");
        return 1;
    }
    // A CSV with a header and no rows gets this far too, and reports 0 cards.
    std::fprintf(out, "%lld cards added to %s\n", static_cast<long long>(rows), file.quoted().c_str());
    return 0;
}

}  // namespace vantor
