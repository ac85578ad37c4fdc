#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "cardfile/file_system.h"

namespace vantor {

namespace {

template <typename Call>
auto retried(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

class SystemFileSystem final : public FileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        return retried([&] { return ::open(path, flags | O_CLOEXEC, mode); });
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        return retried([&] { return ::read(fd, buffer, size); });
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        return retried([&] { return ::write(fd, buffer, size); });
    }
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
        return retried([&] { return ::pread(fd, buffer, size, offset); });
    }
    off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    int fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
    int stat(const char* path, struct stat* info) override { return ::stat(path, info); }
    int ftruncate(int fd, off_t length) override {
        return retried([&] { return ::ftruncate(fd, length); });
    }
    int fsync(int fd) override {
        return retried([&] { return ::fsync(fd); });
    }
    int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int fchown(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
    int flock(int fd, int operation) override {
        return retried([&] { return ::flock(fd, operation); });
    }
    // Not retried: on this system the descriptor is gone even when close reports EINTR.
    int close(int fd) override { return ::close(fd); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
    int link(const char* from, const char* to) override { return ::link(from, to); }
    // In the kernel, without the bytes passing through the program; where the
    // file systems cannot (another device, an old kernel), as any backend does.
    int copyRange(int from, off_t offset, int to, std::size_t length) override {
        while (length > 0) {
            loff_t at = offset;
            const ssize_t copied = retried([&] { return ::copy_file_range(from, &at, to, nullptr, length, 0); });
            if (copied < 0) {
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    return FileSystem::copyRange(from, offset, to, length);
                }
                return -1;
            }
            if (copied == 0) {
                errno = EIO;   // the file is shorter than it was a moment ago
                return -1;
            }
            offset += copied;
            length -= static_cast<std::size_t>(copied);
        }
        return 0;
    }
    std::string targetOf(const std::string& path) override {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return path;
        return resolved;
    }
    std::vector<std::string> namesIn(const std::string& folder) override {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) return names;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
        return names;
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static SystemFileSystem instance;
    return instance;
}

}  // namespace vantor
