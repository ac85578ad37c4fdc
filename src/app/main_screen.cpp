/*
 * Draws the main menu inside a fixed screen frame and turns key presses into a choice. MainScreen
 * paints the frame with its labels; MainMenu fills in the values behind those labels, then
 * confines itself to rows 5 to 23 for the menu box. Its loop redraws the items after each key
 * until Enter, and the choice goes back to the caller through program.menuChoice.
 */
#include "app/main_screen.h"

#include <array>
#include <string>

#include "operations/totals_screen.h"
#include "ui/box.h"

namespace vantor {

namespace {

constexpr std::string_view header = "                    -=  V A N T O R   D A T A - B A S E  =-";
constexpr std::string_view keyHelp = " Or number (1-6) to select,  then press [ENTER]...             ";

struct MenuItem {
    std::string_view text;
    // Blanks after the text, so that the highlight covers the full inner width of the box: 3
    // leading blanks, 16 for "5.  SHELL to DOS" and 17 here make 36, columns 23 to 58.
    int filler;
};
constexpr std::array<MenuItem, 6> items{{
    {"1.  ADD Entries to Data Base ", 4},
    {"2.  PRINT Data Base to Printer ", 2},
    {"3.  SEARCH/REMOVE/EDIT Record", 4},
    {"4.  LOAD Data Base Filename", 6},
    {"5.  SHELL to DOS", 17},
    {"6.  QUIT Program", 17},
}};

// Six items fill rows 8 to 13, between the title on row 7 and the totals hint on row 14.
constexpr int firstItemRow = 8;
constexpr Key upKey = Key::extended(scan::Up);
constexpr Key downKey = Key::extended(scan::Down);

void drawMenuBox(Console& con) {
    drawBox(con, {.top = 6, .left = 22, .bottom = 15, .right = 59, .lines = doubleSideLines,
                  .foreground = 7, .background = 0, .shadow = true});

    con.setColor(14, 0);
    con.locate(7, 23);
    con.printLine("             MAIN MENU              ");
    con.locate(14, 23);
    con.printLine("           [ESC] = Totals           ");
}

void drawItems(Console& con, int selection) {
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        con.setColor(15, i + 1 == selection ? 4 : 0);
        con.locate(firstItemRow + i, 23);
        con.print(std::string("   ").append(items[i].text));
        con.printLine(std::string(items[i].filler, ' '));
    }
}

}  // namespace

void MainScreen(Program& program) {
    Console& con = program.console;
    con.setColor(13, 1);
    con.clearScreen();
    con.printLine(header);
    con.printLine("");
    con.setColor(15, 1);
    con.print("Current file:                  ");
    con.print("Current mode:                ");
    con.printLine("Current time:");
    con.setColor(5);
    con.printLine(std::string(80, '\xCD'));
    con.locate(24, 1);
    con.print(std::string(80, '\xC4'));
    con.setColor(7);
}

void MainMenu(Program& program) {
    Console& con = program.console;
    con.resetViewport();
    con.setColor(7, 1);
    con.locate(3, 16);
    // Wipes columns 16 to 31, up to the mode label, so that a shorter name leaves no rest of a
    // longer one.
    con.printLine(std::string(16, ' '));
    con.locate(3, 16);
    // A name the file-name rules refused stays current, control bytes and all.
    con.printGlyphs(program.currentFile);
    con.printLine();
    con.locate(3, 47);
    con.printLine("SELECT");
    con.locate(3, 76);
    con.printLine(con.timeOfDay().substr(0, 5));
    con.locate(25, 1);
    con.print(std::string(80, '\0'));
    con.locate(25, 15);
    con.print(std::string("\x18 \x19").append(keyHelp));
    con.setViewport(5, 23);
    con.clearViewport();
    drawMenuBox(con);

    // The menu waits for each key instead of polling: what the user sees is
    // the same, and the program sleeps while it waits.
    int selection = 1;
    drawItems(con, selection);
    for (;;) {
        Key key = con.readKey();
        // A digit only moves the highlight; Enter must still follow.
        if (key.isTyped() && key.byte() >= '1' && key.byte() <= '6') selection = key.byte() - '0';
        if (key == upKey) {
            selection = selection == 1 ? 6 : selection - 1;
            // The arrow is used up here, so the Escape and Enter tests below do not see it.
            key = {};
        } else if (key == downKey) {
            selection = selection == 6 ? 1 : selection + 1;
            key = {};
        }
        drawItems(con, selection);
        if (key == Key::Escape) {
            TotalsScreen(program);
            con.setViewport(5, 23);
            con.showPage(0);
            // A message of the totals screen clears the work area; the items
            // are back at once, as the next round of a polling loop draws them.
            drawItems(con, selection);
        }
        if (key == Key::Enter) break;
    }

    con.setColor(7);
    program.menuChoice = static_cast<std::int16_t>(selection);
    // Must come before the viewport is reset, or the clearing would not be limited to the work
    // area. On 6 the menu stays visible.
    if (selection != 6) con.clearViewport();
    con.resetViewport();
    con.locate(25, 1);
    con.print(std::string(80, ' '));
}

}  // namespace vantor
