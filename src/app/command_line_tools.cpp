#include "app/command_line_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/parallel_totals.h"
#include "common/failure.h"
#include "common/shell_quoted.h"
#include "console/cp437.h"
#include "operations/totals_screen.h"
#include "report/print_listing.h"
#include "ui/printer.h"

namespace vantor {

namespace {

void put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string quotedName(const ToolFile& file) { return shellQuoted(file.shown); }

// What stopped the reading at a card, in the words a collector reads.
std::string cardProblem(const Failure& failure) {
    switch (failure.kind()) {
    case FailureKind::InputPastEndOfFile: return "cut short";
    case FailureKind::Overflow: return "out of range";
    default: return std::string(failure.message());
    }
}

// A failure before any card was read: the file could not be opened as asked.
void reportFileFailure(std::FILE* err, const ToolFile& file, const Failure& failure) {
    std::fprintf(err, "vantor: %s: %s\n", quotedName(file).c_str(), std::string(failure.message()).c_str());
    // Already quoted where it names a path.
    if (!failure.detail().empty()) std::fprintf(err, "vantor: %s\n", failure.detail().c_str());
}

void reportCardFailure(std::FILE* err, const ToolFile& file, std::int64_t card, const std::string& problem) {
    std::fprintf(err, "vantor: %s: card %lld: %s\n", quotedName(file).c_str(), static_cast<long long>(card),
                 problem.c_str());
}

// The characters the screen shows for a card's bytes (a byte below 32 as its
// glyph), in UTF-8.
std::string shownText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) cp437::appendUtf8(text, cp437::toUnicode(static_cast<std::uint8_t>(c)));
    return text;
}

