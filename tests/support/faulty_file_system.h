// A FileSystem for fault injection: every call goes to a real one (the
// system's by default) unless a fault armed for it says otherwise. It has no
// hard links, so that a backup is a copy whose every step a fault can meet.
//
//   FaultyFileSystem files;
//   files.failOn(FaultyFileSystem::Op::Fsync, 2, EIO);            // the 2nd fsync from now fails, once
//   files.failOn(FaultyFileSystem::Op::Write, 1, ENOSPC, true);   // every write from the next on fails
//   files.shortWriteOn(1, 5);                                     // the next write writes 5 bytes only
//   CardFile::Appender f = CardFile::openForAppend(name, files);
//
// Calls are counted per operation from the last reset() (or construction);
// `nth` counts from the moment the fault is armed. A failing call does
// nothing and returns -1 with the chosen errno, except close, which closes the
// descriptor all the same (as close does when it reports an error) so tests
// leak nothing. A short write really writes its first bytes and returns that
// count. `triggered()` tells whether any armed fault has fired, so a test can
// walk N = 1, 2, ... until a run finishes without meeting its fault;
// `failures(op)` counts the calls of a kind that were made to fail (or cut
// short), so that a walk can show that its faults fired at all.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "support/delegating_file_system.h"

namespace vantor::testing {

class FaultyFileSystem final : public DelegatingFileSystem {
public:
    enum class Op { Open, Read, Write, Pread, Lseek, Fstat, Stat, Ftruncate, Fsync, Fchmod, Close, Rename, Unlink, Fchown, Flock,
                    ListFolder, FreeBytes, CurrentFolder };
    static constexpr std::size_t opCount = 18;
    static const char* name(Op op);

    using DelegatingFileSystem::DelegatingFileSystem;

    void failOn(Op op, int nth, int errorNumber, bool fromThenOn = false);
    void shortWriteOn(int nth, std::size_t bytes);
    void clearFaults();
    void reset();   // faults and counts

    int calls(Op op) const { return counts_[index(op)]; }
    int failures(Op op) const { return failures_[index(op)]; }
    bool triggered() const { return triggered_; }

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    int fstat(int fd, struct stat* info) override;
    int stat(const char* path, struct stat* info) override;
    int ftruncate(int fd, off_t length) override;
    int fsync(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t owner, gid_t group) override;
    int flock(int fd, int operation) override;
    int close(int fd) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int link(const char* from, const char* to) override { return FileSystem::link(from, to); }
    int listFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
    int freeBytes(const std::string& folder, std::int64_t& bytes) override;
    int currentFolder(std::string& path) override;

private:
    struct Fault {
        int at = 0;            // the call number (per operation) on which it fires
        int errorNumber = 0;
        bool fromThenOn = false;
    };
    static std::size_t index(Op op) { return static_cast<std::size_t>(op); }
    // Counts the call; true (with errno set) when it is to fail.
    bool failing(Op op);

    std::array<int, opCount> counts_{};
    std::array<int, opCount> failures_{};
    std::array<std::optional<Fault>, opCount> faults_{};
    std::optional<int> shortWriteAt_;
    std::size_t shortWriteBytes_ = 0;
    bool triggered_ = false;
};

}  // namespace vantor::testing
