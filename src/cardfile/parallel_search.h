// The search's pass over a data file: the cards that do not match are passed
// over on every processor at once when the rest of the file is large, with
// exactly the outcome of reading them card after card, and the file's lines
// are counted in the same pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "cardfile/card_line_reader.h"
#include "cardfile/file_system.h"
#include "cardfile/parallel_parts.h"
#include "common/text.h"

namespace vantor {

enum class SearchedField { Player, Maker };

// Whether a card's searched field holds the search text (`folded`, already
// upper-cased): a field that is not empty, with its letters a to z
// upper-cased, holding it anywhere.
inline bool searchMatches(std::string_view field, std::string_view folded) {
    return !field.empty() && containsUpperCased(field, folded);
}

// What the pass moved over.
struct CardsPassed {
    std::int64_t cards = 0;          // cards that neither match nor raise
    std::int64_t lastCardLine = 0;   // the line on which the last of them ended
    std::optional<std::int64_t> lines;   // when asked for: the file's lines, as countLines gives them from its start
};

// Moves `reading` (of `fd`) over the cards that neither match nor raise
// when read, to the next one that does, or to the end of the data: reading
// on card after card then gives exactly what it gives without the pass, and
// the cards passed are those it would have read and not shown. Where the
// reading does not stand at a line's start after a whole card, or the rest
// of the file is small, nothing is passed. `look` is called now and then
// while the pass works, and may raise to stop it.
// Reached through CardFile::Reader::passUnmatchedCards.
CardsPassed passUnmatchedCards(FileSystem* files, int fd, CardLineReader& reading, SearchedField field,
                               std::string_view folded, bool countLines, const std::function<void()>& look,
                               const PartPassOptions& options = {});

}  // namespace vantor
