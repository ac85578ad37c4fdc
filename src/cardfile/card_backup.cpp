#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cardfile/card_file.h"
#include "cardfile/card_file_io.h"
#include "common/failure.h"
#include "common/text.h"

namespace vantor {

namespace {

// The last backup, held open while a new one is renamed over it so that the
// rename does not free its blocks (for a large file that takes as long as a
// fsync) on the way to the new file; -1 when it is not a regular file of one
// link, or cannot be opened.
int holdLastBackup(FileSystem& files, const std::string& backup) {
    const int fd = files.open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return -1;
    struct stat info {};
    if (files.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) return fd;
    files.close(fd);
    return -1;
}

// A backup that could not be made: the rewrite stops, and says where and why.
[[noreturn]] void cannotKeep(FileSystem& files, int error, const std::string& backup, const char* where) {
    throw Failure(openFailureKind(error, backup, files), where, systemReason(error, "cannot keep", backup));
}

}  // namespace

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

void CardFile::Rewrite::keepBackup(const char* where) {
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
    const int lastBackup = holdLastBackup(*files_, backup);
    if (files_->rename(made.c_str(), backup.c_str()) != 0) {
        const int error = errno;
        if (lastBackup >= 0) files_->close(lastBackup);
        files_->unlink(made.c_str());
        cannotKeep(*files_, error, backup, where);
    }
    if (lastBackup >= 0) files_->closeLater(lastBackup);
    // A backup that is already this very file (a rewrite cut off after it was
    // made) is left as it is by the rename, and the hidden name with it.
    files_->unlink(made.c_str());
}

// Where no hard link can be made: a copy of the old file, with its owner,
// group and mode, synced before it replaces the last backup.
void CardFile::Rewrite::copyForBackup(std::string& made, const char* where) {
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

}  // namespace vantor
