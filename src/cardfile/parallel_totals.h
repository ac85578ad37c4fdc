// The statistics screen's pass over a data file: how many cards it holds and
// what their values add up to, read on every processor at once when the file
// is large, with exactly the outcome of reading it card after card.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "cardfile/card_line_reader.h"
#include "cardfile/file_system.h"
#include "cardfile/money.h"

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

struct TotalsPassOptions {
    // Files smaller than this are read card after card in the calling
    // thread: below it, starting threads costs more than they save (measured
    // in docs/performance.md).
    std::size_t parallelFrom = 2 * 1024 * 1024;
    // How many threads read, the calling one included; 0 for one per
    // processor this process may run on, and one for each MiB of the file
    // at most. With one, the parts are read in turn by the calling thread
    // and no thread is started.
    unsigned threads = 0;
    // The size of the parts the file is cut into (each ends at a line end);
    // 0 to choose it from the file's size and the threads.
    std::size_t partBytes = 0;
    // How long the joining thread waits for a part another thread holds
    // before it reads that part itself as well (the same figures come out
    // either way; a busy machine may leave the other thread unscheduled).
    std::chrono::milliseconds heldTooLong{1};
};

// Reads the cards of the file open on `fd`, just opened for reading, from its
// first byte; `inTurn` is its reader, which reads a small file card after
// card. Reached through CardFile::Reader::totalCardValues.
CardTotals totalCardValues(FileSystem* files, int fd, CardLineReader& inTurn, Money maximum,
                           const TotalsPassOptions& options = {});

}  // namespace vantor
