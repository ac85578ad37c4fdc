#pragma once
#include <cstdint>
#include <string>
#include "ui/program.h"
namespace vantor {

struct EditedFields {
    std::string newPlayer, newMaker;
    std::string yearText;
    std::int16_t newYear = 0;
    std::string numberText;
    std::int16_t newNumber = 0;
    std::string newCondition;
    std::string valueText;
    float newValue = 0.0f;
};

// Types over the card the browse screen shows; leaves the save answer in program.answer.
EditedFields EditRecordForm(Program& program);
// The single-field editor of the form; returns the typed text.
std::string FieldEditor(Program& program, std::int16_t fieldRow, std::int16_t firstColumn,
                        std::int16_t limitColumn);

}  // namespace vantor
