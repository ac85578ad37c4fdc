/*
 * Shows a modal message over the saved screen and hands back the key that dismissed it through
 * program.answer, which the next prompt overwrites.
 */
#include "ui/confirm_prompt.h"

#include <string>
#include <utility>

#include "common/text.h"
#include "ui/box.h"

namespace vantor {

void ConfirmPrompt(Program& program, std::string_view text) {
    Console& con = program.console;
    con.playTone(250, 1);
    con.playTone(450, 1);
    con.savePage();

    drawBox(con, {.top = 10, .left = 20, .bottom = 15, .right = 60, .lines = singleLines,
                  .foreground = 15, .background = 4, .blankInside = true, .shadow = true});

    // From column 25 the text has 35 columns before the border at 60; the 13-character hint
    // overwrites the bottom border, columns 34 to 46, centred on 40.
    con.setColor(15, 4);
    con.locate(12, 25);
    con.printLine(text);
    con.setColor(7, 4);
    con.locate(15, 34);
    con.printLine("(Press A Key)");

    // Read before restorePage, which takes the box away.
    std::string key = con.waitKey();
    con.restorePage();
    con.setViewport(5, 23);
    con.clearViewport();
    program.answer = upperCased(std::move(key));
}

void FailurePrompt(Program& program, std::string_view text) {
    program.console.dropTypeAhead();
    ConfirmPrompt(program, text);
}

}  // namespace vantor
