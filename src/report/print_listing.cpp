#include "report/print_listing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/card_file.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"
#include "console/console.h"
#include "report/plain_number.h"
#include "ui/confirm_prompt.h"
#include "ui/failure_messages.h"
#include "ui/printer.h"

namespace vantor {

namespace {

constexpr std::size_t printerWidth = 80;
constexpr std::size_t zoneWidth = 14;
constexpr std::size_t lastZoneStart = 70;   // counted from 0: the zone at column 71

// A printed line built from items, as a printer 80 columns wide takes it: an
// item that does not fit in the rest of the line moves to a new line (unless
// the line is still empty), and the 80th character ends a line at once.
class PrinterLine {
public:
    explicit PrinterLine(Printer& printer) : printer_(printer) {}

    PrinterLine& item(std::string_view text) {
        if (!line_.empty() && text.size() > printerWidth - line_.size()) send();
        while (!text.empty()) {
            const std::size_t room = std::min(printerWidth - line_.size(), text.size());
            line_.append(text.substr(0, room));
            text.remove_prefix(room);
            if (line_.size() == printerWidth) send();
        }
        return *this;
    }

    // Blanks up to the start of the next 14-column print zone; past the last
    // zone the line ends instead.
    PrinterLine& nextZone() {
        const std::size_t next = (line_.size() / zoneWidth + 1) * zoneWidth;
        if (next > lastZoneStart) {
            send();
        } else {
            item(std::string(next - line_.size(), ' '));
        }
        return *this;
    }

    void end() { send(); }

private:
    void send() {
        printer_.sendLine(line_);
        line_.clear();
    }

    Printer& printer_;
    std::string line_;
};

void sendLine(PrinterLine& line, std::string_view label, std::string_view text = {}) {
    line.item(label);
    if (!text.empty()) line.item(text);
    line.end();
}

// A value field as a single-precision number: the nearest float to the
// number the text holds; beyond the float range it cannot be held at all.
float singleValue(std::string_view text) {
    const double value = parseNumber(text);
    // 2^128 - 2^103 is halfway between the largest float and the next power
    // of two: from there on the nearest float is infinity.
    if (std::fabs(value) >= 0x1.ffffffp+127) throw Failure(FailureKind::Overflow, "PrintListing");
    if (std::fabs(value) > FLT_MAX) return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}

float addSingle(float total, float value) {
    const float sum = total + value;
    if (std::isinf(sum)) throw Failure(FailureKind::Overflow, "PrintListing");
    return sum;
}

}  // namespace

void listCards(Printer& printer, CardFile::Reader& file, std::string_view date, std::string_view fileName,
               std::int64_t& listed) {
    listed = 0;
    // One line's buffer for the whole listing.
    PrinterLine line(printer);
    sendLine(line, "  ------------------- VANTOR Data-Base -------------------");
    sendLine(line, "");
    sendLine(line, "  Date printed:  ", date);
    sendLine(line, "  Filename    :  ", fileName);
    sendLine(line, "");
    sendLine(line, "  Data-Base contents:");
    sendLine(line, "");

    std::int64_t listedCount = 0;
    float listedTotal = 0;
    while (!file.atEnd()) {
        const RawCard card = file.readRawCard();
        const std::int16_t year = toInt16(parseNumber(card.year));
        const std::int16_t number = toInt16(parseNumber(card.number));
        const float value = singleValue(card.value);
        ++listedCount;
        listedTotal = addSingle(listedTotal, value);

        sendLine(line, "  Player   :  ", card.player);
        sendLine(line, "  Maker    :  ", card.maker);
        sendLine(line, "  Year     : ", plainNumber(std::int64_t{year}));
        sendLine(line, "  Number   : ", plainNumber(std::int64_t{number}));
        sendLine(line, "  Condition:  ", card.condition);
        sendLine(line, "  Value    :$", plainAmount(value));
        sendLine(line, "");
        listed = listedCount;
    }

    sendLine(line, "");
    sendLine(line, "  " + std::string(58, '_'));
    PrinterLine totals(printer);
    totals.item("  Total Records: ").item(plainNumber(listedCount)).nextZone();
    totals.item(" Value: ").item(plainAmount(listedTotal)).end();
    sendLine(line, "\f");
}

namespace {

// The program's printer, with a look at the keys every few thousand lines: a
// long listing still answers Ctrl+C, and the job it leaves unfinished is
// cancelled at the server when the printer goes.
class LookingForBreak final : public Printer {
public:
    LookingForBreak(Printer& printer, Console& con) : printer_(printer), con_(con) {}
    std::uint8_t readStatus() override { return printer_.readStatus(); }
    void sendLine(std::string_view text) override {
        if (++lines_ % linesBetweenLooks == 0) con_.checkBreak();
        printer_.sendLine(text);
    }
    void finishJob() override { printer_.finishJob(); }

private:
    static constexpr long linesBetweenLooks = 16384;
    Printer& printer_;
    Console& con_;
    long lines_ = 0;
};

}  // namespace

void PrintListing(Program& program) {
    Console& con = program.console;
    con.setViewport(5, 23);
    con.printLine("");
    con.print("This option sends the contents of ");
    con.printGlyphs(program.currentFile);   // it may be a name the file-name rules refuse
    con.printLine(" to your printer.");
    con.resetViewport();

    if (program.printer.readStatus() != printerReady) {
        FailurePrompt(program, "Printer not Ready, Please check !");
        return;
    }

    con.setColor(absent, 1);
    con.locate(25, 1);
    con.print(std::string(80, '\0'));
    con.locate(25, 1);
    con.print("Enter P to print or R to return to main menu:  ");
    con.setColor(absent, 0);
    const std::string key = con.waitKey();
    con.setViewport(5, 23);
    if (key != "P" && key != "p") return;

    CardFile::Reader file;
    try {
        con.present();   // the screen as it is while a long listing goes out
        file = CardFile::openForReading(program.currentFile, program.files);
        std::int64_t listed = 0;
        LookingForBreak printer(program.printer, con);
        listCards(printer, file, program.console.dateText(), program.currentFile, listed);
        file.closeFile();
    } catch (const Failure& failure) {
        const std::optional<std::string_view> message = failurePopupText(FailingScreen::PrintListing, failure.kind());
        if (!message) {
            // The program ends with this failure; what was printed before it
            // still reaches the paper, as it would have on a printer fed line
            // by line. A second failure from the printer must not hide the first.
            try {
                program.printer.finishJob();
            } catch (const Failure&) {
            }
            throw;
        }
        FailurePrompt(program, *message);
        file.closeFile();
        program.printer.finishJob();
        return;
    }
    program.printer.finishJob();
}

}  // namespace vantor
