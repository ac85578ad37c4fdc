#include "cardfile/card_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "cardfile/disk_names.h"
#include "cardfile/fast_card_readers.h"
#include "cardfile/file_names.h"
#include "cardfile/money.h"
#include "cardfile/number_conversions.h"
#include "cardfile/rewrite_scan.h"
#include "common/failure.h"
#include "common/text.h"

namespace vantor {

namespace {

constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t writeChunk = 64 * 1024;

// How often a writer opens the file again when each file it locks has been
// replaced by the time it holds the lock; only a file replaced without end
// gets that far.
constexpr int reopenLimit = 100;

// The part of the data file's name the temporary name keeps: with the dot,
// ".tmp+", a process number and a count it stays far below the 255 bytes a
// name may have, whatever the data file is called.
constexpr std::size_t tempNameKeeps = 200;

[[noreturn]] void badFileMode(const char* where, const std::string& name) {
    throw Failure(FailureKind::BadFileMode, where, "cannot use " + fullPathOf(name) + ": not a regular file");
}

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

// Opens `name` without waiting on whatever it names (a FIFO, a device) and
// keeps the descriptor only for a regular file: anything else is "Bad file
// mode". Any other failed open gives -1 with errno as the open left it.
int openRegular(FileSystem& files, const std::string& name, int flags, mode_t mode, const char* where) {
    const int fd = files.open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        const int error = errno;
        // A FIFO with no reader, or a folder opened for writing, fails to open
        // at all: the name is there, but it is no file.
        struct stat named {};
        if (error != ENOENT && files.stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) badFileMode(where, name);
        errno = error;
        return -1;
    }
    struct stat info {};
    if (files.fstat(fd, &info) != 0) {
        const int error = errno;
        files.close(fd);
        raiseSystemFailure(error, where);
    }
    if (!S_ISREG(info.st_mode)) {
        files.close(fd);
        badFileMode(where, name);
    }
    return fd;
}

// Opens an existing file or creates it; the creation is made durable.
int openOrCreate(FileSystem& files, const std::string& name, int flags, const char* where) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openRegular(files, name, flags, 0, where);
        if (fd >= 0) return fd;
        if (errno != ENOENT) break;
        fd = openRegular(files, name, flags | O_CREAT | O_EXCL, 0666, where);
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
    const int error = errno;
    throw Failure(openFailureKind(error, name, files), where, systemReason(error, "cannot create", name));
}

// Takes the exclusive lock, for as long as another program holds it, with
// `wait` asked between tries; a waiter that gives up is "Not saved". A file
// system that has no locks at all (some network and user-space ones) is
// written unlocked, as a single program would write it: refusing would leave
// such a folder with no way to add a card.
void lockExclusive(FileSystem& files, int fd, const char* where, LockWait& wait) {
    for (int refusals = 0;; ++refusals) {
        const int result = files.flock(fd, LOCK_EX | LOCK_NB);
        const int error = errno;
        const bool busy = result != 0 && (error == EWOULDBLOCK || error == EAGAIN);
        if (!busy) {
            if (refusals > 0) wait.waitOver();
            if (result == 0 || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL) return;
            raiseSystemFailure(error, where);
        }
        if (!wait.waitAgain(refusals + 1)) {
            wait.waitOver();
            throw Failure(FailureKind::NotSaved, where);
        }
    }
}

