#include "operations/totals_screen.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "console/line_editor.h"
#include "operations/format_using.h"
#include "ui/confirm_prompt.h"
#include "ui/failure_messages.h"

namespace vantor {

namespace {

constexpr std::string_view maximumText = "      Maximum Exceeded";

void drawFrame(Console& con, const std::string& fileName) {
    con.showPage(1);
    con.setColor(0, 0);
    con.clearScreen();

    con.setColor(4, 0);
    con.locate(1, 1);
    con.printLine(std::string(80, '\x08'));

    con.setColor(14, 0);
    con.locate(2, 35);
    con.printLine(" STATISTICS  ");

    con.locate(8, 5);
    con.setColor(30, 0);
    con.print("Retrieving ");
    con.setColor(7);
    con.printGlyphs(fileName);   // it may be a name the file-name rules refuse
    con.setColor(30, 0);
    con.printLine(" data. . .");

    con.setColor(5, 0);
    con.locate(9, 1);
    con.printLine(std::string(80, '\xCD'));
    con.locate(13, 1);
    con.printLine(std::string(80, '\xC4'));

    con.setColor(11, 0);
    con.locate(10, 1);
    con.printLine("Total Entries :");
    con.locate(12, 1);
    con.printLine("Total Value  :$");
}

}  // namespace

void TotalsScreen(Program& program) {
    Console& con = program.console;
    drawFrame(con, program.currentFile);
    con.present();   // "Retrieving" is seen while a long file is read

    std::optional<std::string> stopMessage;

    // The figures are drawn for the last card counted when reading stops,
    // whichever way it stops. Nothing is shown while the file is read (the
    // terminal catches up only when the screen waits), so drawing them once
    // shows exactly what drawing them after every card would, and a long
    // file is read at the speed of reading it (on every processor at once).
    // 64 bits: a file may hold any number of cards.
    std::int64_t drawnEntries = 0;
    Money drawnValue;
    const auto drawFigures = [&] {
        if (drawnEntries == 0) return;
        con.locate(10, 16);
        con.setColor(14);
        con.printLine(formatUsing("##########,", drawnEntries));
        con.locate(12, 16);
        con.printLine(formatUsing("#############,.##", drawnValue));
    };

    CardFile::Reader file;
    try {
        file = CardFile::openForReading(program.currentFile, program.files);
        // Only the values count here; the texts are never built.
        const CardTotals totals = file.totalCardValues(maxTotalValue);
        drawnEntries = totals.cards;
        drawnValue = totals.value;
        if (totals.stop == CardTotals::Stop::Maximum) stopMessage = std::string(maximumText);
        if (totals.failure) std::rethrow_exception(totals.failure);
    } catch (const Failure& failure) {
        // Card values whose sum leaves the Money range are an overflow too:
        // the file is reported, not the program ended.
        stopMessage = failurePopupText(FailingScreen::Totals, failure.kind());
        if (!stopMessage) {
            drawFigures();   // the failure report is shown on this page
            throw;
        }
    }
    drawFigures();

    if (stopMessage) {
        FailurePrompt(program, *stopMessage);
        file.closeFile();
        con.showPage(0);
        return;
    }
    file.closeFile();

    con.playTone(1500, 1);
    con.locate(8, 5);
    con.printLine(std::string(75, '\0'));
    con.setColor(15, 0);
    con.locate(8, 16);
    con.printGlyphs(program.currentFile);
    con.setColor(7);
    con.printLine(" Contains...");

    con.setColor(14, 0);
    con.locate(22, 1);
    inputLine(con, "Press [ENTER] to return...", false);

    con.showPage(0);
}

}  // namespace vantor
