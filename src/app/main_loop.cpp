/*
 * Runs the interactive program from title screen to farewell, and shows the report of a failure
 * that ends it. The start file is made sure of before the main screen is drawn, and then the menu
 * loop runs one operation per choice until the user quits. Menu, operations and prompt pass their
 * results through the shared Program, chiefly `menuChoice` and `answer`, so the loop tests those
 * after each call. Failures are not handled in the loop: they gain the name of the place they came
 * from and go on to the caller.
 */
#include "app/main_loop.h"

#include <sys/stat.h>

#include <array>
#include <string>

#include "app/main_screen.h"
#include "app/title_screen.h"
#include "cardfile/card_file.h"
#include "cardfile/disk_names.h"
#include "cardfile/file_system.h"
#include "common/failure.h"
#include "operations/add_entries.h"
#include "operations/load_database.h"
#include "operations/search_records.h"
#include "report/print_listing.h"
#include "ui/box.h"
#include "ui/confirm_prompt.h"

namespace vantor {

namespace {

// Cuts as well as pads, so the result is always `width` bytes and covers the same stretch of the
// line.
std::string padded(std::string_view text, std::size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

void exitBox(Console& con) {
    con.resetViewport();
    con.setColor(0, 0);
    con.clearScreen();
    drawBox(con, {.top = 3, .left = 19, .bottom = 10, .right = 58, .lines = doubleLines,
                  .foreground = 15, .background = 1});
    static constexpr std::array<std::string_view, 4> credits{
        "  Thank you for using", "    VANTOR  v 1.2", "  Your cards are kept", " safe in plain files."};
    con.setColor(14, 0);
    // Rows 5 to 8; the closing line takes row 9, the last one above the box's bottom edge at 10.
    for (int i = 0; i < 4; ++i) {
        con.locate(5 + i, 28);
        con.printLine(padded(credits[i], 21));
    }
    con.setColor(31, 0);
    con.locate(9, 28);
    con.printLine(padded("     Good collecting!", 21));
    con.sleepOrKey(4);
}

void runChoice(Program& program, std::string_view modeName, std::string_view where,
               void (*operation)(Program&)) {
    Console& con = program.console;
    con.setColor(7, 1);
    // The mode name goes to a fixed place on the main screen. The names are padded to one length
    // so that a shorter one wipes out the one before.
    con.locate(3, 47);
    con.printLine(modeName);
    con.setColor(absent, 0);
    try {
        operation(program);
    } catch (const Failure& failure) {
        // A failure that already names its place is more exact than the operation's name, so it
        // passes unchanged. Otherwise a new one is made with the same kind and detail and `where`
        // filled in.
        if (!failure.where().empty()) throw;
        throw Failure(failure.kind(), std::string(where), failure.detail());
    }
}

// The data file of start-up, made sure of. A folder under its name ends the
// program with the failure the folder has always met there, and standard
// error says that it is one.
void ensureStartFile(Program& program) {
    try {
        ensureExists(program.currentFile, program.files);
    } catch (const Failure& failure) {
        if (failure.kind() != FailureKind::BadFileMode) throw;
        const std::string name = diskPath(program.currentFile, program.files);   // as ensureExists found it
        struct stat info {};
        // Only a name that is surely a folder gets the new failure. If stat fails or finds
        // something else, the first failure goes on as it was.
        if (program.files.stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw;
        throw Failure(FailureKind::PathFileAccessError, failure.where(),
                      "cannot use " + fullPathOf(name) + ": it is a folder, not a data file");
    }
}

}  // namespace

int runProgram(Program& program, const std::string& startFile) {
    Console& con = program.console;
    if (TitleScreen(program) != "N") InstructionsScreen(program);
    // Has to come before ensureStartFile, which takes the name from `currentFile`.
    program.currentFile = startFile;
    ensureStartFile(program);
    con.showPage(0);
    MainScreen(program);

    for (;;) {
        MainMenu(program);
        switch (program.menuChoice) {
        case 1: runChoice(program, "ADD   ", "AddEntries", AddEntries); break;
        case 2:
            runChoice(program, "PRINT ", "PrintListing", PrintListing);
            con.setColor(7);
            break;
        case 3: runChoice(program, "SEARCH", "SearchRecords", SearchRecords); break;
        case 4: runChoice(program, "LOAD  ", "LoadDatabase", LoadDatabase); break;
        case 5:
            con.clearScreen();
            con.printLine("Type 'EXIT' to return to Program");
            con.runShell();
            // The shell has had the screen, so it is drawn anew before the menu returns.
            MainScreen(program);
            break;
        case 6:
            con.setColor(7, 1);
            con.locate(3, 47);
            con.printLine("QUIT   ");
            ConfirmPrompt(program, "          Quit? (Y/n)");
            // Any answer but N quits.
            if (program.answer == "N") {
                // Clears the 6 that would otherwise end the loop at the test below.
                program.menuChoice = 0;
            } else {
                con.clearViewport();
            }
            break;
        }
        // A break inside the switch leaves only the switch, so quitting needs this second test.
        if (program.menuChoice == 6) break;
    }
    exitBox(con);
    return 0;
}

void showFatalFailure(Program& program, const Failure& failure) {
    Console& con = program.console;
    con.resetViewport();
    con.locate(25, 1);
    con.printLine("");
    std::string text(failure.message());
    text += " in module VANTOR  ";
    if (!failure.where().empty()) text += " at " + failure.where();
    con.printLine(text);
    con.printLine("Hit any key to return to system");
    // A short pause, then what was typed ahead is dropped, so a key pressed
    // while the failure happened does not skip the report.
    con.delay(std::chrono::milliseconds(500));
    // pollKey takes one waiting key at a time and gives an empty result when none is left, so the
    // empty body is the whole work.
    while (!con.pollKey().empty()) {
    }
    con.waitKey();
}

}  // namespace vantor