// Whether `name` still names the file open on `fd`: another program's rewrite
// puts a new file under the name, and the old one is then nobody's.
bool stillNamed(FileSystem& files, const std::string& name, int fd, const char* where) {
    struct stat open {}, named {};
    if (files.fstat(fd, &open) != 0) raiseSystemFailure(errno, where);
    if (files.stat(name.c_str(), &named) != 0) {
        if (errno == ENOENT) return false;
        raiseSystemFailure(errno, where);
    }
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Releases a lock taken with lockExclusive when it goes out of scope.
class Unlocking {
public:
    Unlocking(FileSystem& files, int fd) : files_(files), fd_(fd) {}
    ~Unlocking() { files_.flock(fd_, LOCK_UN); }
    Unlocking(const Unlocking&) = delete;
    Unlocking& operator=(const Unlocking&) = delete;

private:
    FileSystem& files_;
    int fd_;
};

// The names of the file `old` that are our own backup's: the backup, when a
// rewrite was cut off after it was made and before the new file took the
// data file's name, and a backup's hidden name a killed rewrite left (which
// goes: under the lock no rewrite of ours is under way).
nlink_t backupLinksTo(FileSystem& files, const std::string& target, const struct stat& old) {
    const auto same = [&](const std::string& path) {
        struct stat named {};
        return files.stat(path.c_str(), &named) == 0 && named.st_dev == old.st_dev && named.st_ino == old.st_ino;
    };
    nlink_t ours = same(backupNameOf(target)) ? 1 : 0;
    const PathParts parts = splitPath(target);
    const std::string hidden = "." + parts.base.substr(0, tempNameKeeps) + ".tmp+";
    for (const std::string& entry : files.namesIn(parts.folder)) {
        if (!entry.starts_with(hidden) || entry.find(".bak", hidden.size()) == std::string::npos) continue;
        const std::string path = parts.folder + "/" + entry;
        if (same(path) && files.unlink(path.c_str()) == 0) ++ours;
    }
    return ours;
}

// Gives the new file of a rewrite the old one's owner, group and mode, as far
// as the system lets this user: the owner only the superuser may give, the
// group a member of it. A file whose group cannot be kept falls, for that
// group's members, to what others may do with it; unless that is no less than
// they had, the rewrite is refused, so that nobody loses access to the file.
void keepOwnership(FileSystem& files, int fd, const struct stat& old, const char* where) {
    if (files.fchown(fd, old.st_uid, old.st_gid) != 0) {
        static_cast<void>(files.fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    }
    struct stat made {};
    if (files.fstat(fd, &made) != 0) raiseSystemFailure(errno, where);
    const mode_t mode = old.st_mode & 07777;
    if (made.st_gid != old.st_gid) {
        const mode_t groupMay = (mode >> 3) & 07, othersMay = mode & 07;
        // The bits of the old group then fall to the new one, which never
        // gets more than others had.
        if ((groupMay & ~othersMay) != 0) throw Failure(FailureKind::GroupNotKept, where);
    }
    if (files.fchmod(fd, mode) != 0) raiseSystemFailure(errno, where);
}

std::string readFrom(FileSystem& files, int fd, off_t offset, const char* where) {
    std::string bytes;
    // Room for what the file holds now and a byte more, which shows at once
    // that nothing follows; a file that grows meanwhile takes more reads.
    struct stat info {};
    std::size_t chunkBytes = readChunk;
    if (files.fstat(fd, &info) == 0 && info.st_size >= offset)
        chunkBytes = std::min(readChunk, static_cast<std::size_t>(info.st_size - offset) + 1);
    std::string chunk(chunkBytes, '\0');
    for (;;) {
        const ssize_t got = files.pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) raiseSystemFailure(errno, where);
        if (got == 0) return bytes;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

// A backup that could not be made: the rewrite stops, and says where and why.
[[noreturn]] void cannotKeep(FileSystem& files, int error, const std::string& backup, const char* where) {
    throw Failure(openFailureKind(error, backup, files), where, systemReason(error, "cannot keep", backup));
}

}  // namespace

// ---------------------------------------------------------------- opening

void ensureExists(const std::string& typed, FileSystem& files) {
    constexpr const char* where = "ensureExists";
    checkFileName(typed);
    const std::string name = diskPath(typed, files);   // the file system's name for it
    // An existing file is only looked at, so that one the user may read but
    // not write can still be chosen and read. Otherwise as before: a missing
    // file is created, and one the user may only write is there.
    int fd = openRegular(files, name, O_RDONLY, 0, where);
    if (fd < 0) fd = openOrCreate(files, name, O_WRONLY, where);
    files.close(fd);
}

CardFile CardFile::openForReading(const std::string& typed, FileSystem& files) {
    constexpr const char* where = "openForReading";
    checkFileName(typed);
    const std::string name = diskPath(typed, files);   // the file system's name for it
    const int fd = openRegular(files, name, O_RDONLY, 0, where);
    if (fd < 0) {
        const int error = errno;
        throw Failure(openFailureKind(error, name, files), where, systemReason(error, "cannot open", name));
    }
    CardFile file;
    file.files_ = &files;
    file.fd_ = fd;
    file.name_ = name;
    file.mode_ = Mode::Reading;
    file.reader_ = CardLineReader(files, fd);
    return file;
}

CardFile CardFile::openForAppend(const std::string& typed, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "openForAppend";
    checkFileName(typed);
    const std::string name = diskPath(typed, files);   // the file system's name for it
    CardFile file;
    file.files_ = &files;
    file.wait_ = &wait;
    file.fd_ = openOrCreate(files, name, O_RDWR, where);
    file.name_ = name;
    file.mode_ = Mode::Appending;
    // Refused before any card is typed; each append looks again under its lock.
    if (dataExtentOf(readFrom(files, file.fd_, 0, where)).markInside) throw Failure(FailureKind::FileCorrupted, where);
    return file;
}

CardFile CardFile::openForRewrite(const std::string& typed, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "openForRewrite";
    checkFileName(typed);
    const std::string name = diskPath(typed, files);   // the file system's name for it
    CardFile file;
    file.files_ = &files;
    file.wait_ = &wait;
    file.name_ = name;
    file.mode_ = Mode::Rewriting;

    // The old file, locked, and still the one the name names. It must be one
    // we could write, as if it were rewritten in place.
    for (int round = 0; file.lockedFd_ < 0; ++round) {
        const int fd = openRegular(files, name, O_RDWR, 0, where);
        if (fd < 0) {
            if (errno != ENOENT) throw Failure(openFailureKind(errno, name, files), where);
            break;   // no old file: nothing to lock, nothing to keep
        }
        file.lockedFd_ = fd;
        lockExclusive(files, fd, where, wait);
        if (stillNamed(files, name, fd, where)) break;
        files.close(std::exchange(file.lockedFd_, -1));
        if (round >= reopenLimit) raiseSystemFailure(EIO, where);
    }
    struct stat& old = file.old_;
    file.target_ = files.targetOf(name);
    if (file.lockedFd_ >= 0) {
        if (files.fstat(file.lockedFd_, &old) != 0) raiseSystemFailure(errno, where);
        if (old.st_nlink > 1 && old.st_nlink - backupLinksTo(files, file.target_, old) > 1) {
            throw Failure(FailureKind::FileHasLinks, where);
        }
    }

    const PathParts parts = splitPath(file.target_);
    const std::string stem = parts.folder + "/." + parts.base.substr(0, tempNameKeeps) + ".tmp+" +
                             std::to_string(static_cast<long>(::getpid()));
    // Readable by its owner alone until it has the old file's owner and mode,
    // and that before any card is written into it; with no old file to take
    // them from, it stays so.
    constexpr mode_t createMode = 0600;
    for (int n = 0;; ++n) {
        file.tempName_ = n == 0 ? stem : stem + "-" + std::to_string(n);
        file.fd_ = files.open(file.tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, createMode);
        if (file.fd_ >= 0) break;
        if (errno != EEXIST || n >= 1000) {
            const int error = errno;
            file.tempName_.clear();
            throw Failure(openFailureKind(error, file.target_, files), where);
        }
    }
    if (file.lockedFd_ >= 0) keepOwnership(files, file.fd_, old, where);
    return file;
}

void CardFile::replaceCard(const std::string& name, const ShownCard& shown,
                           const std::optional<std::string>& replacement, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "replaceCard";
    CardFile out = openForRewrite(name, files, wait);
    if (out.lockedFd_ < 0) throw Failure(FailureKind::CardChanged, where);   // the file is gone
    const bool placeKnown = shown.before && shown.offset >= 0;
    const DataScan scan = scanData(files, out.lockedFd_, out.old_.st_size, placeKnown ? shown.offset : -1, where);
    if (scan.markInside) throw Failure(FailureKind::FileCorrupted, where);

    // Where it was shown, while every byte before it is what the reading read;
    // else the one line that holds the same bytes. Lines may have come or gone
    // before it, or been rewritten in place, so its old place may hold another
    // card, or a copy of it that cannot be told from it; and no line means it
    // was changed or removed.
    std::optional<LineSpan> found;
    if (placeKnown && scan.crcBefore == shown.before) {
        found = lineAt(files, out.lockedFd_, shown.offset, scan.end, shown.bytes, where);
    }
    if (!found) found = onlyLineHolding(files, out.lockedFd_, scan.end, shown.bytes, where);
    if (!found) throw Failure(FailureKind::CardChanged, where);

    // The runs before and after the line go across as they stand.
    out.copyOld(0, found->begin, where);
    if (replacement) {
        out.pending_.assign(*replacement);
        out.pending_.append("\r\n");
        out.flushPending(where);
    }
    out.copyOld(found->end, static_cast<std::size_t>(scan.end), where);
    out.closeFile();
}

void CardFile::copyOld(std::size_t from, std::size_t to, const char* where) {
    if (to <= from) return;
    if (files_->copyRange(lockedFd_, static_cast<off_t>(from), fd_, to - from) != 0) {
        const int error = errno;
        release();
        raiseSystemFailure(error, where);
    }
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
    wait_ = other.wait_;
    old_ = other.old_;
    mode_ = std::exchange(other.mode_, Mode::Closed);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    reader_ = std::exchange(other.reader_, CardLineReader{});
    lockedFd_ = std::exchange(other.lockedFd_, -1);
    target_ = std::move(other.target_);
    tempName_ = std::move(other.tempName_);
    pending_ = std::move(other.pending_);
    other.tempName_.clear();
    other.pending_.clear();
}

void CardFile::release() noexcept {
    if (fd_ >= 0) files_->close(fd_);
    fd_ = -1;
    if (mode_ == Mode::Rewriting && !tempName_.empty()) files_->unlink(tempName_.c_str());
    tempName_.clear();
    // Closing the old file's only descriptor gives up its lock, and only once
    // the new file is in place or gone.
    if (lockedFd_ >= 0) files_->close(lockedFd_);
    lockedFd_ = -1;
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
        if (files_->fsync(fd_) != 0) raiseSystemFailure(errno, where);
        const int fd = std::exchange(fd_, -1);
        if (files_->close(fd) != 0) raiseSystemFailure(errno, where);
        keepBackup(where);
        if (files_->rename(tempName_.c_str(), target_.c_str()) != 0) {
            throw Failure(openFailureKind(errno, target_, *files_), where);
        }
        tempName_.clear();
        syncFolder(*files_, target_, where);
    } catch (...) {
        release();
        throw;
    }
    release();
}

std::string backupNameOf(const std::string& path) {
    const PathParts parts = splitPath(path);
    const auto dot = parts.base.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    std::string base = parts.base;
    // A data file named as a backup keeps its own name: its backup is beside it.
    if (!hasExtension || upperCased(base.substr(dot + 1)) == "BAK") base += ".BAK";
    else base = base.substr(0, dot) + ".BAK";
    return (parts.folder == "." && path.find('/') == std::string::npos ? std::string() : parts.folder + "/") + base;
}

void CardFile::keepBackup(const char* where) {
    if (lockedFd_ < 0) return;   // no old file, nothing to keep
    const std::string backup = backupNameOf(target_);
    // Made under a hidden name and renamed over the last backup, so that a
    // backup is always whole; a hard link where the file system has them.
    std::string made;
    for (int n = 0;; ++n) {
        made = tempName_ + ".bak" + (n == 0 ? std::string() : "-" + std::to_string(n));
        if (files_->link(target_.c_str(), made.c_str()) == 0) break;
        if (errno == EEXIST && n < 1000) continue;
        copyForBackup(made, where);
        break;
    }
    if (files_->rename(made.c_str(), backup.c_str()) != 0) {
        const int error = errno;
        files_->unlink(made.c_str());
        cannotKeep(*files_, error, backup, where);
    }
    // A backup that is already this very file (a rewrite cut off after it was
    // made) is left as it is by the rename, and the hidden name with it.
    files_->unlink(made.c_str());
}

// Where no hard link can be made: a copy of the old file, with its owner,
// group and mode, synced before it replaces the last backup.
void CardFile::copyForBackup(std::string& made, const char* where) {
    int fd = -1;
    for (int n = 0; fd < 0; ++n) {
        made = tempName_ + ".bak" + std::to_string(n);
        fd = files_->open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && (errno != EEXIST || n >= 1000)) cannotKeep(*files_, errno, backupNameOf(target_), where);
    }
    int error = 0;
    try {
        keepOwnership(*files_, fd, old_, where);
    } catch (...) {
        files_->close(fd);
        files_->unlink(made.c_str());
        throw;
    }
    if (files_->copyRange(lockedFd_, 0, fd, static_cast<std::size_t>(old_.st_size)) != 0 || files_->fsync(fd) != 0) {
        error = errno;
    }
    if (files_->close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        files_->unlink(made.c_str());
        raiseSystemFailure(error, where);
    }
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
    if (std::optional<RawCard> raw = readRawCardUnlessCut()) return std::move(*raw);
    throw cardCutShort();
}

