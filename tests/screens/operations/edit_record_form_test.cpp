#include "operations/edit_record_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::padded;
using testing::rowColours;

// Printed from column 14, these 60 characters reach column 73, well past the input area, so its
// untouched tail can be told from the erased part.
const std::string longPlayer(60, 'x');

// The card as the browse screen leaves it when E is pressed.
const std::vector<std::string> oldRows = {
    "Player     : " + longPlayer,
    "Maker      : Acme",
    "Year       : 1989 ",
    "Number     : 117 " + std::string(10, 'y'),
    "Condition  : Mint",
    "Value :$  12,345,678.90zz",
};

// The member fields is assigned only when EditRecordForm returns. After type() has returned true,
// it still holds its initial values.
struct Form {
    Harness h;
    EditedFields fields;

    Form() {
        Console& con = h.console;
        con.setViewport(5, 23);
        con.setColor(15, 0);
        for (std::size_t i = 0; i < oldRows.size(); ++i) {
            // The six rows of the card fill screen rows 10 to 15, in the order in which the form
            // visits its fields.
            con.locate(10 + static_cast<int>(i), 1);
            con.print(oldRows[i]);
        }
        con.locate(17, 1);
        con.setColor(12, 0);
        // Row 17 starts out with the prompt of the browse screen, which the heading of the form
        // has to cover completely.
        con.printLine(" [ENTER]=Next record / [R]=Remove / [E]=Edit / [Q]=Quit");
        con.setColor(absent, 0);
    }
    // Types the keys into the form; true when it stopped waiting for another.
    bool type(const std::string& keys) {
        h.terminal.type(keys);
        return h.runUntilIdle([&] { fields = EditRecordForm(h.program); });
    }
    int tones(int hertz) const {
        int n = 0;
        // Only tones of the given pitch are counted, so other sounds from the form do not disturb
        // the result.
        for (const auto& tone : h.speaker.tones) n += tone.hertz == hertz;
        return n;
    }
};

// The keys that walk to field `index` (0 player .. 5 value) by leaving the
// fields before it empty.
std::string skip(int index) { return std::string(static_cast<std::size_t>(index), '\r'); }

// Uses the same index as skip(), 0 for the player up to 5 for the value, and gives the text as
// typed, not the converted number. The reference points into f, which must outlive it.
const std::string& member(const EditedFields& f, int index) {
    const std::string* members[] = {&f.newPlayer, &f.newMaker, &f.yearText,
                                    &f.numberText, &f.newCondition, &f.valueText};
    return *members[index];
}

TEST(EditRecordForm, TypesOverTheShownValues) {
    Form f;
    // A single Enter leaves only the player field, so the form stops at the maker.
    ASSERT_TRUE(f.type("Bob\r"));
    const Harness& h = f.h;
    const Page& p = h.screen();
    EXPECT_EQ(h.row(17), "Enter new data or Press [ENTER] to move to next field" + std::string(27, ' '));
    EXPECT_TRUE(rowColours(p, 17, 1, 80, 12, 0));
    // The heading runs two cells into row 18.
    EXPECT_TRUE(rowColours(p, 18, 1, 2, 12, 0));
    EXPECT_TRUE(rowColours(p, 18, 3, 80, 7, 0));

    // The new text, then blanks up to column 64; the old value's tail beyond stays.
    EXPECT_EQ(h.row(10), padded("Player     : Bob" + std::string(48, ' ') + std::string(9, 'x')));
    // Colour 11 marks what the form has painted, and 15 marks what is left of the old card.
    EXPECT_TRUE(rowColours(p, 10, 14, 64, 11, 0));
    EXPECT_TRUE(rowColours(p, 10, 65, 73, 15, 0));

    // The cursor waits at the maker field as a full block.
    const Frame frame = h.console.frame();
    EXPECT_EQ(frame.cursorRow, 11);
    EXPECT_EQ(frame.cursorColumn, 14);
    EXPECT_TRUE(frame.cursorVisible);
    EXPECT_EQ(frame.shapeFirst, 0);
    EXPECT_EQ(frame.shapeLast, 7);
}

