// The statistics screen's pass over a data file: how many cards it holds and
// what their values add up to, read on every processor at once when the file
// is large, with exactly the outcome of reading it card after card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "cardfile/card_line_reader.h"
#include "cardfile/file_system.h"
#include "cardfile/money.h"
#include "cardfile/parallel_parts.h"

namespace vantor {

// Where the pass stopped, and what was read before. Reading card after card,
// each card's value is added to the total before it (value + total); reading
// stops at the end of the data (the end of the file or a byte 26), at the
// first card whose reading raises, at the first addition that raises, and at
// the first card that brings the total to `maximum` or beyond. The card that
// stops the reading is not in `cards` or `value`.
struct CardTotals {
    enum class Stop { End, Maximum, Failure };
    Stop stop = Stop::End;
    std::int64_t cards = 0;
    Money value;
    std::exception_ptr failure;   // Stop::Failure: what was raised
};

// Files smaller than `parallelFrom` are read card after card in the calling thread.
using TotalsPassOptions = PartPassOptions;

// Reads the cards of the file open on `fd`, just opened for reading, from its
// first byte; `inTurn` is its reader, which reads a small file card after
// card. Reached through CardFile::Reader::totalCardValues.
CardTotals totalCardValues(FileSystem* files, int fd, CardLineReader& inTurn, Money maximum,
                           const TotalsPassOptions& options = {});

}  // namespace vantor
