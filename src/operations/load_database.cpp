// Menu choice 4: choosing or creating the data file.
#include "operations/load_database.h"
#include "operations/list_directory.h"

#include <cstdint>
#include <optional>
#include <string>

#include "cardfile/card_file.h"
#include "cardfile/file_names.h"
#include "common/failure.h"
#include "console/line_editor.h"
#include "ui/confirm_prompt.h"
#include "ui/failure_messages.h"

namespace vantor {

namespace {

void drawScreen(Console& con) {
    con.setColor(absent, 1);
    con.locate(25, 1);
    con.print(std::string(80, '\0'));
    con.setColor(14);
    con.locate(25, 1);
    con.print("Specify new CARD database filename...");

    con.setColor(7, 0);
    con.setViewport(5, 23);
    con.printLine("");
    con.print("Use this option to create a new CARD database file or open");
    con.printLine(" an existing one.");
    con.printLine("");
    con.printLine("The current directory contains the following files:");
    con.printLine("");
}

}  // namespace

void LoadDatabase(Program& program) {
    Console& con = program.console;
    drawScreen(con);
    listDirectory(program);
    con.printLine("");
    con.setColor(15);
    con.printLine("What data file would you like to work with?");
    con.printLine("(Press Enter for default database file VANTOR.DAT)");
    con.printLine("");
    con.setColor(14);
    const std::string before = program.currentFile;
    const ChosenName chosen = chooseFileName(inputLine(con, "Filename:  ", false));
    if (!chosen.dropped.empty()) FailurePrompt(program, chosen.dropped);
    program.currentFile = chosen.current.empty() ? std::string(defaultDataFile) : chosen.current;

    std::optional<std::string> message;
    CardFile::Reader file;
    try {
        // The name is tested before anything is created under it.
        if (chosen.refused) throw Failure(*chosen.refused, "file name");
        ensureExists(program.currentFile, program.files);
        con.setColor(30, 1);
        con.locate(25, 1);
        con.print("One moment..." + std::string(35, ' '));
        con.present();   // the count may take a while on a long file

        std::int16_t cardCount = 0;
        file = CardFile::openForReading(program.currentFile, program.files);
        while (!file.atEnd()) {
            ++cardCount;
            file.readLine();
            if (tooManyCardsToChoose(cardCount)) {
                con.locate(25, 1);
                con.print(std::string(80, '\0'));
                program.currentFile = std::string(defaultDataFile);
                message = "       File too large";
                break;
            }
        }
    } catch (const Failure& failure) {
        const auto popupText = failurePopupText(FailingScreen::LoadDatabase, failure.kind());
        if (!popupText) throw;
        // A name the file-name rules refuse stays current, and the menu shows
        // it. Whatever else the name meets (a folder, a file that cannot be
        // read, a folder that does not exist, a drive) is a typing slip:
        // nothing was written, so the file that was current stays current.
        if (failure.kind() != FailureKind::InputPastEndOfFile && failure.kind() != FailureKind::BadFileName &&
            failure.kind() != FailureKind::BadFileNameOrNumber) {
            program.currentFile = before;
        }
        message = std::string(*popupText);
    }
    file.closeFile();
    if (message) FailurePrompt(program, *message);
}

}  // namespace vantor