TEST(EditRecordForm, EmptyFieldsKeepTheOldValuesWithAShortTone) {
    Form f;
    // Six Enters pass the fields, and the "n" answers the save question. The form returns after a
    // No as well; the choice is found in program.answer.
    ASSERT_FALSE(f.type("\r\r\r\r\r\rn"));
    EXPECT_EQ(f.h.program.answer, "N");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(member(f.fields, i), "") << i;
    EXPECT_EQ(f.fields.newYear, 0);
    EXPECT_EQ(f.fields.newNumber, 0);
    EXPECT_EQ(f.fields.newValue, 0.0f);
    EXPECT_EQ(f.tones(1400), 6);
    for (const auto& tone : f.h.speaker.tones)
        if (tone.hertz == 1400) {
            // This is about 0.0137 seconds; the tolerance only leaves room for floating-point
            // rounding.
            EXPECT_NEAR(tone.seconds, 0.25 / 18.2, 1e-12);
        }
    // The tone for an empty field is separate from the bell, which stands for refused input.
    EXPECT_EQ(f.h.terminal.bells, 0);
    // Enter hid the cursor with the shape the next line editor inherits.
    const Frame frame = f.h.console.frame();
    EXPECT_FALSE(frame.cursorVisible);
    EXPECT_EQ(frame.shapeFirst, 1);
    EXPECT_EQ(frame.shapeLast, 0);
}

TEST(EditRecordForm, OldValuesStayWhileTheSaveQuestionIsAsked) {
    Form f;
    ASSERT_TRUE(f.type("\r\r\r\r\r\r"));
    EXPECT_EQ(f.h.row(12, 25, 53), "     Save Edited Record (Y/n)");
    // The pop-up stands on a copy; the form's own page is as the form left it.
    const Page& form = f.h.console.page(0);
    for (std::size_t i = 0; i < oldRows.size(); ++i)
        EXPECT_EQ(Harness::rowOf(form, 10 + int(i)), padded(oldRows[i])) << i;
}

// Each case types `keys` into a fresh form; `field` is the one the keys end in.
struct FieldCase {
    // Input starts at column 14 and a field holds limitColumn - 15 characters: 51 for a limit of
    // 66, 4 for 19 and 7 for 22.
    int index, row, limitColumn;
};
// The overflow test uses the field index as a subscript into this table, so the entries must stay
// in index order.
const FieldCase fieldCases[] = {
    {0, 10, 66}, {1, 11, 66}, {2, 12, 66}, {3, 13, 19}, {4, 14, 66}, {5, 15, 22},
};

TEST(EditRecordForm, EachFieldKeepsItsLongestTextAndStartsOverOnTheNext) {
    for (const FieldCase& c : fieldCases) {
        // Zeros convert to 0 at any length, so only the length is tested. A row of 51 nines in the
        // year would overflow and start the field over for another reason.
        const char ch = (c.index == 2 || c.index == 3 || c.index == 5) ? '0' : 'a';
        const std::string longest(static_cast<std::size_t>(c.limitColumn - 15), ch);
        {
            Form f;
            // The number of Enters is always six: for index 3 there are three before the field,
            // one for it and two after it.
            ASSERT_FALSE(f.type(skip(c.index) + longest + "\r" + skip(5 - c.index) + "y")) << c.index;
            EXPECT_EQ(member(f.fields, c.index), longest) << c.index;
            EXPECT_EQ(f.h.terminal.bells, 0) << c.index;
        }
        {
            Form f;
            // The extra character takes effect at once, without Enter: the bell rings, the whole
            // input area is blanked and the cursor goes back to column 14 of the same row.
            ASSERT_TRUE(f.type(skip(c.index) + longest + ch)) << c.index;
            EXPECT_EQ(f.h.terminal.bells, 1) << c.index;
            EXPECT_EQ(f.h.row(c.row, 14, c.limitColumn - 1), std::string(std::size_t(c.limitColumn - 14), ' '))
                << c.index;
            EXPECT_EQ(f.h.console.cursorRow(), c.row) << c.index;
            EXPECT_EQ(f.h.console.cursorColumn(), 14) << c.index;
            EXPECT_TRUE(f.h.console.frame().cursorVisible) << c.index;
        }
        {
            // The field starts over empty: Enter now keeps the old value.
            Form f;
            ASSERT_FALSE(f.type(skip(c.index) + longest + ch + "\r" + skip(5 - c.index) + "y")) << c.index;
            EXPECT_EQ(member(f.fields, c.index), "") << c.index;
            // Five skipped fields and the one that was started over make six empty fields, each
            // with its tone.
            EXPECT_EQ(f.tones(1400), 6) << c.index;
        }
    }
}

