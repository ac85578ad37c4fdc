#include "cardfile/card_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "cardfile/fast_card_readers.h"
#include "cardfile/file_names.h"
#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"

namespace vantor {

namespace {

constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t writeChunk = 64 * 1024;

// Makes a new entry in a folder durable. A file system that cannot sync a
// folder says so with EINVAL; a folder we may not open cannot be synced.
void syncFolder(FileSystem& files, const std::string& path, const char* where) {
    const std::string folder = splitPath(path).folder;
    const int fd = files.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return;
    const int result = files.fsync(fd);
    const int error = errno;
    files.close(fd);
    if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS) raiseSystemFailure(error, where);
}

// Opens an existing file or creates it; the creation is made durable.
int openOrCreate(FileSystem& files, const std::string& name, int flags, const char* where) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = files.open(name.c_str(), flags, 0);
        if (fd >= 0) return fd;
        if (errno != ENOENT) break;
        fd = files.open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            try {
                syncFolder(files, name, where);
            } catch (...) {
                files.close(fd);
                throw;
            }
            return fd;
        }
        if (errno != EEXIST) break;   // made by someone else meanwhile: open it
    }
    throw Failure(openFailureKind(errno, name, files), where);
}

// Refuses what cannot hold cards: a folder of that name.
void requireRegular(FileSystem& files, int fd, const char* where) {
    struct stat info {};
    if (files.fstat(fd, &info) != 0) {
        const int error = errno;
        files.close(fd);
        raiseSystemFailure(error, where);
    }
    if (S_ISDIR(info.st_mode)) {
        files.close(fd);
        throw Failure(FailureKind::PathFileAccessError, where);
    }
}

}  // namespace

// ---------------------------------------------------------------- opening

void ensureExists(const std::string& name, FileSystem& files) {
    checkFileName(name);
    const int fd = openOrCreate(files, name, O_WRONLY, "ensureExists");
    files.close(fd);
}

CardFile CardFile::openForReading(const std::string& name, FileSystem& files) {
    checkFileName(name);
    const int fd = files.open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) throw Failure(openFailureKind(errno, name, files), "openForReading");
    requireRegular(files, fd, "openForReading");
    CardFile file;
    file.files_ = &files;
    file.fd_ = fd;
    file.name_ = name;
    file.mode_ = Mode::Reading;
    file.reader_ = CardLineReader(files, fd);
    return file;
}

CardFile CardFile::openForAppend(const std::string& name, FileSystem& files) {
    constexpr const char* where = "openForAppend";
    checkFileName(name);
    const int fd = openOrCreate(files, name, O_RDWR, where);
    requireRegular(files, fd, where);

    CardFile file;
    file.files_ = &files;
    file.fd_ = fd;
    file.name_ = name;
    file.mode_ = Mode::Appending;

    // Find where the data ends, and how its last line stands.
    LineTracker tracker;
    off_t total = 0;
    bool found = false;
    std::string chunk(readChunk, '\0');
    while (!found) {
        const ssize_t got = files.read(fd, chunk.data(), chunk.size());
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
            if (byte == endMark) {
                found = true;
                total += i;
                break;
            }
            tracker.consume(byte);
        }
        if (!found) total += got;
    }
    file.appendAt_ = total;
    file.cutPending_ = found;
    file.lineEndFirst_ = tracker.lineEndNeeded();
    if (files.lseek(fd, file.appendAt_, SEEK_SET) < 0) raiseSystemFailure(errno, where);
    return file;
}

