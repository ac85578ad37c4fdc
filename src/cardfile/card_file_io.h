// The steps the data file's handles share on their way to the operating
// system: opening only regular files, creating a file durably, taking the
// lock with the waiter asked between tries, and checking that a name still
// names the file locked. For the card file's own files alone.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "cardfile/file_system.h"
#include "cardfile/lock_wait.h"

namespace vantor {

// How often a writer opens the file again when each file it locks has been
// replaced by the time it holds the lock; only a file replaced without end
// gets that far.
inline constexpr int reopenLimit = 100;

// The file system's name for a typed data-file name, once the file-name
// rules have taken it: what every opening does first.
std::string diskNameOf(const std::string& typed, FileSystem& files);

// "Bad file mode" for `name`, which names no regular file.
[[noreturn]] void badFileMode(const char* where, const std::string& name);

// Makes a new entry in a folder durable.
void syncFolder(FileSystem& files, const std::string& path, const char* where);

// Opens `name` without waiting on whatever it names and keeps the descriptor
// only for a regular file: anything else is "Bad file mode". Any other failed
// open gives -1 with errno as the open left it.
int openRegular(FileSystem& files, const std::string& name, int flags, mode_t mode, const char* where);

// Opens an existing file or creates it; the creation is made durable.
int openOrCreate(FileSystem& files, const std::string& name, int flags, const char* where);

// Takes the exclusive lock, for as long as another program holds it, with
// `wait` asked between tries; a waiter that gives up is "Not saved".
void lockExclusive(FileSystem& files, int fd, const char* where, LockWait& wait);

// Whether `name` still names the file open on `fd`.
bool stillNamed(FileSystem& files, const std::string& name, int fd, const char* where);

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

// Gives the new file of a rewrite, or a backup's copy, the old file's owner,
// group and mode as far as the system lets this user; "Group cannot be kept"
// where the group's members would lose access.
void keepOwnership(FileSystem& files, int fd, const struct stat& old, const char* where);

// Every byte of the file from `offset` on.
std::string readFrom(FileSystem& files, int fd, off_t offset, const char* where);

}  // namespace vantor