std::optional<RawCard> CardFile::readRawCardUnlessCut() {
    // Nearly every card is one whole line in the program's own form.
    if (CardLineFields fields; takeFastCard(fields)) {
        return RawCard{std::string(fields.player), std::string(fields.maker),     std::string(fields.year),
                       std::string(fields.number), std::string(fields.condition), std::string(fields.value)};
    }
    std::optional<RawCard> raw(std::in_place);
    if (!reader_.readRawCard(*raw)) return std::nullopt;
    return raw;
}

CardRecord CardFile::readCard() {
    // A line the fast readers take has its numbers converted straight from it, as
    // cardFromRaw converts a raw card's: year, number, then the value.
    if (CardLineFields fields; takeFastCard(fields)) {
        const std::int16_t year = storedInt16(fields.year, reader_.bufferStart());
        const std::int16_t number = storedInt16(fields.number, reader_.bufferStart());
        const Money value = storedMoney(fields.value, reader_.bufferStart());
        return CardRecord{std::string(fields.player), std::string(fields.maker), year, number,
                          std::string(fields.condition), value};
    }
    return cardFromRaw(readRawCard());
}

Money CardFile::readCardValue() { return readCardValueFrom(reader_); }

std::optional<Money> CardFile::readCardValueUnlessCut() { return vantor::readCardValueUnlessCut(reader_); }


