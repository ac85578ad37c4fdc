/*
 * Carries out the file layer's operations with the system's own calls; those that report failure
 * do so as -1, with errno as the call left it. Calls that a signal may interrupt go through one
 * retry loop. The object keeps no state of its own: file offsets and locks belong to the kernel's
 * open files, so callers can share the single instance. A copy is tried inside the kernel first,
 * and whatever remains goes to the base class's loop.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "cardfile/file_system.h"

namespace vantor {

namespace {

// Repeats the call only while it gives -1 with EINTR. Any other result is handed back unchanged, a
// short count from a read or write included, so the caller must continue from there.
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
        // O_CLOEXEC is set in the open itself, so that no descriptor leaks into a program started
        // by another thread between two calls.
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
        // With LOCK_NB a lock held elsewhere gives EWOULDBLOCK, not EINTR, so the refusal returns
        // at once and waiting stays with the caller.
        return retried([&] { return ::flock(fd, operation); });
    }
    // Not retried: on this system the descriptor is gone even when close reports EINTR.
    int close(int fd) override { return ::close(fd); }
    void closeLater(int fd) override {
        try {
            // The lambda holds the descriptor's number by value, as the detached thread may
            // outlive this call. The caller must not use the descriptor again.
            std::thread([fd] { ::close(fd); }).detach();
        } catch (const std::system_error&) {
            ::close(fd);   // no thread to be had: at once, then
        }
    }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
    int link(const char* from, const char* to) override { return ::link(from, to); }
    // In the kernel, without the bytes passing through the program; where the
    // file systems cannot (another device, an old kernel), as any backend does.
    int copyRange(int from, off_t offset, int to, std::size_t length) override {
        while (length > 0) {
            // The call advances the offset it is given, so it gets a copy. `to` is passed none, so
            // its own file offset moves.
            loff_t at = offset;
            const ssize_t copied = retried([&] { return ::copy_file_range(from, &at, to, nullptr, length, 0); });
            if (copied < 0) {
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    // Goes on from what is already done: if 4 of 10 bytes from offset 100 were
                    // copied, this copies 6 from 104, and `to` already stands after the 4.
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
    int listFolder(const std::string& folder, std::vector<FolderEntry>& entries) override {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) return -1;
        while (const dirent* entry = ::readdir(dir.get()))
            entries.push_back({entry->d_name, namesFolder(dir.get(), *entry)});
        return 0;
    }
    int freeBytes(const std::string& folder, std::int64_t& bytes) override {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0) return -1;
        constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const std::uint64_t blocks = info.f_bavail, size = info.f_frsize;
        // Dividing tests the product before it can overflow: with blocks of 4096 bytes, more than
        // 2251799813685247 of them give the largest int64 instead. A size of zero skips the
        // division and gives 0.
        bytes = size != 0 && blocks > most / size ? std::numeric_limits<std::int64_t>::max()
                                                  : static_cast<std::int64_t>(blocks * size);
        return 0;
    }
    int currentFolder(std::string& path) override {
        std::vector<char> buffer(256);
        // ERANGE means the path did not fit, so the buffer grows from 256 to 512, 1024 and so on;
        // other errors end the loop.
        while (!::getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE) return -1;
            buffer.resize(buffer.size() * 2);
        }
        path = buffer.data();
        return 0;
    }

private:
    static bool namesFolder(DIR* dir, const dirent& entry) {
        if (entry.d_type == DT_DIR) return true;
        if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
        // The entry's type is not in the listing (or it is a link): ask for the
        // thing it names, so a link to a folder shows as one.
        struct stat info {};
        // The name is looked up relative to the open folder, not the current one. Flags of 0
        // follow links; a link that leads nowhere counts as no folder.
        if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) return false;
        return S_ISDIR(info.st_mode);
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static SystemFileSystem instance;
    return instance;
}

}  // namespace vantor
