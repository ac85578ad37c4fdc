// A file system that hands every call to another (the system's by default),
// for tests that change one call's behaviour (reads of one byte, a process
// that dies at a given step, a fault armed for the Nth call) and keep the
// rest as it is: override that one. copyRange is not handed on, so that it
// goes through this one's pread and write and their changes meet a copy too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cardfile/file_system.h"

namespace vantor::testing {

class DelegatingFileSystem : public FileSystem {
public:
    explicit DelegatingFileSystem(FileSystem& real = systemFileSystem()) : real_(real) {}

    int open(const char* p, int f, mode_t m) override { return real().open(p, f, m); }
    ssize_t read(int fd, void* b, std::size_t n) override { return real().read(fd, b, n); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return real().write(fd, b, n); }
    ssize_t pread(int fd, void* b, std::size_t n, off_t o) override { return real().pread(fd, b, n, o); }
    off_t lseek(int fd, off_t o, int w) override { return real().lseek(fd, o, w); }
    int fstat(int fd, struct stat* s) override { return real().fstat(fd, s); }
    int stat(const char* p, struct stat* s) override { return real().stat(p, s); }
    int ftruncate(int fd, off_t l) override { return real().ftruncate(fd, l); }
    int fsync(int fd) override { return real().fsync(fd); }
    int fchmod(int fd, mode_t m) override { return real().fchmod(fd, m); }
    int fchown(int fd, uid_t u, gid_t g) override { return real().fchown(fd, u, g); }
    int flock(int fd, int op) override { return real().flock(fd, op); }
    int close(int fd) override { return real().close(fd); }
    int rename(const char* a, const char* b) override { return real().rename(a, b); }
    int unlink(const char* p) override { return real().unlink(p); }
    int link(const char* a, const char* b) override { return real().link(a, b); }
    std::string targetOf(const std::string& p) override { return real().targetOf(p); }
    std::vector<std::string> namesIn(const std::string& f) override { return real().namesIn(f); }
    int listFolder(const std::string& f, std::vector<FolderEntry>& e) override { return real().listFolder(f, e); }
    int freeBytes(const std::string& f, std::int64_t& b) override { return real().freeBytes(f, b); }
    int currentFolder(std::string& p) override { return real().currentFolder(p); }

protected:
    FileSystem& real() { return real_; }

private:
    FileSystem& real_;
};

// Hands out at most one byte a read, which keeps every line of a data file off
// the reader's whole-line roads: the byte-by-byte reading, for comparison.
class OneByteReads final : public DelegatingFileSystem {
public:
    ssize_t read(int fd, void* b, std::size_t n) override { return real().read(fd, b, n < 1 ? n : 1); }
};

}  // namespace vantor::testing
