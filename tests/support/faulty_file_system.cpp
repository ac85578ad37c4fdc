/*
 * Passes file system calls on to the real one, but makes chosen calls fail or write short. Each
 * override first asks failing(), which counts the call and, when a fault is due, sets errno; the
 * override then returns -1 and the real call is not made, except for close. Faults are armed per
 * operation by failOn, and shortWriteOn arms a separate cut-off for writes. Both store absolute
 * call numbers worked out from the running counts.
 */
#include "support/faulty_file_system.h"

#include <cerrno>

namespace vantor::testing {

const char* FaultyFileSystem::name(Op op) {
    // Looked up by index(op), so the order must match that of the Op enumerators.
    static const char* const names[opCount] = {"open",  "read",  "write",     "pread", "lseek",  "fstat", "stat",
                                               "ftruncate", "fsync", "fchmod", "close", "rename", "unlink", "fchown", "flock",
                                               "listFolder", "freeBytes", "currentFolder"};
    return names[index(op)];
}

void FaultyFileSystem::failOn(Op op, int nth, int errorNumber, bool fromThenOn) {
    // `nth` counts from now: after 3 calls, 2 means call number 5. Arming the same operation again
    // replaces its earlier fault.
    faults_[index(op)] = Fault{counts_[index(op)] + nth, errorNumber, fromThenOn};
}

void FaultyFileSystem::shortWriteOn(int nth, std::size_t bytes) {
    shortWriteAt_ = counts_[index(Op::Write)] + nth;
    shortWriteBytes_ = bytes;
}

void FaultyFileSystem::clearFaults() {
    // The counts stay, since faults armed later are placed relative to them.
    faults_ = {};
    shortWriteAt_.reset();
    triggered_ = false;
}

void FaultyFileSystem::reset() {
    // Faults go together with the counts: a call number worked out from the old counts would come
    // due at the wrong call.
    clearFaults();
    counts_ = {};
    failures_ = {};
}

bool FaultyFileSystem::failing(Op op) {
    // Counted before the comparison, and whether or not the call fails, so the first call is
    // number 1.
    const int call = ++counts_[index(op)];
    const auto& fault = faults_[index(op)];
    if (!fault) return false;
    // A single fault stays stored after it fires, but the count has moved past it and cannot match
    // again.
    if (call == fault->at || (fault->fromThenOn && call > fault->at)) {
        triggered_ = true;
        ++failures_[index(op)];
        errno = fault->errorNumber;
        return true;
    }
    return false;
}

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
    return failing(Op::Open) ? -1 : real().open(path, flags, mode);
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, std::size_t size) {
    return failing(Op::Read) ? -1 : real().read(fd, buffer, size);
}

ssize_t FaultyFileSystem::write(int fd, const void* buffer, std::size_t size) {
    if (failing(Op::Write)) return -1;
    // failing() has already counted this write, so the count is this call's own number. A limit of
    // 10 cuts a write of 100 bytes to 10; a write of 8 goes through whole and is not recorded as
    // triggered. A fault due on the same call wins, as it returned above.
    if (shortWriteAt_ && *shortWriteAt_ == counts_[index(Op::Write)] && shortWriteBytes_ < size) {
        triggered_ = true;
        ++failures_[index(Op::Write)];
        return real().write(fd, buffer, shortWriteBytes_);
    }
    return real().write(fd, buffer, size);
}

ssize_t FaultyFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return failing(Op::Pread) ? -1 : real().pread(fd, buffer, size, offset);
}

off_t FaultyFileSystem::lseek(int fd, off_t offset, int whence) {
    return failing(Op::Lseek) ? -1 : real().lseek(fd, offset, whence);
}

int FaultyFileSystem::fstat(int fd, struct stat* info) {
    return failing(Op::Fstat) ? -1 : real().fstat(fd, info);
}

int FaultyFileSystem::stat(const char* path, struct stat* info) {
    return failing(Op::Stat) ? -1 : real().stat(path, info);
}

int FaultyFileSystem::ftruncate(int fd, off_t length) {
    return failing(Op::Ftruncate) ? -1 : real().ftruncate(fd, length);
}

int FaultyFileSystem::fsync(int fd) {
    return failing(Op::Fsync) ? -1 : real().fsync(fd);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode) {
    return failing(Op::Fchmod) ? -1 : real().fchmod(fd, mode);
}

int FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
    return failing(Op::Fchown) ? -1 : real().fchown(fd, owner, group);
}

int FaultyFileSystem::flock(int fd, int operation) {
    return failing(Op::Flock) ? -1 : real().flock(fd, operation);
}

int FaultyFileSystem::close(int fd) {
    if (failing(Op::Close)) {
        // The descriptor is really closed even when failure is reported, so the test does not leak
        // it. That close may change errno, so the armed error is put back afterwards.
        const int error = errno;
        real().close(fd);
        errno = error;
        return -1;
    }
    return real().close(fd);
}

int FaultyFileSystem::rename(const char* from, const char* to) {
    // An armed failure leaves both names as they were on disk.
    return failing(Op::Rename) ? -1 : real().rename(from, to);
}

int FaultyFileSystem::unlink(const char* path) {
    return failing(Op::Unlink) ? -1 : real().unlink(path);
}

int FaultyFileSystem::listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    // On an armed failure `entries` keeps whatever the caller had in it.
    return failing(Op::ListFolder) ? -1 : real().listFolder(folder, entries);
}

int FaultyFileSystem::freeBytes(const std::string& folder, std::int64_t& bytes) {
    return failing(Op::FreeBytes) ? -1 : real().freeBytes(folder, bytes);
}

int FaultyFileSystem::currentFolder(std::string& path) {
    return failing(Op::CurrentFolder) ? -1 : real().currentFolder(path);
}

}  // namespace vantor::testing
