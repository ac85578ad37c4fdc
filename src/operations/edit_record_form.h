#pragma once
#include <cstdint>
#include <string>
#include "ui/program.h"
namespace vantor {

// What the form returns: for each field the text typed into it, empty when the
// card's value is kept; for year, number and value also the number converted
// from that text, which counts only when the text is not empty (0 otherwise).
struct EditedFields {
    // Typed texts, taken as they are.
    std::string newPlayer, newMaker, newCondition;

    // Typed texts with the numbers converted from them.
    std::string yearText;
    std::int16_t newYear = 0;     // parseNumber, then toInt16
    std::string numberText;
    std::int16_t newNumber = 0;   // parseNumber, then toInt16
    std::string valueText;
    float newValue = 0.0f;        // parseNumber, rounded to single precision: 1234.56 is kept
                                  // as 1234.56005859375
};

// Types over the card the browse screen shows; leaves the save answer in program.answer.
EditedFields EditRecordForm(Program& program);
// The single-field editor of the form; returns the typed text.
std::string FieldEditor(Program& program, std::int16_t fieldRow, std::int16_t firstColumn,
                        std::int16_t limitColumn);

}  // namespace vantor
