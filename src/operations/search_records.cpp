#include "operations/search_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/money.h"
#include "cardfile/parallel_search.h"
#include "common/failure.h"
#include "common/text.h"
#include "console/line_editor.h"
#include "operations/edit_record_form.h"
#include "operations/format_using.h"
#include "ui/confirm_prompt.h"
#include "ui/failure_messages.h"
#include "ui/lock_wait_screen.h"

namespace vantor {

namespace {

constexpr char blankCode = '\0';
constexpr char fullBlock = '\xDB';

// Blanks a row from column 1 in the current colours; `endLine` ends the line.
void blankRow(Console& con, int row, bool endLine) {
    con.locate(row, 1);
    if (endLine)
        con.printLine(std::string(80, blankCode));
    else
        con.print(std::string(80, blankCode));
}

void showCard(Console& con, const CardRecord& card, std::int64_t cardPosition, Money runningTotal) {
    con.clearViewport();
    con.locate(8, 1);
    con.setColor(7, 0);
    con.print("Record Number : ");
    con.printLine(cardPosition);
    con.locate(8, 30);
    con.setColor(15);
    con.print("Total Value viewed records: ");
    con.setColor(11);
    con.print(formatUsing("$$#############,.##", runningTotal));

    con.locate(9, 1);
    con.setColor(7);
    con.printLine(std::string(80, '.'));

    // The card's texts come from the file: drawn as glyphs, whatever bytes they hold.
    const auto field = [&](int row, const char* label, const std::string& text) {
        con.locate(row, 1);
        con.setColor(14);
        con.print(label);
        con.setColor(15);
        con.printGlyphs(text);
    };
    const auto number = [&](int row, const char* label, std::int64_t value) {
        con.locate(row, 1);
        con.setColor(14);
        con.print(label);
        con.setColor(15);
        con.print(value);
    };
    field(10, "Player     : ", card.player);
    field(11, "Maker      : ", card.maker);
    number(12, "Year       :", card.year);
    number(13, "Number     :", card.number);
    field(14, "Condition  : ", card.condition);
    con.locate(15, 1);
    con.setColor(14);
    con.print("Value :$ ");
    con.setColor(15);
    con.printLine(formatUsing("##########,.##", card.value));

    con.locate(16, 1);
    con.setColor(7);
    con.printLine(std::string(80, '.'));
    con.locate(17, 1);
    con.setColor(12, 0);
    con.printLine(" [ENTER]=Next record / [R]=Remove / [E]=Edit / [Q]=Quit");
}

// The key of the browse: Enter, E, Q or R, upper-cased; every other key,
// extended keys included, is dropped.
char browseKey(Console& con) {
    for (;;) {
        const Key key = con.readKey();
        if (key == Key::Enter) return '\r';
        if (!key.isTyped()) continue;
        const char c = upperCased(key.text())[0];
        if (c == 'E' || c == 'Q' || c == 'R') return c;
    }
}

void applyEdit(CardRecord& card, const EditedFields& edit) {
    if (!edit.newPlayer.empty()) card.player = edit.newPlayer;
    if (!edit.newMaker.empty()) card.maker = edit.newMaker;
    if (!edit.yearText.empty()) card.year = edit.newYear;
    if (!edit.numberText.empty()) card.number = edit.newNumber;
    if (!edit.newCondition.empty()) card.condition = edit.newCondition;
    if (!edit.valueText.empty()) card.value = Money::fromDouble(static_cast<double>(edit.newValue));
}

// One run of SearchRecords: the dialogue, the file's lines held for the
// rewrite, and the walk over the matching cards.
class SearchRecordsSession {
public:
    explicit SearchRecordsSession(Program& program) : program_(program), con_(program.console) {}

