/*
 * Writes a data file's cards, totals or printed listing to a stream, and keeps the messages and
 * the lock wait that the command line shares. Each tool opens its file through openOrReport, so a
 * file that cannot be opened gives status 1 with nothing yet on `out`. After that the tools read
 * forward and, when a card stops them, name its number on `err` while the output so far stays. A
 * card's text is first turned from code page 437 into UTF-8 and only then quoted for CSV or JSON.
 */
#include "app/command_line_tools.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/csv_rows.h"
#include "cardfile/card_file.h"
#include "common/failure.h"
#include "common/shell_quoted.h"
#include "console/cp437.h"
#include "operations/totals_screen.h"
#include "report/print_listing.h"
#include "ui/printer.h"


namespace vantor {

namespace {

// Written by length, so a view without a terminator is fine. The result of the write is left for
// the caller to learn from the stream.
void put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// What stopped the reading at a card, in the words a collector reads.
std::string cardProblem(const Failure& failure) {
    switch (failure.kind()) {
    case FailureKind::InputPastEndOfFile: return "cut short";
    case FailureKind::Overflow: return "out of range";
    default: return std::string(failure.message());
    }
}

// A failure before any card was read: the file could not be opened as asked.
void reportCardFailure(std::FILE* err, const ToolFile& file, std::int64_t card, const std::string& problem) {
    std::fprintf(err, "vantor: %s: card %lld: %s\n", file.quoted().c_str(), static_cast<long long>(card),
                 problem.c_str());
}

// The characters the screen shows for a card's bytes (a byte below 32 as its
// glyph), in UTF-8.
std::string shownText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    // The cast matters where char is signed: byte 0x82 would otherwise be a negative number and
    // not 130.
    for (char c : bytes) cp437::appendUtf8(text, cp437::toUnicode(static_cast<std::uint8_t>(c)));
    return text;
}

std::string csvField(std::string text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside is doubled, so a"b is written as "a""b", which CsvReader turns back into
        // a"b.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Compared as unsigned: with a signed char every byte of a longer UTF-8 character would be
        // below 0x20 and be escaped by mistake.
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

// The fields must stay in the order of csvHeader, which exportCards writes above them. The numbers
// need no quoting, as they hold no comma.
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
    // The comma goes before every card but the first. No card has to know whether another follows,
    // so the array stays valid when the reading stops early.
    std::string line = first ? "" : ",\n";
    line += "{\"player\":" + jsonString(shownText(card.player));
    line += ",\"maker\":" + jsonString(shownText(card.maker));
    line += ",\"year\":" + std::to_string(card.year);
    line += ",\"number\":" + std::to_string(card.number);
    line += ",\"condition\":" + jsonString(shownText(card.condition));
    // The value is a bare JSON number, which may not begin with a point; plainDecimal sees to the
    // digit before it.
    line += ",\"value\":" + plainDecimal(card.value) + "}";
    put(out, line);
}

// The printer of choice 2 on a stream: each line followed by CR LF, as the
// printer takes it; always ready.
class StreamPrinter final : public Printer {
public:
    // The stream stays the caller's and is not closed here.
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

// Opens FILE for reading; a file that cannot be is said on `err`.
bool openOrReport(CardFile::Reader& cards, const ToolFile& file, std::FILE* err, FileSystem& files) {
    try {
        cards = CardFile::openForReading(file.name, files);
        return true;
    } catch (const Failure& failure) {
        reportFileFailure(err, file, failure);
        return false;
    }
}

}  // namespace

void reportFileFailure(std::FILE* err, const ToolFile& file, const Failure& failure, std::string_view after) {
    // `after` is a view that may have no terminator, so its length is passed with it, as the int
    // that the format asks for.
    std::fprintf(err, "vantor: %s: %s%.*s\n", file.quoted().c_str(), std::string(failure.message()).c_str(),
                 static_cast<int>(after.size()), after.data());
    // Already quoted where it names a path.
    if (!failure.detail().empty()) std::fprintf(err, "vantor: %s\n", failure.detail().c_str());
}

std::string ToolFile::quoted() const { return shellQuoted(shown); }

std::string plainDecimal(Money value) {
    const std::string text = formatMoney(value);
    if (text.starts_with('.')) return "0" + text;
    // formatMoney may leave out the zero before the point: "-.5" loses its sign to substr and
    // becomes "-0" + ".5".
    if (text.starts_with("-.")) return "-0" + text.substr(1);
    return text;
}

bool CommandLineLockWait::waitAgain(int refusals) {
    const auto now = std::chrono::steady_clock::now();
    // The first refusal starts the clock, so a later wait on the same object is timed afresh.
    // `told_` is not reset, so the message comes once per object.
    if (refusals == 1) since_ = now;
    if (!told_ && now - since_ >= std::chrono::milliseconds(500)) {
        told_ = true;
        std::fprintf(err_, "vantor: waiting for another program to finish with %s\n", shellQuoted(shown_).c_str());
        // Flushed so that the words appear during the wait and not after it.
        std::fflush(err_);
    }
    return patientLockWait().waitAgain(refusals);
}

int exportCards(const ToolFile& file, ExportFormat format, std::FILE* out, std::FILE* err, FileSystem& files) {
    CardFile::Reader cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    // Written before any card is read, so a file with no cards still gives a header row, or an
    // empty array.
    put(out, format == ExportFormat::Csv ? std::string(csvHeader) + "\r\n" : std::string("[\n"));
    std::int64_t card = 0, written = 0;
    int status = 0;
    try {
        // As the statistics screen reads: to the end of the data, or to the
        // first card that is no card.
        while (!cards.atEnd()) {
            // Counted before the read, so that a card that fails is named by its own number: if
            // the fourth throws, `card` is 4 and `written` is 3.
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
    CardFile::Reader cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    CardTotals totals;
    try {
        // A stop at a card comes back in `totals`. A Failure thrown from here has no card number,
        // so it is reported for the file as a whole.
        totals = cards.totalCardValues(maxTotalValue);
    } catch (const Failure& failure) {
        reportFileFailure(err, file, failure);
        return 1;
    }
    cards.closeFile();
    // The figures of the cards before a stop, as the screen draws them.
    std::fprintf(out, "%lld\t%s\n", static_cast<long long>(totals.cards), plainDecimal(totals.value).c_str());
    // `cards` counts those totalled before the stop: after 7 cards, the eighth is the one to name.
    const std::int64_t stoppedAt = totals.cards + 1;
    if (totals.stop == CardTotals::Stop::Maximum) {
        reportCardFailure(err, file, stoppedAt, "Maximum Exceeded (the total reaches 2000000000)");
        return 1;
    }
    if (totals.stop == CardTotals::Stop::Failure) {
        try {
            // The stored failure can only be looked into by throwing it again. An exception of
            // another type is not caught here and passes to the caller.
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
    CardFile::Reader cards;
    if (!openOrReport(cards, file, err, files)) return 1;
    StreamPrinter printer(out);
    std::int64_t listed = 0;
    try {
        // `listed` is passed by reference, so its count outlives a throw and the handler can name
        // the card after the last one listed.
        listCards(printer, cards, date, file.name, listed);
    } catch (const Failure& failure) {
        // As on paper: the lines before the card stay, no totals follow.
        reportCardFailure(err, file, listed + 1, cardProblem(failure));
        return 1;
    }
    cards.closeFile();
    return 0;
}
}  // namespace vantor
