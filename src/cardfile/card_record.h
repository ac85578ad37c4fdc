#pragma once

#include <cstdint>
#include <string>

#include "cardfile/money.h"

namespace vantor {

// One card, in the order its fields are stored.
struct CardRecord {
    std::string player;
    std::string maker;
    std::int16_t year = 0;
    std::int16_t number = 0;
    std::string condition;
    Money value;
    friend bool operator==(const CardRecord&, const CardRecord&) = default;
};

// The six fields of a card as the field scanner found them, before the number
// fields are converted (the printed listing converts the value its own way).
struct RawCard {
    std::string player, maker, year, number, condition, value;
    friend bool operator==(const RawCard&, const RawCard&) = default;
};

// The number fields converted as a data file's fields are: year and number by
// parseNumber and toInt16; the value exactly when it is a plain decimal, else
// by Money::fromDouble of parseNumber. Raises "Overflow" as those do.
CardRecord cardFromRaw(const RawCard& raw);

// The card as the program's own line (card_line_format.h), without its line end.
std::string formatCardLine(const CardRecord& card);    // `"J. Doe","Acme",1989,117,"Mint",12.5`
std::string formatEditedLine(const CardRecord& card);  // `"J. Doe","Acme", 1989, 117,"Mint", 12.5`

}  // namespace vantor
