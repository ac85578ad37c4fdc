#include "operations/edit_record_form.h"

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"
#include "ui/confirm_prompt.h"

namespace vantor {

namespace {

// Characters a stored card cannot carry: a double quote ends a quoted field,
// a line feed or a CR breaks the line, byte 26 ends the data and byte 0 is
// dropped by the reader. They are refused at the keyboard instead.
bool unstorable(std::uint8_t byte) {
    switch (byte) {
    case '"': case '\n': case '\r': case '\x1A': case '\0': return true;
    default: return false;
    }
}

// Blanks a field's cells and leaves the cursor hidden, as a restart of the
// field does.
void blankField(Console& con, int row, int firstColumn, int limitColumn) {
    con.locate(row, firstColumn, 0);
    con.printLine(std::string(static_cast<std::size_t>(limitColumn - firstColumn), '\0'));
}

// A typed year or number; empty when the conversion would overflow.
std::optional<std::int16_t> toYearOrNumber(const std::string& text) {
    return unlessOverflow([&] { return toInt16(parseNumber(text)); });
}

// A typed value in single precision; empty when it, or the amount it becomes
// when the card is saved, would overflow.
std::optional<float> toValue(const std::string& text) {
    return unlessOverflow([&]() -> std::optional<float> {
        const double typed = parseNumber(text);
        if (!(std::fabs(typed) <= FLT_MAX)) return std::nullopt;
        const float value = static_cast<float>(typed);
        if (std::isinf(value)) return std::nullopt;
        (void)Money::fromDouble(static_cast<double>(value));
        return value;
    }).value_or(std::nullopt);
}

struct FormField {
    int row;
    int limitColumn;
    int blanksAfter;   // cells to blank after a typed text: this minus its length
};

constexpr int firstColumn = 14;
constexpr FormField playerField{10, 66, 51};
constexpr FormField makerField{11, 66, 51};
constexpr FormField yearField{12, 66, 51};
constexpr FormField numberField{13, 19, 10};
constexpr FormField conditionField{14, 66, 51};
constexpr FormField valueField{15, 22, 11};

// Edits one field until its text converts (convert returns false to refuse
// it); returns the accepted text, which may be empty. A refused text beeps and
// starts the field over, as an over-long one does.
template <typename Convert>
std::string editField(Program& program, const FormField& field, Convert convert) {
    Console& con = program.console;
    for (;;) {
        std::string text = FieldEditor(program, static_cast<std::int16_t>(field.row), firstColumn,
                                       static_cast<std::int16_t>(field.limitColumn));
        if (text.empty()) return text;
        if (convert(text)) {
            // Erase what is left of the old value right of the new text.
            con.locate(field.row, firstColumn + static_cast<int>(text.size()));
            con.printLine(std::string(static_cast<std::size_t>(field.blanksAfter) - text.size(), '\0'));
            return text;
        }
        con.beep();
        blankField(con, field.row, firstColumn, field.limitColumn);
    }
}

}  // namespace

std::string FieldEditor(Program& program, std::int16_t fieldRow, std::int16_t firstColumn,
                        std::int16_t limitColumn) {
    Console& con = program.console;
    std::string fieldText;
    bool start = true;
    for (;;) {
        if (start) {
            fieldText.clear();
            con.locate(fieldRow, firstColumn, 1, 0, 7);
            start = false;
        }
        // The character that reached the limit column ends the line, which
        // puts the cursor left of the field: the text was too long.
        if (con.cursorColumn() >= limitColumn) con.printLine();
        if (con.cursorColumn() < firstColumn) {
            con.beep();
            blankField(con, fieldRow, firstColumn, limitColumn);
            start = true;
            continue;
        }

        const Key key = con.readKey(Console::KeyRead::LineFeedAsKey);
        const int column = con.cursorColumn();
        const int backColumn = column == firstColumn ? firstColumn : column - 1;

        if (key == Key::Backspace) {
            con.locate(fieldRow, backColumn);
            con.printLine(std::string(1, '\0'));
            if (!fieldText.empty()) fieldText.pop_back();
            con.locate(fieldRow, backColumn);
        } else if (key == Key::Tab) {
            blankField(con, fieldRow, firstColumn, limitColumn);
            start = true;
        } else if (key == Key::Enter) {
            if (fieldText.empty()) con.playTone(1400, 0.25);
            con.locate(absent, absent, 0, 1, 0);
            return fieldText;
        } else if (key.isExtended() || unstorable(key.byte())) {
            // An extended key, or a character the card's line cannot hold.
            con.beep();
        } else {
            // Typed text shows its glyph, a byte below 32 included; any other
            // control key is printed, and print acts on the codes it knows.
            const std::string text(1, static_cast<char>(key.byte()));
            if (key.isTyped()) con.printGlyphs(text);
            else con.print(text);
            fieldText += text;
        }
    }
}

EditedFields EditRecordForm(Program& program) {
    Console& con = program.console;
    EditedFields fields;

    con.setColor(12, 0);
    con.locate(17, 1);
    con.printLine("Enter new data or Press [ENTER] to move to next field" + std::string(29, ' '));
    con.setColor(11);

    const auto keepText = [](const std::string&) { return true; };
    fields.newPlayer = editField(program, playerField, keepText);
    fields.newMaker = editField(program, makerField, keepText);
    fields.yearText = editField(program, yearField, [&](const std::string& text) {
        const auto year = toYearOrNumber(text);
        if (year) fields.newYear = *year;
        return year.has_value();
    });
    fields.numberText = editField(program, numberField, [&](const std::string& text) {
        const auto number = toYearOrNumber(text);
        if (number) fields.newNumber = *number;
        return number.has_value();
    });
    fields.newCondition = editField(program, conditionField, keepText);
    fields.valueText = editField(program, valueField, [&](const std::string& text) {
        const auto value = toValue(text);
        if (value) fields.newValue = *value;
        return value.has_value();
    });

    ConfirmPrompt(program, "     Save Edited Record (Y/n)");
    return fields;
}

}  // namespace vantor
