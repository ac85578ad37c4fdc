#include "cardfile/card_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cardfile/disk_names.h"
#include "cardfile/file_names.h"
#include "common/failure.h"

namespace vantor {

namespace {

constexpr std::size_t readChunk = 64 * 1024;

}  // namespace

std::string diskNameOf(const std::string& typed, FileSystem& files) {
    checkFileName(typed);
    return diskPath(typed, files);
}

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

}  // namespace vantor
