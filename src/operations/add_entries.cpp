#include "operations/add_entries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/card_file.h"
#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"
#include "console/line_editor.h"
#include "ui/confirm_prompt.h"
#include "ui/failure_messages.h"
#include "ui/lock_wait_screen.h"

namespace vantor {

namespace {

const std::string blankBar(80, '\0');

// One run of AddEntries: the data file it counts and appends to, and the
// number of cards the file holds.
class AddEntriesSession {
public:
    explicit AddEntriesSession(Program& program) : program_(program), con_(program.console) {}

    void run() {
        con_.setColor(7, 1);
        con_.locate(25, 1);
        con_.print(blankBar);
        con_.setColor(30, 1);
        con_.locate(25, 1);
        con_.print("One moment..." + std::string(35, ' '));
        con_.present();   // the count may take a while on a long file

        try {
            if (!count()) return finish();
            while (ask()) {
                con_.setViewport(5, 23);
                con_.clearViewport();
                con_.resetViewport();
                file_.closeFile();
            }
        } catch (const Failure& failure) {
            // A card that could not be written leaves the file as it was
            // before that card.
            const auto message = failurePopupText(FailingScreen::AddEntries, failure.kind());
            if (!message) throw;
            file_.closeFile();
            FailurePrompt(program_, *message);
            return finish();
        }
        finish();
    }

private:
    // The counting pass; false when the file is already full.
    bool count() {
        cardCount_ = 0;
        CardFile::Reader counted = CardFile::openForReading(program_.currentFile, program_.files);
        while (!counted.atEnd()) {
            ++cardCount_;
            counted.readLine();
            if (fullForAdding(cardCount_)) {
                con_.locate(25, 1);
                con_.print(blankBar);
                FailurePrompt(program_, "       File too large");
                return false;
            }
        }
        counted.closeFile();
        return true;
    }

    // The add screen and its cards; true when the user declined to quit and the
    // screen is to be drawn again.
    bool ask() {
        con_.setColor(7, 1);
        con_.locate(25, 1);
        con_.print("Enter CARD data.  Press [ENTER] alone for Player to quit...");
        con_.setColor(7, 0);
        con_.setViewport(5, 23);
        con_.print(cardCount_);
        con_.printLine(" Cards in current file");
        con_.printLine("Enter new CARD item information (No Commas OR Apostrophes)");
        con_.printLine("");
        file_ = CardFile::openForAppend(program_.currentFile, program_.files, lockWait_);

        for (;;) {
            CardRecord card;
            con_.setColor(15);
            card.player = askText("Card Player         :  ", true);
            if (card.player.empty()) {
                ConfirmPrompt(program_, "      Quit Adding? (Y/n)   ");
                return program_.answer == "N";
            }
            con_.setColor(7);
            card.maker = askText("   Card Maker     :  ", false);
            card.year = askInteger("   Year released  :  ");
            card.number = askInteger("   Card Number    :  ");
            card.condition = askText("   Condition      :  ", false);
            card.value = askValue();

            con_.printLine("");
            file_.appendCard(card);
            ++cardCount_;
            if (fullForAdding(cardCount_)) {
                FailurePrompt(program_, "       File at capacity");
                return false;
            }
        }
    }

    // A text field: at most 50 characters, and no double quote, which the line
    // of the file cannot carry (it would end the field and shift every later
    // one). An empty player is returned as it is: it asks to quit.
    std::string askText(std::string_view prompt, bool emptyEnds) {
        for (;;) {
            std::string text = inputLine(con_, prompt, false);
            if (emptyEnds && text.empty()) return text;
            if (text.size() <= 50 && text.find('"') == std::string::npos) return text;
            refused();
        }
    }

    // A field refused: the beep, and the rest of a paste it came in goes, so
    // that the paste's later lines do not answer the later questions.
    void refused() {
        con_.beep();
        con_.dropRestOfPaste();
    }

    // Year and number: at most 4 characters, and a number that fits.
    std::int16_t askInteger(std::string_view prompt) {
        for (;;) {
            const std::string text = inputLine(con_, prompt, false);
            if (text.size() <= 4) {
                if (auto value = unlessOverflow([&] { return toInt16(parseNumber(text)); })) return *value;
            }
            refused();
        }
    }

    // The value: at most 7 characters, a number Money holds, not above 9999.
    Money askValue() {
        const Money limit = Money::fromCount(9999 * 10000LL);
        for (;;) {
            const std::string text = inputLine(con_, "   Card Value     : $", false);
            if (text.size() <= 7) {
                auto value = unlessOverflow([&] { return Money::fromDouble(parseNumber(text)); });
                if (value && *value <= limit) return *value;
            }
            refused();
        }
    }

    void finish() {
        file_.closeFile();
        con_.setColor(7, 1);
    }

    Program& program_;
    Console& con_;
    ScreenLockWait lockWait_{program_};
    CardFile::Appender file_;
    std::int16_t cardCount_ = 0;
};

}  // namespace

void AddEntries(Program& program) { AddEntriesSession(program).run(); }

}  // namespace vantor