ShownCard CardFile::lastCardShown() const {
    constexpr const char* where = "lastCardShown";
    if (mode_ != Mode::Reading || !reader_.lastCardOwnsLine()) throw Failure(FailureKind::FileCorrupted, where);
    // The bytes the card was read from, not the file's bytes at its offset
    // now: a program that rewrote the file in place since has put another
    // card there.
    std::string bytes = reader_.lastCardBytes();
    const std::vector<LineSpan> lines = splitLines(bytes);
    bytes.resize(lines.empty() ? 0 : lines.front().textEnd);
    return ShownCard{std::move(bytes), reader_.crcBeforeLastCard(), reader_.lastCardBegin()};
}

// ---------------------------------------------------------------- writing

void CardFile::appendCard(const CardRecord& card) {
    if (mode_ != Mode::Appending) throw Failure(FailureKind::IllegalFunctionCall, "appendCard");
    appendBytes(formatCardLine(card), "appendCard");
}

bool CardFile::appendCards(const std::vector<CardRecord>& cards, std::int64_t lineLimit) {
    if (mode_ != Mode::Appending) throw Failure(FailureKind::IllegalFunctionCall, "appendCards");
    if (cards.empty()) return true;
    std::string lines;
    for (const CardRecord& card : cards) {
        if (!lines.empty()) lines.append("\r\n");
        lines.append(formatCardLine(card));
    }
    return appendBytes(lines, "appendCards", static_cast<std::int64_t>(cards.size()), lineLimit);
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

void CardFile::lockCurrentForAppend(const char* where) {
    for (int round = 0;; ++round) {
        lockExclusive(*files_, fd_, where, *wait_);
        if (stillNamed(*files_, name_, fd_, where)) return;
        // Replaced or removed by another program since it was opened: the
        // cards go to the file the name names now.
        files_->close(std::exchange(fd_, -1));
        if (round >= reopenLimit) raiseSystemFailure(EIO, where);
        fd_ = openOrCreate(*files_, name_, O_RDWR, where);
    }
}

bool CardFile::appendBytes(std::string_view text, const char* where, std::int64_t newLines, std::int64_t lineLimit) {
    lockCurrentForAppend(where);
    const Unlocking unlocking(*files_, fd_);

    // Where the data ends now, whatever other programs wrote since the last card.
    const std::string now = readFrom(*files_, fd_, 0, where);
    const DataExtent extent = dataExtentOf(now);
    if (extent.markInside) throw Failure(FailureKind::FileCorrupted, where);
    // Counted where no other writer can add a line meanwhile.
    if (lineLimit >= 0 &&
        static_cast<std::int64_t>(splitLines(std::string_view(now).substr(0, extent.end)).size()) + newLines > lineLimit)
        return false;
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
    if (files_->lseek(fd_, at, SEEK_SET) < 0) error = errno;
    else if ((written = files_->write(fd_, bytes.data(), bytes.size())) < 0) error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size()) error = ENOSPC;
    else if (files_->fsync(fd_) != 0) error = errno;
    else if (overTail && files_->ftruncate(fd_, end) != 0) error = errno;
    else if (overTail && files_->fsync(fd_) != 0) error = errno;
    if (error != 0) {
        // Nothing of this card may stay behind.
        if (written > 0 || tail.empty()) {
            files_->lseek(fd_, at, SEEK_SET);
            for (std::size_t done = 0; done < tail.size();) {
                const ssize_t n = files_->write(fd_, tail.data() + done, tail.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            files_->ftruncate(fd_, at + static_cast<off_t>(tail.size()));
        }
        files_->fsync(fd_);
        raiseSystemFailure(error, where);
    }
    // The descriptor stands where the next card belongs, though each one
    // looks for its place again.
    files_->lseek(fd_, end, SEEK_SET);
    return true;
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