    void run() {
        try {
            dialogue();
            walk();
        } catch (const Failure& failure) {
            reader_.closeFile();
            // A rewrite that fails leaves the old file.
            const auto message = failurePopupText(FailingScreen::SearchRecords, failure.kind());
            if (!message) throw;
            FailurePrompt(program_, *message);
        }
    }

private:
    void dialogue() {
        con_.setColor(absent, 1);
        blankRow(con_, 25, false);
        con_.locate(25, 1);
        con_.print("Enter search category and content...");

        con_.setColor(absent, 0);
        con_.setViewport(5, 23);
        con_.setColor(15);
        con_.printLine();
        con_.printLine("Select a search category:");
        con_.setColor(11);
        con_.printLine();
        con_.printLine("  1) Search by Player");
        con_.printLine("  2) Search by Maker");
        con_.printLine();
        con_.setColor(15);

        std::string category;
        do {
            category = inputLine(con_, "Category (1-2):  ", false);
        } while (category != "1" && category != "2");
        searchCategory_ = category[0] - '0';

        con_.printLine();
        con_.setColor(7);
        con_.printLine("[ENTER] alone to search All");
        con_.setColor(14);
        searchText_ = inputLine(con_, "Enter string to be searched for:  ", false);
        foldedSearch_ = upperCased(searchText_);

        con_.setColor(31);
        con_.printLine("Searching . . .");
        con_.setColor(1, 0);
        con_.locate(25, 1);
        con_.print(std::string(80, fullBlock));
        con_.present();   // "Searching . . ." is seen while a long file is read
    }

    // The file's lines are counted to tell the last card, in the first pass
    // of the first walk; a change rewrites the file from what it holds
    // then, and gives the new file's count.
    std::int64_t lineCount() const { return lineCount_.value_or(0); }

    // Whether the card on screen is the last thing in the file, by its line.
    bool onLastLine() const { return cardLine_ >= lineCount(); }

    // Removes the card on screen or puts `replacement` in its place, in the
    // file as it stands now. A card that has no line of its own leaves the
    // file as it is and ends as for a corrupted file; one that another
    // program changed or removed meanwhile ends with "Card changed".
    void changeShownCard(const std::optional<std::string>& replacement) {
        con_.present();   // "Saving . . ." is seen while a long file is rewritten
        const ShownCard shown = reader_.lastCardShown();
        reader_.closeFile();
        ScreenLockWait wait(program_);
        lineCount_ = CardFile::replaceCard(program_.currentFile, shown, replacement, program_.files, wait);
        // Ctrl+C typed while the file was rewritten acts once it is whole.
        con_.checkBreak();
    }

    void startWalk() {
        runningTotal_ = Money();
        cardPosition_ = 0;
        cardLine_ = 0;
        reader_ = CardFile::openForReading(program_.currentFile, program_.files);
        reader_.keepTrackOfPlace();   // so a removal or edit can trust where a card stood
        passUnmatched();
    }

    // Moves over the cards that would be read and not shown, on every
    // processor where the rest of the file is large; the cards read then
    // are those that would have been read next all the same.
    void passUnmatched() {
        const CardsPassed passed = reader_.passUnmatchedCards(
            searchCategory_ == 1 ? SearchedField::Player : SearchedField::Maker, foldedSearch_,
            !lineCount_.has_value(), [&] { con_.checkBreak(); });
        unmatchedInRow_ = 0;
        if (passed.lines) lineCount_ = passed.lines;
        if (passed.cards == 0) return;
        cardPosition_ += passed.cards;
        cardLine_ = passed.lastCardLine;
        con_.setColor(absent, 0);   // as reading the last of them would have
    }

    void readNextCard() {
        // A long pass between two matches still answers Ctrl+C.
        if (++cardsSinceLook_ == cardsBetweenLooks) {
            cardsSinceLook_ = 0;
            con_.checkBreak();
        }
        ++cardPosition_;
        card_ = reader_.readCard();
        cardLine_ = reader_.lastCardLastLine();
        con_.setColor(absent, 0);
    }

