#pragma once

#include <cstdint>
#include <string_view>

#include "cardfile/card_file.h"
#include "ui/printer.h"
#include "ui/program.h"

namespace vantor {
// Menu choice 2: every card of the current file to the printer.
void PrintListing(Program& program);

// The lines choice 2 sends, to any printer: the heading with `date` and
// `fileName`, seven lines a card, the totals and the form feed. `listed` is
// kept at the number of cards whose lines went out, so that a failure can
// name the card it stopped at; the failures are those of reading the file.
void listCards(Printer& printer, CardFile::Reader& file, std::string_view date, std::string_view fileName,
               std::int64_t& listed);
}  // namespace vantor
