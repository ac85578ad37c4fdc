// The thin seam through which the file layer reaches the operating system, so
// tests can make any open, write, fsync, lock, close or rename fail. Every call has
// the POSIX meaning: -1 and errno on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

namespace vantor {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
    virtual off_t lseek(int fd, off_t offset, int whence) = 0;
    virtual int fstat(int fd, struct stat* info) = 0;
    virtual int stat(const char* path, struct stat* info) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
    // flock(2): LOCK_EX, LOCK_NB, LOCK_UN.
    virtual int flock(int fd, int operation) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    // link(2); a backend without hard links says ENOTSUP.
    virtual int link(const char* from, const char* to) {
        (void)from;
        (void)to;
        errno = ENOTSUP;
        return -1;
    }
    // Appends `length` bytes of `from`, read at `offset`, to `to` at its file
    // offset: 0, or -1 and errno (EIO when `from` ends before them). Through
    // pread and write in pieces of a mebibyte unless a backend has a faster way.
    virtual int copyRange(int from, off_t offset, int to, std::size_t length);
    // Closes a descriptor whose closing may take long (the last name of a
    // large file it holds open is gone, so closing frees the file's blocks)
    // at some later moment, off the caller's way, without a word of failure.
    // The default closes it at once.
    virtual void closeLater(int fd) { close(fd); }
    // The file a path finally names, with symbolic links followed, so that a
    // file replaced by renaming stays where the link points; the path itself
    // when it names nothing (yet). No failure.
    virtual std::string targetOf(const std::string& path) { return path; }
    // The names in a folder, "." and ".." left out, in no particular order;
    // nothing when it cannot be listed. Only the lookup of a name without
    // regard to case asks for it.
    virtual std::vector<std::string> namesIn(const std::string& folder) { (void)folder; return {}; }

    // What the file chooser lists. Each is 0, or -1 and errno; a backend
    // without folders says ENOTSUP.
    struct FolderEntry {
        std::string name;
        bool isFolder = false;   // a link to a folder is one
    };
    // Every entry of a folder, "." and ".." and the hidden ones included, in
    // the order the folder keeps them.
    virtual int listFolder(const std::string& folder, std::vector<FolderEntry>& entries);
    // The bytes the user may still write on the folder's file system.
    virtual int freeBytes(const std::string& folder, std::int64_t& bytes);
    // The current folder's full path.
    virtual int currentFolder(std::string& path);
};

// A path's folder ("." when it names none, "/" for the root) and its last part.
struct PathParts {
    std::string folder, base;
};
PathParts splitPath(const std::string& path);

// The real one. It retries a call that a signal interrupted before it did anything.
FileSystem& systemFileSystem();

// The one place where the operating system's error numbers meet the program's
// failures:
//   ENOENT                      "File not found"
//   ENOTDIR, ELOOP              "Path not found"
//   EACCES, EPERM, EISDIR,
//   EROFS, EEXIST               "Path/File access error"  (exists, but not usable as asked)
//   ETXTBSY, EBUSY, EAGAIN      "Permission denied"       (in use or locked elsewhere)
//   EMFILE, ENFILE              "Too many files"
//   ENOSPC, EDQUOT, EFBIG       "Disk full"
//   ENXIO, ENODEV               "Device unavailable"
//   ENOMEDIUM                   "Disk not ready"
//   ENAMETOOLONG                "Bad file name"
//   ENOMEM                      "Out of memory"
//   EIO and anything else       "Device I/O error"
FailureKind failureKindFor(int errorNumber);

// The same for a failed open of `path`: a missing file is "File not found",
// but "Path not found" when the directory it should be in is missing.
FailureKind openFailureKind(int errorNumber, const std::string& path, FileSystem& files);

// What a failed call on `path` did, in the system's words, for a report on
// standard error: "cannot create /home/ann/cards/VANTOR.DAT: Permission denied".
std::string systemReason(int errorNumber, std::string_view doing, const std::string& path);
// The path made absolute and quoted as the shell reads it back (`shellQuoted`),
// for such reports: a name's control bytes must not act on the terminal.
std::string fullPathOf(const std::string& path);

// Throws the failure for the error number; `where` names the operation.
[[noreturn]] void raiseSystemFailure(int errorNumber, const std::string& where);

}  // namespace vantor
