#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/card_file_io.h"
#include "cardfile/card_line_reader.h"
#include "common/failure.h"
#include "common/write_all.h"

namespace vantor {

void ensureExists(const std::string& typed, FileSystem& files) {
    constexpr const char* where = "ensureExists";
    const std::string name = diskNameOf(typed, files);
    // An existing file is only looked at, so that one the user may read but
    // not write can still be chosen and read. Otherwise as before: a missing
    // file is created, and one the user may only write is there.
    int fd = openRegular(files, name, O_RDONLY, 0, where);
    if (fd < 0) fd = openOrCreate(files, name, O_WRONLY, where);
    files.close(fd);
}

CardFile::Appender CardFile::openForAppend(const std::string& typed, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "openForAppend";
    const std::string name = diskNameOf(typed, files);
    Appender file;
    file.files_ = &files;
    file.wait_ = &wait;
    file.fd_ = OwnedDescriptor(files, openOrCreate(files, name, O_RDWR, where));
    file.name_ = name;
    // Refused before any card is typed; each append looks again under its lock.
    if (dataExtentOf(readFrom(files, file.fd_.get(), 0, where)).markInside) {
        throw Failure(FailureKind::FileCorrupted, where);
    }
    return file;
}

void CardFile::Appender::appendCard(const CardRecord& card) {
    appendBytes(formatCardLine(card), "appendCard");
}

bool CardFile::Appender::appendCards(const std::vector<CardRecord>& cards, std::int64_t lineLimit,
                                     std::int64_t* linesFound) {
    if (cards.empty()) return true;
    std::string lines;
    for (const CardRecord& card : cards) {
        if (!lines.empty()) lines.append("\r\n");
        lines.append(formatCardLine(card));
    }
    return appendBytes(lines, "appendCards", static_cast<std::int64_t>(cards.size()), lineLimit, linesFound);
}

void CardFile::Appender::writeLine(std::string_view text) { appendBytes(text, "writeLine"); }

void CardFile::Appender::lockCurrentForAppend(const char* where) {
    for (int round = 0;; ++round) {
        lockExclusive(*files_, fd_.get(), where, *wait_);
        if (stillNamed(*files_, name_, fd_.get(), where)) return;
        // Replaced or removed by another program since it was opened: the
        // cards go to the file the name names now.
        fd_.reset();
        if (round >= reopenLimit) raiseSystemFailure(EIO, where);
        fd_ = OwnedDescriptor(*files_, openOrCreate(*files_, name_, O_RDWR, where));
    }
}

bool CardFile::Appender::appendBytes(std::string_view text, const char* where, std::int64_t newLines,
                                     std::int64_t lineLimit, std::int64_t* linesFound) {
    // A handle that was never opened, or is closed, has no file to add to.
    if (files_ == nullptr || fd_.get() < 0) throw Failure(FailureKind::IllegalFunctionCall, where);
    lockCurrentForAppend(where);
    const int fd = fd_.get();
    const Unlocking unlocking(*files_, fd);

    // Where the data ends now, whatever other programs wrote since the last card.
    const std::string now = readFrom(*files_, fd, 0, where);
    const DataExtent extent = dataExtentOf(now);
    if (extent.markInside) throw Failure(FailureKind::FileCorrupted, where);
    // Counted where no other writer can add a line meanwhile.
    if (lineLimit >= 0) {
        const auto lines = static_cast<std::int64_t>(splitLines(std::string_view(now).substr(0, extent.end)).size());
        if (lines + newLines > lineLimit) {
            if (linesFound != nullptr) *linesFound = lines;
            return false;
        }
    }
    std::string bytes = lineEndBeforeAppend(std::string_view(now).substr(0, extent.end));
    bytes.append(text);
    bytes.append("\r\n");

    // An end mark and what follows it go with this card. The card is written
    // over them and only once it is synced is the rest cut off, so that
    // whichever step fails, the bytes kept here put the file back exactly as
    // it was.
    const auto at = static_cast<off_t>(extent.end);
    const std::string tail = now.substr(extent.end);
    const off_t end = at + static_cast<off_t>(bytes.size());

    // Over a longer tail the card is followed by a byte 26 of its own, so that
    // until the cut is made (a kill, a lost power) the rest is still not data:
    // what stays after it is a part of an end mark's padding, so an end mark too.
    const bool overTail = tail.size() > bytes.size();
    if (overTail) bytes.push_back(static_cast<char>(endMark));
    ssize_t written = -1;
    int error = 0;
    if (files_->lseek(fd, at, SEEK_SET) < 0) error = errno;
    else if ((written = files_->write(fd, bytes.data(), bytes.size())) < 0) error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size()) error = ENOSPC;
    else if (files_->fsync(fd) != 0) error = errno;
    else if (overTail && files_->ftruncate(fd, end) != 0) error = errno;
    else if (overTail && files_->fsync(fd) != 0) error = errno;
    if (error != 0) {
        // Nothing of this card may stay behind.
        if (written > 0 || tail.empty()) {
            files_->lseek(fd, at, SEEK_SET);
            writeAll([&](const char* from, std::size_t size) { return files_->write(fd, from, size); }, tail.data(),
                     tail.size());
            files_->ftruncate(fd, at + static_cast<off_t>(tail.size()));
        }
        files_->fsync(fd);
        raiseSystemFailure(error, where);
    }
    // The descriptor stands where the next card belongs, though each one
    // looks for its place again.
    files_->lseek(fd, end, SEEK_SET);
    return true;
}

}  // namespace vantor
