#include "ui/confirm_prompt.h"

#include <string>
#include <utility>

#include "common/text.h"

namespace vantor {

void ConfirmPrompt(Program& program, std::string_view text) {
    Console& con = program.console;
    con.playTone(250, 1);
    con.playTone(450, 1);
    con.savePage();

    con.setColor(15, 4);
    for (int row = 11; row <= 14; ++row) {
        con.locate(row, 20);
        con.printLine(std::string(40, '\0'));
    }
    for (int row = 11; row <= 14; ++row) {
        con.locate(row, 20);
        con.printLine("\xB3");
        con.locate(row, 60);
        con.printLine("\xB3");
    }
    const std::string edge(39, '\xC4');
    con.locate(10, 21);
    con.printLine(edge);
    con.locate(15, 21);
    con.printLine(edge);
    con.locate(10, 20);
    con.printLine("\xDA");
    con.locate(15, 20);
    con.printLine("\xC0");
    con.locate(10, 60);
    con.printLine("\xBF");
    con.locate(15, 60);
    con.printLine("\xD9");

    con.setColor(8, 0);
    for (int row = 11; row <= 16; ++row) {
        con.locate(row, 61);
        con.printLine("\xDB\xDB");
    }
    con.locate(16, 22);
    con.printLine(std::string(40, '\xDB'));

    con.setColor(15, 4);
    con.locate(12, 25);
    con.printLine(text);
    con.setColor(7, 4);
    con.locate(15, 34);
    con.printLine("(Press A Key)");

    std::string key = con.waitKey();
    con.restorePage();
    con.setViewport(5, 23);
    con.clearViewport();
    program.answer = upperCased(std::move(key));
}

}  // namespace vantor