CardFile CardFile::openForRewrite(const std::string& name, FileSystem& files) {
    constexpr const char* where = "openForRewrite";
    checkFileName(name);
    CardFile file;
    file.files_ = &files;
    file.name_ = name;
    file.target_ = files.targetOf(name);

    // The old file must be one we could write, as if it were rewritten in place.
    const int probe = files.open(file.target_.c_str(), O_WRONLY | O_NONBLOCK, 0);
    if (probe >= 0) {
        struct stat info {};
        const int result = files.fstat(probe, &info);
        const int error = errno;
        files.close(probe);
        if (result != 0) raiseSystemFailure(error, where);
        file.hadOldFile_ = true;
        file.oldMode_ = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw Failure(openFailureKind(errno, file.target_, files), where);
    }

    const PathParts parts = splitPath(file.target_);
    const std::string stem = parts.folder + "/." + parts.base + ".tmp+" +
                             std::to_string(static_cast<long>(::getpid()));
    for (int n = 0;; ++n) {
        file.tempName_ = n == 0 ? stem : stem + "-" + std::to_string(n);
        file.fd_ = files.open(file.tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (file.fd_ >= 0) break;
        if (errno != EEXIST || n >= 1000) {
            const int error = errno;
            file.tempName_.clear();
            throw Failure(openFailureKind(error, file.target_, files), where);
        }
    }
    file.mode_ = Mode::Rewriting;
    return file;
}

// ---------------------------------------------------------------- lifetime

CardFile::CardFile(CardFile&& other) noexcept { takeFrom(other); }

CardFile& CardFile::operator=(CardFile&& other) noexcept {
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

CardFile::~CardFile() { release(); }

void CardFile::takeFrom(CardFile& other) noexcept {
    files_ = other.files_;
    mode_ = std::exchange(other.mode_, Mode::Closed);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    reader_ = std::exchange(other.reader_, CardLineReader{});
    appendAt_ = other.appendAt_;
    cutPending_ = std::exchange(other.cutPending_, false);
    lineEndFirst_ = std::move(other.lineEndFirst_);
    target_ = std::move(other.target_);
    tempName_ = std::move(other.tempName_);
    hadOldFile_ = other.hadOldFile_;
    oldMode_ = other.oldMode_;
    pending_ = std::move(other.pending_);
    other.tempName_.clear();
    other.pending_.clear();
}

void CardFile::release() noexcept {
    if (fd_ >= 0) files_->close(fd_);
    fd_ = -1;
    if (mode_ == Mode::Rewriting && !tempName_.empty()) files_->unlink(tempName_.c_str());
    tempName_.clear();
    pending_.clear();
    reader_ = CardLineReader{};
    mode_ = Mode::Closed;
}

void CardFile::closeFile() {
    if (mode_ == Mode::Rewriting) {
        commitRewrite();
        return;
    }
    // Reading needs nothing written; every appended card is on the disk already,
    // so a late error of close changes nothing of the file.
    release();
}

void CardFile::commitRewrite() {
    constexpr const char* where = "closeFile";
    try {
        flushPending(where);
        if (hadOldFile_ && files_->fchmod(fd_, oldMode_) != 0) raiseSystemFailure(errno, where);
        if (files_->fsync(fd_) != 0) raiseSystemFailure(errno, where);
        const int fd = std::exchange(fd_, -1);
        if (files_->close(fd) != 0) raiseSystemFailure(errno, where);
        if (files_->rename(tempName_.c_str(), target_.c_str()) != 0) {
            throw Failure(openFailureKind(errno, target_, *files_), where);
        }
    } catch (...) {
        release();
        throw;
    }
    tempName_.clear();
    mode_ = Mode::Closed;
    syncFolder(*files_, target_, where);
}

// ---------------------------------------------------------------- reading

bool CardFile::atEnd() { return reader_.atEnd(); }

std::string CardFile::readLine() { return reader_.readLine(); }

// Takes the card at the reading position when one of the fast readers
// accepts its line, leaving the reader where the byte-by-byte reading would.
bool CardFile::takeFastCard(CardLineFields& fields) {
    const std::size_t taken = fastCardLine(reader_.heldAtLineStart(), fields);
    if (taken == 0) return false;
    reader_.takeCardLine(taken);
    return true;
}

RawCard CardFile::readRawCard() {
    // Nearly every card is one whole line in the program's own form.
    if (CardLineFields quick; takeFastCard(quick)) {
        return RawCard{std::string(quick.player), std::string(quick.maker),     std::string(quick.year),
                       std::string(quick.number), std::string(quick.condition), std::string(quick.value)};
    }

    return reader_.readRawCard();
}

CardRecord CardFile::readCard() {
    // The quick form converts the numbers straight from the line, as
    // cardFromRaw converts a raw card's: year, number, then the value.
    if (CardLineFields quick; takeFastCard(quick)) {
        const std::int16_t year = storedInt16(quick.year, reader_.bufferStart());
        const std::int16_t number = storedInt16(quick.number, reader_.bufferStart());
        const Money value = storedMoney(quick.value, reader_.bufferStart());
        return CardRecord{std::string(quick.player), std::string(quick.maker), year, number,
                          std::string(quick.condition), value};
    }
    return cardFromRaw(readRawCard());
}

Money CardFile::readCardValue() {
    // The year and number are converted only for the failures they raise.
    if (CardLineFields quick; takeFastCard(quick)) {
        static_cast<void>(storedInt16(quick.year, reader_.bufferStart()));
        static_cast<void>(storedInt16(quick.number, reader_.bufferStart()));
        return storedMoney(quick.value, reader_.bufferStart());
    }
    return cardFromRaw(readRawCard()).value;
}

// ---------------------------------------------------------------- writing

void CardFile::appendCard(const CardRecord& card) {
    if (mode_ != Mode::Appending) throw Failure(FailureKind::IllegalFunctionCall, "appendCard");
    appendBytes(formatCardLine(card), "appendCard");
}

void CardFile::writeLine(std::string_view text) {
    if (mode_ == Mode::Appending) {
        appendBytes(text, "writeLine");
        return;
    }
    if (mode_ != Mode::Rewriting) throw Failure(FailureKind::IllegalFunctionCall, "writeLine");
    pending_.append(text);
    pending_.append("\r\n");
    if (pending_.size() >= writeChunk) {
        try {
            flushPending("writeLine");
        } catch (...) {
            release();
            throw;
        }
    }
}

void CardFile::appendBytes(std::string_view text, const char* where) {
    std::string bytes = lineEndFirst_;
    bytes.append(text);
    bytes.append("\r\n");

    // What follows the first byte 26 goes with the first card. The card is
    // written over it and only then is the rest cut off, so that whichever
    // step fails, the bytes kept here put the file back exactly as it was.
    const bool cutting = cutPending_;
    std::string tail;
    if (cutting) tail = readFrom(appendAt_, where);
    const off_t end = appendAt_ + static_cast<off_t>(bytes.size());

    // Over a longer tail the card is followed by a byte 26 of its own, so that
    // until the cut is made (a kill, a lost power) the rest is still not data.
    const bool overTail = cutting && tail.size() > bytes.size();
    if (overTail) bytes.push_back(static_cast<char>(endMark));
    const ssize_t written = files_->write(fd_, bytes.data(), bytes.size());
    int error = 0;
    if (written < 0) error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size()) error = ENOSPC;
    else if (overTail && files_->ftruncate(fd_, end) != 0) error = errno;
    else if (files_->fsync(fd_) != 0) error = errno;
    if (error != 0) {
        // Nothing of this card may stay behind.
        if (written > 0 || !cutting) {
            files_->lseek(fd_, appendAt_, SEEK_SET);
            for (std::size_t done = 0; done < tail.size();) {
                const ssize_t n = files_->write(fd_, tail.data() + done, tail.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            files_->ftruncate(fd_, appendAt_ + static_cast<off_t>(tail.size()));
        }
        files_->lseek(fd_, appendAt_, SEEK_SET);
        files_->fsync(fd_);
        raiseSystemFailure(error, where);
    }
    cutPending_ = false;
    appendAt_ = end;
    lineEndFirst_.clear();
}

std::string CardFile::readFrom(off_t offset, const char* where) {
    std::string bytes;
    std::string chunk(readChunk, '\0');
    for (;;) {
        const ssize_t got = files_->pread(fd_, chunk.data(), chunk.size(), offset);
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) return bytes;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

void CardFile::flushPending(const char* where) {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t written = files_->write(fd_, pending_.data() + done, pending_.size() - done);
        if (written < 0) raiseSystemFailure(errno, where);
        if (written == 0) raiseSystemFailure(ENOSPC, where);
        done += static_cast<std::size_t>(written);
    }
    pending_.clear();
}

}  // namespace vantor
