// The passes a removal or an edit makes over the old file under its lock,
// each in pieces of a mebibyte, so that memory stays flat whatever the
// file's size: where its data ends, where the card shown is now, and the
// new file itself, copied in the same pass that checks the old one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/card_line_reader.h"
#include "cardfile/file_system.h"

namespace vantor {

struct DataScan {
    off_t end = 0;              // where reading stops (as dataExtentOf says)
    bool markInside = false;    // a byte 26 there lies inside the data
    // The CRC-32 of the bytes before `crcUpTo`, when they all lie in the data.
    std::optional<std::uint32_t> crcBefore;
};
// `size` is the file's size; `crcUpTo` negative asks for no CRC.
DataScan scanData(FileSystem& files, int fd, off_t size, off_t crcUpTo, const char* where);

// The line that begins at `offset` when its text is `text` and it ends
// there, at a line end or at `dataEnd`; the bytes before it are known to be
// those the card was read after, so it begins a line.
std::optional<LineSpan> lineAt(FileSystem& files, int fd, off_t offset, off_t dataEnd, std::string_view text,
                               const char* where);

// The one line of the data whose text is `text`; none when no line or more
// than one holds it.
std::optional<LineSpan> onlyLineHolding(FileSystem& files, int fd, off_t dataEnd, std::string_view text,
                                        const char* where);

// A card as the reading showed it: the text of its line, the CRC-32 of the
// bytes before it (none: not known) and where its line began.
struct ShownLine {
    std::string_view text;
    std::optional<std::uint32_t> before;
    off_t offset = -1;
};

// Writes to `to`, from its file offset, the data of the old file `from`
// (`size` bytes) with the shown card's line left out, or `replacement` (which
// holds no byte 26: the edit form refuses it) and a CR LF in its place: every other byte as it stands, up to where the data
// ends. The line is found as replaceCard says; "Card changed" when it is not
// found for certain and "File corrupted" for a byte 26 inside the data, with
// whatever was written to `to` then of no use. Gives the number of lines of
// what it wrote, as CardLineReader::countLines would count them. Where the
// line begins `crcAsideFrom` bytes or more into the file, the CRC-32 of the
// bytes before it is taken on a thread of its own while they are written.
std::int64_t copyChangingLine(FileSystem& files, int from, off_t size, int to, const ShownLine& shown,
                              const std::optional<std::string>& replacement, const char* where,
                              std::size_t crcAsideFrom = 8 << 20);

}  // namespace vantor