    void walk() {
        startWalk();
        bool skipEndTest = false;   // a declined removal reads the next card without the end test
        for (;;) {
            if (!skipEndTest && reader_.atEnd()) {
                endOfFile();
                endScreen();
                return;
            }
            skipEndTest = false;
            readNextCard();
            const std::string& field = searchCategory_ == 1 ? card_.player : card_.maker;
            if (!searchMatches(field, foldedSearch_)) {
                // A long run without a match is passed over as at the start.
                if (++unmatchedInRow_ == cardsBeforePass) passUnmatched();
                continue;
            }
            unmatchedInRow_ = 0;

            anyMatch_ = true;
            runningTotal_ += card_.value;
            showCard(con_, card_, cardPosition_, runningTotal_);

            const char key = browseKey(con_);
            if (key == '\r') {
                con_.setColor(31);
                con_.printLine("Searching . . .");
                con_.present();   // the next match may lie far down a long file
            }
            con_.setColor(absent, 0);

            switch (key) {
            case '\r':
                break;
            case 'Q':
                endScreen();
                return;
            case 'E': {
                const EditedFields edit = EditRecordForm(program_);
                if (program_.answer == "N") break;
                if (!reader_.lastCardOwnsLine()) throw Failure(FailureKind::FileCorrupted, "edit");
                applyEdit(card_, edit);
                con_.setColor(31);
                con_.printLine("Saving . . .");
                changeShownCard(formatEditedLine(card_));
                if (onLastLine()) return;
                startWalk();
                break;
            }
            case 'R': {
                blankRow(con_, 17, true);
                ConfirmPrompt(program_, "      Remove Entry? (Y/n)");
                if (program_.answer == "N") {
                    if (onLastLine()) {
                        endScreen();
                        return;
                    }
                    skipEndTest = true;
                    break;
                }
                if (!reader_.lastCardOwnsLine()) throw Failure(FailureKind::FileCorrupted, "remove");
                con_.locate(10, 1);
                con_.setColor(31);
                con_.printLine("Saving Changes . . .");
                changeShownCard(std::nullopt);
                startWalk();
                break;
            }
            }
        }
    }

    void endOfFile() {
        blankRow(con_, 17, true);
        reader_.closeFile();
        if (!anyMatch_) {
            con_.clearViewport();
            con_.setColor(10);
            con_.print(" ");
            // Typed glyphs below 32 are text: drawn, never acted on.
            con_.printGlyphs(searchText_);
            con_.printLine();
            con_.setColor(12);
            con_.print(" not found in ");
            con_.print(program_.currentFile);
            con_.printLine(" database");
        }
    }

    void endScreen() {
        blankRow(con_, 19, false);
        blankRow(con_, 17, false);
        if (anyMatch_ && onLastLine()) {
            blankRow(con_, 18, true);
            con_.locate(17, 1);
            con_.setColor(28, 0);
            con_.printLine("** No More Matches **");
        }
        reader_.closeFile();
        con_.resetViewport();
        con_.playTone(1500, 1);

        con_.setColor(7, 1);
        blankRow(con_, 25, false);
        con_.locate(25, 1);
        (void)inputLine(con_, "Press Enter to return to main menu...", true);
    }

    Program& program_;
    Console& con_;
    std::optional<std::int64_t> lineCount_;   // the file's lines when last counted
    int searchCategory_ = 1;
    std::string searchText_;
    std::string foldedSearch_;
    CardRecord card_;
    CardFile::Reader reader_;
    std::int64_t cardPosition_ = 0;    // cards read in this walk: the record number
    static constexpr int cardsBetweenLooks = 4096;   // at the speed of reading, a few milliseconds
    int cardsSinceLook_ = 0;
    // Cards read one by one without a match before the rest is passed over
    // on every processor: a few milliseconds, so that a match close by
    // never waits for threads.
    static constexpr int cardsBeforePass = 4096;
    int unmatchedInRow_ = 0;
    std::int64_t cardLine_ = 0;        // the line on which the last card read ended
    Money runningTotal_;
    bool anyMatch_ = false;
};

}  // namespace

void SearchRecords(Program& program) {
    SearchRecordsSession(program).run();
}

}  // namespace vantor
