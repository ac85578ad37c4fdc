/*
 * Converts a card's raw texts into typed fields and writes a card back as one line, either plain
 * or with a blank for each absent minus sign.
 */
#include "cardfile/card_record.h"

#include <string>

#include "cardfile/number_conversions.h"

namespace vantor {

namespace {

std::string quoted(const std::string& text) { return '"' + text + '"'; }

// The edited line puts a blank where a minus sign would stand.
std::string signSpace(bool negative) { return negative ? "" : " "; }

}  // namespace

CardRecord cardFromRaw(const RawCard& raw) {
    CardRecord card;
    card.player = raw.player;
    card.maker = raw.maker;
    card.year = toInt16(parseNumber(raw.year));
    card.number = toInt16(parseNumber(raw.number));
    card.condition = raw.condition;
    // "12.5" becomes the count 125000, in ten-thousandths, without the rounding a double could
    // bring; other forms go through parseNumber.
    if (auto exact = parsePlainDecimal(raw.value)) card.value = *exact;
    else card.value = Money::fromDouble(parseNumber(raw.value));
    return card;
}

std::string formatCardLine(const CardRecord& card) {
    return quoted(card.player) + ',' + quoted(card.maker) + ',' + std::to_string(card.year) + ',' +
           std::to_string(card.number) + ',' + quoted(card.condition) + ',' + formatMoney(card.value);
}

std::string formatEditedLine(const CardRecord& card) {
    return quoted(card.player) + ',' + quoted(card.maker) + ',' + signSpace(card.year < 0) +
           std::to_string(card.year) + ',' + signSpace(card.number < 0) + std::to_string(card.number) + ',' +
           quoted(card.condition) + ',' + signSpace(card.value.count() < 0) + formatMoney(card.value);
}

}  // namespace vantor