TEST(EditRecordForm, TabStartsTheFieldOver) {
    Form f;
    // No Enter follows the Tab, so the blanking seen here comes from the Tab alone.
    ASSERT_TRUE(f.type("abc\t"));
    // Columns 14 to 65 are blanked; the old value's tail beyond the limit stays.
    EXPECT_EQ(f.h.row(10), padded("Player     :" + std::string(53, ' ') + std::string(8, 'x')));
    EXPECT_EQ(f.h.console.cursorColumn(), 14);

    Form g;
    // Only the "x" typed after the Tab is returned, so the Tab clears the stored text and not just
    // the screen.
    ASSERT_FALSE(g.type("abc\tx\r\r\r\r\r\ry"));
    EXPECT_EQ(g.fields.newPlayer, "x");
}

TEST(EditRecordForm, BackspaceTakesBackTheLastCharacter) {
    Form atStart;
    // In an empty field there is nothing to take back, and the cursor must not move left into the
    // label.
    ASSERT_TRUE(atStart.type("\b"));
    EXPECT_EQ(atStart.h.console.cursorColumn(), 14);
    EXPECT_EQ(atStart.h.console.cursorRow(), 10);

    Form f;
    ASSERT_TRUE(f.type("\bab\b"));
    // The "b" is blanked in column 15, while column 16 still shows the old value, because the rest
    // of it is erased only when the field is left.
    EXPECT_EQ(f.h.row(10, 14, 16), "a x");
    EXPECT_EQ(f.h.console.cursorColumn(), 15);

    Form g;
    ASSERT_FALSE(g.type("\bab\bc\r\r\r\r\r\ry"));
    EXPECT_EQ(g.fields.newPlayer, "ac");
}

TEST(EditRecordForm, KeysALineCannotCarryAreRefusedWithTheBeep) {
    const std::vector<testing::Keystrokes> refused = {"\"", "\n", "\x1A", std::string(1, '\0'), Key::extended(scan::Up),
                                      Key::extended(scan::F1), Key::extended(scan::Del)};
    Form f;
    f.h.terminal.type("a");
    for (const auto& key : refused) f.h.terminal.press(key);
    ASSERT_TRUE(f.type(""));
    EXPECT_EQ(f.h.terminal.bells, int(refused.size()));
    EXPECT_EQ(f.h.row(10, 14, 16), "axx");
    EXPECT_EQ(f.h.console.cursorRow(), 10);
    EXPECT_EQ(f.h.console.cursorColumn(), 15);

    Form g;
    g.h.terminal.type("a");
    for (const auto& key : refused) g.h.terminal.press(key);
    ASSERT_FALSE(g.type("'\r\r\r\r\r\ry"));
    EXPECT_EQ(g.fields.newPlayer, "a'");
}

TEST(EditRecordForm, TypedCharactersAreTextEvenWhenTheirByteIsAControlCode) {
    // Section sign (21), inverse bullet (8) and left arrow (27) are stored and
    // shown as glyphs; the eighth note (13) cannot be stored; Alt+Enter rings.
    const std::vector<testing::Keystrokes> keys = {"a", Key::typed(21), Key::typed(8), Key::typed(27), Key::typed(13),
                                   Key::extended(scan::AltEnter)};
    Form f;
    for (const auto& key : keys) f.h.terminal.press(key);
    ASSERT_TRUE(f.type(""));
    EXPECT_EQ(f.h.terminal.bells, 2);
    EXPECT_EQ(f.h.row(10, 14, 17), "a\x15\x08\x1B");

    Form g;
    for (const auto& key : keys) g.h.terminal.press(key);
    ASSERT_FALSE(g.type("\r\r\r\r\r\ry"));
    EXPECT_EQ(g.fields.newPlayer, "a\x15\x08\x1B");
}