std::string csvField(std::string text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

void writeCsvCard(std::FILE* out, const CardRecord& card) {
    std::string line = csvField(shownText(card.player));
    line += ',';
    line += csvField(shownText(card.maker));
    line += ',';
    line += std::to_string(card.year);
    line += ',';
    line += std::to_string(card.number);
    line += ',';
    line += csvField(shownText(card.condition));
    line += ',';
    line += plainDecimal(card.value);
    line += "\r\n";
    put(out, line);
}

void writeJsonCard(std::FILE* out, const CardRecord& card, bool first) {
    std::string line = first ? "" : ",\n";
    line += "{\"player\":" + jsonString(shownText(card.player));
    line += ",\"maker\":" + jsonString(shownText(card.maker));
    line += ",\"year\":" + std::to_string(card.year);
    line += ",\"number\":" + std::to_string(card.number);
    line += ",\"condition\":" + jsonString(shownText(card.condition));
    line += ",\"value\":" + plainDecimal(card.value) + "}";
    put(out, line);
}

// The printer of choice 2 on a stream: each line followed by CR LF, as the
// printer takes it; always ready.
class StreamPrinter final : public Printer {
public:
    explicit StreamPrinter(std::FILE* out) : out_(out) {}
    std::uint8_t readStatus() override { return printerReady; }
    void sendLine(std::string_view text) override {
        put(out_, text);
        put(out_, "\r\n");
    }
    void finishJob() override {}

private:
    std::FILE* out_;
};

// ---------------------------------------------------------------- reading CSV

// RFC 4180 rows from a stream: fields split by commas, a field in double
// quotes may hold commas, line ends and doubled quotes; a row ends with CR LF
// or LF. A UTF-8 byte order mark at the start is skipped; empty lines are.
struct CsvRow {
    std::int64_t line = 0;   // where it began, 1 for the first line
    std::vector<std::string> fields;
    std::string problem;     // the row could not be read as CSV
};

class CsvReader {
public:
    explicit CsvReader(std::FILE* in) : in_(in) {
        if (peek() == 0xEF && fill(3) && buffer_.compare(position_, 3, "\xEF\xBB\xBF") == 0) position_ += 3;
    }

    // The error that ended the input early, or 0: what was read is then no
    // whole file.
    int readError() const { return readError_; }

    bool next(CsvRow& row) {
        for (;;) {   // empty lines hold no row
            if (peek() == '\n') {
                get();
                ++line_;
            } else if (peek() == '\r' && fill(2) && buffer_[position_ + 1] == '\n') {
                position_ += 2;
                ++line_;
            } else {
                break;
            }
        }
        if (peek() < 0) return false;
        row = CsvRow{line_, {std::string()}, {}};
        for (;;) {
            std::string& field = row.fields.back();
            if (field.empty() && peek() == '"') {
                get();
                if (!readQuoted(field)) {
                    row.problem = "a field's opening double quote is never closed";
                    return true;
                }
                const int after = peek();
                if (after != ',' && after != '\n' && after != '\r' && after >= 0) {
                    row.problem = "text follows a field's closing double quote";
                    skipRestOfLine();
                    return true;
                }
                if (after == '\r' && !(fill(2) && buffer_[position_ + 1] == '\n')) {
                    row.problem = "text follows a field's closing double quote";
                    skipRestOfLine();
                    return true;
                }
            }
            const int c = get();
            if (c < 0) return true;
            if (c == ',') {
                row.fields.emplace_back();
            } else if (c == '\n') {
                ++line_;
                return true;
            } else if (c == '\r' && peek() == '\n') {
                get();
                ++line_;
                return true;
            } else {
                field += static_cast<char>(c);
            }
        }
    }

private:
    // After the opening quote, up to and past the closing one; false when the
    // input ends first.
    bool readQuoted(std::string& field) {
        for (;;) {
            const int c = get();
            if (c < 0) return false;
            if (c == '"') {
                if (peek() != '"') return true;
                get();
            }
            if (c == '\n') ++line_;
            field += static_cast<char>(c);
        }
    }

    void skipRestOfLine() {
        for (int c = get(); c >= 0; c = get()) {
            if (c == '\n') {
                ++line_;
                return;
            }
        }
    }

    // At least `count` bytes unread, unless the input ends first.
    bool fill(std::size_t count) {
        while (buffer_.size() - position_ < count && !ended_) {
            buffer_.erase(0, position_);
            position_ = 0;
            char chunk[64 * 1024];
            errno = 0;
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, in_);
            if (got == 0) {
                ended_ = true;
                if (std::ferror(in_)) readError_ = errno != 0 ? errno : EIO;
            }
            buffer_.append(chunk, got);
        }
        return buffer_.size() - position_ >= count;
    }
    int peek() { return fill(1) ? static_cast<unsigned char>(buffer_[position_]) : -1; }
    int get() {
        const int c = peek();
        if (c >= 0) ++position_;
        return c;
    }

    std::FILE* in_;
    int readError_ = 0;
    std::string buffer_;
    std::size_t position_ = 0;
    bool ended_ = false;
    std::int64_t line_ = 1;
};

// ---------------------------------------------------------------- the adding rules

enum Column { Player, Maker, Year, Number, Condition, Value, columnCount };
constexpr std::string_view columnNames[columnCount] = {"player", "maker", "year", "number", "condition", "value"};
constexpr std::string_view csvHeader = "Player,Maker,Year,Number,Condition,Value";
constexpr std::size_t longestText = 50;

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A field's text in a message: quoted as for a shell, and only when short.
std::string shownField(std::string_view text) {
    if (text.size() > 24) return "the text";
    return shellQuoted(text, Quoting::Always);
}

std::string codePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The next character of UTF-8 text, or nothing where the bytes are no UTF-8.
std::optional<char32_t> nextUtf8(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t c = 0, least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at += length;
    return c;
}

