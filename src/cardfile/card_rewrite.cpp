#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cardfile/card_file.h"
#include "cardfile/card_file_io.h"
#include "cardfile/rewrite_scan.h"
#include "common/failure.h"
#include "common/write_all.h"

namespace vantor {

namespace {

constexpr std::size_t writeChunk = 64 * 1024;

// The part of the data file's name the temporary name keeps: with the dot,
// ".tmp+", a process number and a count it stays far below the 255 bytes a
// name may have, whatever the data file is called.
constexpr std::size_t tempNameKeeps = 200;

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

}  // namespace

CardFile::Rewrite CardFile::openForRewrite(const std::string& typed, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "openForRewrite";
    const std::string name = diskNameOf(typed, files);
    Rewrite file;
    file.files_ = &files;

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

std::int64_t CardFile::replaceCard(const std::string& name, const ShownCard& shown,
                                   const std::optional<std::string>& replacement, FileSystem& files, LockWait& wait) {
    constexpr const char* where = "replaceCard";
    Rewrite out = openForRewrite(name, files, wait);
    if (out.lockedFd_ < 0) throw Failure(FailureKind::CardChanged, where);   // the file is gone
    const std::int64_t lines = copyChangingLine(files, out.lockedFd_, out.old_.st_size, out.fd_,
                                                ShownLine{shown.bytes, shown.before, shown.offset}, replacement, where);
    out.commit();
    return lines;
}

CardFile::Rewrite::Rewrite(Rewrite&& other) noexcept { takeFrom(other); }

CardFile::Rewrite& CardFile::Rewrite::operator=(Rewrite&& other) noexcept {
    if (this != &other) {
        abandon();
        takeFrom(other);
    }
    return *this;
}

CardFile::Rewrite::~Rewrite() { abandon(); }

void CardFile::Rewrite::takeFrom(Rewrite& other) noexcept {
    files_ = other.files_;
    old_ = other.old_;
    fd_ = std::exchange(other.fd_, -1);
    lockedFd_ = std::exchange(other.lockedFd_, -1);
    target_ = std::move(other.target_);
    tempName_ = std::exchange(other.tempName_, std::string());
    pending_ = std::exchange(other.pending_, std::string());
}

void CardFile::Rewrite::abandon() noexcept {
    if (fd_ >= 0) files_->close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) files_->unlink(tempName_.c_str());
    tempName_.clear();
    // Closing the old file's only descriptor gives up its lock, and only once
    // the new file is in place or gone.
    if (lockedFd_ >= 0) files_->close(lockedFd_);
    lockedFd_ = -1;
    pending_.clear();
}

void CardFile::Rewrite::commit() {
    constexpr const char* where = "commit";
    if (fd_ < 0) return;   // committed, abandoned or never opened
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
        abandon();
        throw;
    }
    abandon();
}

void CardFile::Rewrite::writeLine(std::string_view text) {
    if (fd_ < 0) throw Failure(FailureKind::IllegalFunctionCall, "writeLine");   // committed or abandoned
    pending_.append(text);
    pending_.append("\r\n");
    if (pending_.size() >= writeChunk) {
        try {
            flushPending("writeLine");
        } catch (...) {
            abandon();
            throw;
        }
    }
}

void CardFile::Rewrite::flushPending(const char* where) {
    const auto write = [&](const char* from, std::size_t size) { return files_->write(fd_, from, size); };
    if (!writeAll(write, pending_.data(), pending_.size())) raiseSystemFailure(errno, where);
    pending_.clear();
}

}  // namespace vantor