TEST(EditRecordForm, ANumberThatWouldOverflowStartsTheFieldOver) {
    struct Case {
        int field;
        std::string text;
    };
    // The year has the range of a 16-bit integer, so 40000 and -32769 both fall outside it. The
    // value 1E39 is too large for a float, whereas 1E15 would fit in one and is refused all the
    // same; the next test shows 9E14 being accepted.
    const std::vector<Case> cases = {
        {2, "40000"}, {2, "-32769"}, {2, "1E400"}, {3, "1E99"}, {5, "1E39"}, {5, "1E15"}, {5, "1E309"},
    };
    for (const Case& c : cases) {
        const FieldCase& field = fieldCases[c.field];
        Form f;
        // The number is judged only when Enter ends the field, so the Enter has to be part of the
        // script.
        ASSERT_TRUE(f.type(skip(c.field) + c.text + "\r")) << c.text;
        EXPECT_EQ(f.h.terminal.bells, 1) << c.text;
        EXPECT_EQ(f.h.row(field.row, 14, field.limitColumn - 1),
                  std::string(std::size_t(field.limitColumn - 14), ' '))
            << c.text;
        EXPECT_EQ(f.h.console.cursorRow(), field.row) << c.text;
        EXPECT_EQ(f.h.console.cursorColumn(), 14) << c.text;

        Form g;
        // The first Enter is refused and does not leave the field; the "7" and its Enter then
        // answer the same field again.
        ASSERT_FALSE(g.type(skip(c.field) + c.text + "\r7\r" + skip(5 - c.field) + "y")) << c.text;
        EXPECT_EQ(member(g.fields, c.field), "7") << c.text;
        // The three number fields are widened to double so that one comparison serves them all; 7
        // is exact in each.
        const double converted = c.field == 2   ? g.fields.newYear
                                 : c.field == 3 ? g.fields.newNumber
                                                : g.fields.newValue;
        EXPECT_EQ(converted, 7.0) << c.text;
    }
}

TEST(EditRecordForm, ConvertsTheNumbersAsTyped) {
    Form f;
    // The script leaves player, maker and condition empty. Text that is not a number is no error:
    // "abc" is kept as typed and converts to 0.
    ASSERT_FALSE(f.type("\r\rabc\r-5\r\r1234.56\ry"));
    EXPECT_EQ(f.fields.yearText, "abc");
    EXPECT_EQ(f.fields.newYear, 0);
    EXPECT_EQ(f.fields.numberText, "-5");
    EXPECT_EQ(f.fields.newNumber, -5);
    // A float cannot hold 1234.56 exactly, so the expected number is the nearest float written out
    // in full.
    EXPECT_EQ(static_cast<double>(f.fields.newValue), 1234.56005859375);

    Form big;
    // Both numbers are the largest of their kind tested here, and neither rings the bell.
    ASSERT_FALSE(big.type("\r\r32767\r\r\r9E14\ry"));
    EXPECT_EQ(big.fields.newYear, 32767);
    EXPECT_EQ(big.fields.newValue, 9e14f);
    EXPECT_EQ(big.h.terminal.bells, 0);
}

TEST(EditRecordForm, ANewValueErasesTheRestOfTheOldOne) {
    Form f;
    // All six fields are done, so the save question is on show and the form itself has to be read
    // from page 0.
    ASSERT_TRUE(f.type("\r\r\r5\r\r5\r"));
    const Page& form = f.h.console.page(0);
    // The number is blanked through column 23, the value through column 24;
    // the browse screen's columns 10 to 13 of the value stay.
    EXPECT_EQ(Harness::rowOf(form, 13, 1, 28), "Number     : 5" + std::string(9, ' ') + "yyyy ");
    EXPECT_EQ(Harness::rowOf(form, 15, 1, 26), "Value :$  12,5" + std::string(10, ' ') + "z ");
    EXPECT_TRUE(rowColours(form, 15, 10, 13, 15, 0));
    EXPECT_TRUE(rowColours(form, 15, 14, 24, 11, 0));
}

}  // namespace
}  // namespace vantor