// A text field as the card's code page 437 bytes, or the reason it cannot be
// one: what the add screen refuses (more than 50 characters, a double quote)
// and what a card's line cannot carry (its line end, the end mark).
std::optional<std::string> cardText(std::string_view utf8, std::string& problem) {
    std::string bytes;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<char32_t> c = nextUtf8(utf8, at);
        if (!c) {
            problem = "not UTF-8 text";
            return std::nullopt;
        }
        if (*c == '\r' || *c == '\n') {
            problem = "a line break cannot be stored";
            return std::nullopt;
        }
        // The screen shows no control character; its glyph stands for the byte.
        if (*c < 0x20 || *c == 0x7F) {
            problem = "the control character " + codePoint(*c) + " cannot be stored";
            return std::nullopt;
        }
        const std::optional<std::uint8_t> b = cp437::fromUnicode(*c);
        if (!b) {
            problem = "the character " + codePoint(*c) + " is not in code page 437";
            return std::nullopt;
        }
        if (*b == '"') {
            problem = "a double quote cannot be stored";
            return std::nullopt;
        }
        if (*b == '\r' || *b == '\n' || *b == endMark) {
            problem = "the character " + codePoint(*c) + " cannot be stored (byte " + std::to_string(*b) +
                      (*b == endMark ? " ends the data)" : " ends the card's line)");
            return std::nullopt;
        }
        bytes += static_cast<char>(*b);
    }
    if (bytes.size() > longestText) {
        problem = std::to_string(bytes.size()) + " characters, at most " + std::to_string(longestText);
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::int16_t> wholeNumber(std::string_view field, std::string& problem) {
    const std::string_view text = trimmedBlanks(field);
    if (text.empty()) {
        problem = "empty";
        return std::nullopt;
    }
    std::size_t at = text.front() == '-' || text.front() == '+' ? 1 : 0;
    const bool digits = at < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        problem = shownField(field) + " is not a whole number";
        return std::nullopt;
    }
    long value = 0;
    for (; at < text.size(); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > 40000) break;   // past the range either way
    }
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
    const std::size_t point = text.find('.');
    if (point != std::string_view::npos && text.size() - point - 1 > 4 &&
        text.find_first_not_of("0123456789", point + 1) == std::string_view::npos) {
        problem = shownField(field) + " has more than 4 decimals";
        return std::nullopt;
    }
    std::optional<Money> value;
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
    if (row.fields.size() != columns.size()) {
        problems = std::to_string(row.fields.size()) + (row.fields.size() == 1 ? " field" : " fields") +
                   ", not the header's 6";
        return std::nullopt;
    }
    CardRecord card;
    const auto refuse = [&](int column, const std::string& why) {
        if (!problems.empty()) problems += "; ";
        problems += std::string(columnNames[column]) + ": " + why;
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = columns[i];
        const std::string& field = row.fields[i];
        std::string why;
        switch (column) {
        case Player:
        case Maker:
        case Condition: {
            std::optional<std::string> text = cardText(field, why);
            if (text && column == Player && trimmedBlanks(*text).empty()) {
                why = "empty (every card has a player)";
                text.reset();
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
        CardFile counted = CardFile::openForReading(file.name, files);
        const std::int64_t lines = counted.countLines();
        counted.closeFile();
        return lines;
    } catch (const Failure& failure) {
        if (failure.kind() == FailureKind::FileNotFound) return 0;
        throw;
    }
}

void reportLimit(std::FILE* err, const ToolFile& file, std::int64_t lines, std::int64_t rows) {
    std::fprintf(err, "vantor: %s holds %lld cards; %lld more would pass its limit of %d cards; nothing was added\n",
                 quotedName(file).c_str(), static_cast<long long>(lines), static_cast<long long>(rows), maxCards);
}

}  // namespace

std::string plainDecimal(Money value) {
    const std::string text = formatMoney(value);
    if (text.starts_with('.')) return "0" + text;
    if (text.starts_with("-.")) return "-0" + text.substr(1);
    return text;
}

bool CommandLineLockWait::waitAgain(int refusals) {
    const auto now = std::chrono::steady_clock::now();
    if (refusals == 1) since_ = now;
    if (!told_ && now - since_ >= std::chrono::milliseconds(500)) {
        told_ = true;
        std::fprintf(err_, "vantor: waiting for another program to finish with %s\n", shellQuoted(shown_).c_str());
        std::fflush(err_);
    }
    return patientLockWait().waitAgain(refusals);
}

namespace {

// Opens FILE for reading; a file that cannot be is said on `err`.
bool openOrReport(CardFile& cards, const ToolFile& file, std::FILE* err, FileSystem& files) {
    try {
        cards = CardFile::openForReading(file.name, files);
        return true;
    } catch (const Failure& failure) {
        reportFileFailure(err, file, failure);
        return false;
    }
}

}  // namespace

int exportCards(const ToolFile& file, ExportFormat format, std::FILE* out, std::FILE* err, FileSystem& files) {
    CardFile cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    put(out, format == ExportFormat::Csv ? std::string(csvHeader) + "\r\n" : std::string("[\n"));
    std::int64_t card = 0, written = 0;
    int status = 0;
    try {
        // As the statistics screen reads: to the end of the data, or to the
        // first card that is no card.
        while (!cards.atEnd()) {
            ++card;
            const CardRecord record = cards.readCard();
            if (format == ExportFormat::Csv) writeCsvCard(out, record);
            else writeJsonCard(out, record, written == 0);
            ++written;
        }
    } catch (const Failure& failure) {
        reportCardFailure(err, file, card, cardProblem(failure));
        status = 1;
    }
    // The cards before a stop still make a whole document.
    if (format == ExportFormat::Json) put(out, written > 0 ? "\n]\n" : "]\n");
    cards.closeFile();
    return status;
}

int printTotals(const ToolFile& file, std::FILE* out, std::FILE* err, FileSystem& files) {
    CardFile cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    CardTotals totals;
    try {
        totals = totalCardValues(cards, maxTotalValue);
    } catch (const Failure& failure) {
        reportFileFailure(err, file, failure);
        return 1;
    }
    cards.closeFile();
    // The figures of the cards before a stop, as the screen draws them.
    std::fprintf(out, "%lld\t%s\n", static_cast<long long>(totals.cards), plainDecimal(totals.value).c_str());
    const std::int64_t stoppedAt = totals.cards + 1;
    if (totals.stop == CardTotals::Stop::Maximum) {
        reportCardFailure(err, file, stoppedAt, "Maximum Exceeded (the total reaches 2000000000)");
        return 1;
    }
    if (totals.stop == CardTotals::Stop::Failure) {
        try {
            std::rethrow_exception(totals.failure);
        } catch (const Failure& failure) {
            const bool corrupted =
                failure.kind() == FailureKind::InputPastEndOfFile || failure.kind() == FailureKind::Overflow;
            reportCardFailure(err, file, stoppedAt, cardProblem(failure) + (corrupted ? " (File corrupted)" : ""));
        }
        return 1;
    }
    return 0;
}

int printListing(const ToolFile& file, std::string_view date, std::FILE* out, std::FILE* err, FileSystem& files) {
    CardFile cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    StreamPrinter printer(out);
    std::int64_t listed = 0;
    try {
        listCards(printer, cards, date, file.name, listed);
    } catch (const Failure& failure) {
        // As on paper: the lines before the card stay, no totals follow.
        reportCardFailure(err, file, listed + 1, cardProblem(failure));
        return 1;
    }
    cards.closeFile();
    return 0;
}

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
            ++refused;
            std::fprintf(err, "vantor: line %lld: %s\n", static_cast<long long>(row.line), problems.c_str());
            continue;
        }
        ++rows;
        if (cards.size() <= static_cast<std::size_t>(maxCards)) cards.push_back(*card);
    }
    if (reader.readError() != 0) return unreadable();
    if (refused > 0) {
        std::fprintf(err, "vantor: %lld %s refused; nothing was added to %s\n", static_cast<long long>(refused),
                     refused == 1 ? "row" : "rows", quotedName(file).c_str());
        return 1;
    }

    try {
        const std::int64_t lines = linesIn(file, files);
        if (lines + rows > maxCards) {
            reportLimit(err, file, lines, rows);
            return 1;
        }
        CardFile appended = CardFile::openForAppend(file.name, files, wait);
        // Counted again under the lock: another program may have added cards.
        if (!appended.appendCards(cards, maxCards)) {
            appended.closeFile();
            reportLimit(err, file, linesIn(file, files), rows);
            return 1;
        }
        appended.closeFile();
    } catch (const Failure& failure) {
        std::fprintf(err, "vantor: %s: %s; nothing was added\n", quotedName(file).c_str(),
                     std::string(failure.message()).c_str());
        if (!failure.detail().empty()) std::fprintf(err, "vantor: %s\n", failure.detail().c_str());
        return 1;
    }
    std::fprintf(out, "%lld cards added to %s\n", static_cast<long long>(rows), quotedName(file).c_str());
    return 0;
}

}  // namespace vantor
