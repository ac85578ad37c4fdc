// The passes a removal or an edit makes over the old file under its lock,
// each in pieces of a mebibyte, so that memory stays flat whatever the
// file's size: where its data ends, and where the card shown is now.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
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

}  // namespace vantor
