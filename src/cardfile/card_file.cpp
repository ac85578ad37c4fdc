#include "cardfile/card_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "cardfile/file_names.h"
#include "common/failure.h"

namespace vantor {

namespace {

constexpr unsigned char endMark = 26;      // Ctrl-Z: the data ends here
constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t writeChunk = 64 * 1024;

[[noreturn]] void pastEnd(const char* where) { throw Failure(FailureKind::InputPastEndOfFile, where); }

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a new entry in a folder durable. A file system that cannot sync a
// folder says so with EINVAL; a folder we may not open cannot be synced.
void syncFolder(FileSystem& files, const std::string& path, const char* where) {
    const std::string folder = folderOf(path);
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

// ---------------------------------------------------------------- lines

void CardFile::LineTracker::consume(unsigned char byte) {
    endedLine = false;
    lineEndTail = false;
    switch (byte) {
    case '\r':
        lineOfLast = line;
        if (state == State::AfterLoneLineFeed) {
            state = State::InLine;
        } else {
            endedLine = true;
            ++line;
            state = State::AfterLineEnd;
        }
        break;
    case '\n':
        if (state == State::AfterLineEnd) {
            lineOfLast = line - 1;
            lineEndTail = true;
            state = State::LineStart;
        } else {
            lineOfLast = line;
            state = State::AfterLoneLineFeed;
        }
        break;
    default:
        lineOfLast = line;
        state = State::InLine;
        break;
    }
}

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
    if (!tracker.atLineStart()) {
        // A carriage return right after a lone line feed stays inside the line,
        // so such a line needs a second one to end.
        file.lineEndFirst_ = tracker.state == LineTracker::State::AfterLoneLineFeed ? "\r\r\n" : "\r\n";
    }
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

    const std::string stem = folderOf(file.target_) + "/." + baseOf(file.target_) + ".tmp-" +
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
    buffer_ = std::move(other.buffer_);
    bufferPos_ = std::exchange(other.bufferPos_, 0);
    eof_ = std::exchange(other.eof_, false);
    tracker_ = std::exchange(other.tracker_, LineTracker{});
    cardFirstLine_ = other.cardFirstLine_;
    cardLastLine_ = other.cardLastLine_;
    cardOwnsLine_ = other.cardOwnsLine_;
    appendAt_ = other.appendAt_;
    cutPending_ = std::exchange(other.cutPending_, false);
    lineEndFirst_ = std::move(other.lineEndFirst_);
    target_ = std::move(other.target_);
    tempName_ = std::move(other.tempName_);
    hadOldFile_ = other.hadOldFile_;
    oldMode_ = other.oldMode_;
    pending_ = std::move(other.pending_);
    other.buffer_.clear();
    other.tempName_.clear();
    other.pending_.clear();
}

void CardFile::release() noexcept {
    if (fd_ >= 0) files_->close(fd_);
    fd_ = -1;
    if (mode_ == Mode::Rewriting && !tempName_.empty()) files_->unlink(tempName_.c_str());
    tempName_.clear();
    pending_.clear();
    buffer_.clear();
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

int CardFile::peekByte() {
    if (mode_ != Mode::Reading) return -1;
    if (bufferPos_ == buffer_.size()) {
        if (eof_) return -1;
        buffer_.resize(readChunk);
        const ssize_t got = files_->read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            const int error = errno;
            buffer_.clear();
            bufferPos_ = 0;
            raiseSystemFailure(error, "readLine");
        }
        buffer_.resize(static_cast<std::size_t>(got));
        bufferPos_ = 0;
        if (got == 0) {
            eof_ = true;
            return -1;
        }
    }
    const auto byte = static_cast<unsigned char>(buffer_[bufferPos_]);
    if (byte == endMark) {
        eof_ = true;   // nothing after it is ever read
        buffer_.clear();
        bufferPos_ = 0;
        return -1;
    }
    return byte;
}

int CardFile::nextByte() {
    const int byte = peekByte();
    if (byte < 0) return -1;
    ++bufferPos_;
    tracker_.consume(static_cast<unsigned char>(byte));
    return byte;
}

bool CardFile::atEnd() { return peekByte() < 0; }

std::string CardFile::readLine() {
    if (atEnd()) pastEnd("readLine");
    std::string line;
    for (;;) {
        const int byte = nextByte();
        if (byte < 0) break;
        if (tracker_.endedLine) {
            if (peekByte() == '\n') nextByte();
            break;
        }
        // A line feed left over from a line end the reader stopped inside.
        if (byte == 0 || tracker_.lineEndTail) continue;
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

// After a closing quote or a blank: blanks, then a comma or a line end is
// taken; anything else begins the next field.
void CardFile::finishField() {
    while (peekByte() == ' ') nextByte();
    const int byte = peekByte();
    if (byte == ',') {
        nextByte();
    } else if (byte == '\r') {
        nextByte();
        if (peekByte() == '\n') nextByte();
    }
}

std::string CardFile::readField(FieldKind kind) {
    int byte = peekByte();
    while (byte == ' ') {
        nextByte();
        byte = peekByte();
    }
    if (byte < 0) pastEnd("readCard");

    std::string field;
    if (kind == FieldKind::Text && byte == '"') {
        nextByte();
        for (;;) {
            byte = nextByte();
            if (byte < 0) return field;
            if (byte == '"') break;
            if (byte != 0) field.push_back(static_cast<char>(byte));
        }
        finishField();
        return field;
    }

    if (kind == FieldKind::Text) {
        for (;;) {
            byte = nextByte();
            if (byte < 0 || byte == ',') break;
            if (byte == '\r') {
                if (!tracker_.endedLine) continue;   // directly after a line feed of the field: dropped
                if (peekByte() == '\n') nextByte();
                break;
            }
            if (byte == '\n' || byte == 0) continue;
            field.push_back(static_cast<char>(byte));
        }
        const auto first = field.find_first_not_of(" \t");
        if (first == std::string::npos) return {};
        const auto last = field.find_last_not_of(' ');
        return field.substr(first, last - first + 1);
    }

    for (;;) {
        byte = peekByte();
        if (byte < 0) break;
        nextByte();
        if (byte == ',') break;
        if (byte == '\r') {
            if (peekByte() == '\n') nextByte();
            break;
        }
        if (byte == ' ') {
            finishField();
            break;
        }
        if (byte != 0) field.push_back(static_cast<char>(byte));
    }
    return field;
}

RawCard CardFile::readRawCard() {
    const std::int64_t firstLine = tracker_.line;
    const bool beganAtLineStart = tracker_.atLineStart();
    RawCard raw;
    raw.player = readField(FieldKind::Text);
    raw.maker = readField(FieldKind::Text);
    raw.year = readField(FieldKind::Number);
    raw.number = readField(FieldKind::Number);
    raw.condition = readField(FieldKind::Text);
    raw.value = readField(FieldKind::Number);
    cardFirstLine_ = firstLine;
    cardLastLine_ = tracker_.lineOfLast;
    const bool endedWithLine = tracker_.atLineStart() || atEnd();
    cardOwnsLine_ = beganAtLineStart && endedWithLine && cardFirstLine_ == cardLastLine_;
    return raw;
}

CardRecord CardFile::readCard() { return cardFromRaw(readRawCard()); }

// ---------------------------------------------------------------- writing

void CardFile::appendCard(const CardRecord& card) {
    if (mode_ != Mode::Appending) throw std::logic_error("appendCard on a file not open for appending");
    appendBytes(formatCardLine(card), "appendCard");
}

void CardFile::writeLine(std::string_view text) {
    if (mode_ == Mode::Appending) {
        appendBytes(text, "writeLine");
        return;
    }
    if (mode_ != Mode::Rewriting) throw std::logic_error("writeLine on a file not open for writing");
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

    if (cutPending_) {
        if (files_->ftruncate(fd_, appendAt_) != 0) raiseSystemFailure(errno, where);
        cutPending_ = false;
    }
    const ssize_t written = files_->write(fd_, bytes.data(), bytes.size());
    int error = 0;
    if (written < 0) error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size()) error = ENOSPC;
    else if (files_->fsync(fd_) != 0) error = errno;
    if (error != 0) {
        // Nothing of this card may stay behind.
        files_->ftruncate(fd_, appendAt_);
        files_->lseek(fd_, appendAt_, SEEK_SET);
        files_->fsync(fd_);
        raiseSystemFailure(error, where);
    }
    appendAt_ += static_cast<off_t>(bytes.size());
    lineEndFirst_.clear();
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
