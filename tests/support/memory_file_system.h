// A FileSystem that keeps its files in memory, so a fuzz run never touches the
// disk. Reads hand out at most `readLimit` bytes at a time, which makes every
// refill of the reader's buffer fall somewhere new. A descriptor holds its
// file's bytes, not its name, as a descriptor holds an inode: a rename or an
// unlink leaves what it reads alone, and no call looks the name up again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cardfile/file_system.h"

namespace vantor::testing {

class MemoryFileSystem final : public FileSystem {
public:
    using Bytes = std::shared_ptr<std::string>;
    std::map<std::string, Bytes> files;
    // The file's bytes, made empty when there is none.
    std::string& operator[](const std::string& name) {
        Bytes& bytes = files[name];
        if (!bytes) bytes = std::make_shared<std::string>();
        return *bytes;
    }
    std::size_t readLimit = 1 << 20;
    int openCount = 0;   // descriptors open now; a reader must leave none behind

    // Only `name`, holding `bytes`, and nothing open: a fresh file system,
    // with the memory of the last one kept for the next input.
    void reset(const std::string& name, std::string_view bytes) {
        for (auto it = files.begin(); it != files.end();) it = it->first == name ? std::next(it) : files.erase(it);
        (*this)[name].assign(bytes);
        for (Handle& h : handles_) h = Handle{};
        openCount = 0;
        nextFd_ = 3;
        readLimit = 1 << 20;
    }

    int open(const char* path, int flags, mode_t) override {
        const std::string name = path;
        if (flags & O_DIRECTORY) return take(nullptr, folderFd);
        auto it = files.find(name);
        if (it == files.end()) {
            if (!(flags & O_CREAT)) return fail(ENOENT);
            it = files.emplace(name, std::make_shared<std::string>()).first;
        } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
            return fail(EEXIST);
        }
        if (flags & O_TRUNC) it->second->clear();
        return take(it->second, nextFd_++);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        Handle* h = find(fd);
        if (!h || h->folder) return fail(EBADF);
        const std::string& data = *h->bytes;
        if (h->position >= data.size()) return 0;
        const std::size_t n = std::min({size, readLimit, data.size() - h->position});
        std::memcpy(buffer, data.data() + h->position, n);
        h->position += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        Handle* h = find(fd);
        if (!h || h->folder) return fail(EBADF);
        std::string& data = *h->bytes;
        if (data.size() < h->position + size) data.resize(h->position + size, '\0');
        std::memcpy(data.data() + h->position, buffer, size);
        h->position += size;
        return static_cast<ssize_t>(size);
    }
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
        Handle* h = find(fd);
        if (!h || h->folder || offset < 0) return fail(EBADF);
        const std::string& data = *h->bytes;
        const auto at = static_cast<std::size_t>(offset);
        if (at >= data.size()) return 0;
        const std::size_t n = std::min(size, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        return static_cast<ssize_t>(n);
    }
    off_t lseek(int fd, off_t offset, int whence) override {
        Handle* h = find(fd);
        if (!h || h->folder) return fail(EBADF);
        off_t base = whence == SEEK_SET ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(h->position)
                                          : static_cast<off_t>(h->bytes->size());
        if (base + offset < 0) return fail(EINVAL);
        h->position = static_cast<std::size_t>(base + offset);
        return static_cast<off_t>(h->position);
    }
    int fstat(int fd, struct stat* info) override {
        Handle* h = find(fd);
        if (!h) return fail(EBADF);
        describe(h->bytes.get(), info);
        return 0;
    }
    int stat(const char* path, struct stat* info) override {
        auto it = files.find(path);
        describe(it == files.end() ? nullptr : it->second.get(), info);
        return 0;
    }
    int ftruncate(int fd, off_t length) override {
        Handle* h = find(fd);
        if (!h || h->folder || length < 0) return fail(EINVAL);
        h->bytes->resize(static_cast<std::size_t>(length), '\0');
        return 0;
    }
    int fsync(int fd) override { return find(fd) ? 0 : fail(EBADF); }
    int fchmod(int fd, mode_t) override { return find(fd) ? 0 : fail(EBADF); }
    int fchown(int fd, uid_t, gid_t) override { return find(fd) ? 0 : fail(EBADF); }
    // One process: a lock is always granted.
    int flock(int fd, int) override { return find(fd) ? 0 : fail(EBADF); }
    int close(int fd) override {
        for (auto& h : handles_) {
            if (h.fd == fd) {
                h = Handle{};
                --openCount;
                return 0;
            }
        }
        return fail(EBADF);
    }
    int rename(const char* from, const char* to) override {
        auto it = files.find(from);
        if (it == files.end()) return fail(ENOENT);
        Bytes bytes = std::move(it->second);
        files.erase(it);
        files[to] = std::move(bytes);
        return 0;
    }
    int unlink(const char* path) override { return files.erase(path) ? 0 : fail(ENOENT); }

private:
    static constexpr int folderFd = 1000;
    struct Handle {
        int fd = -1;
        Bytes bytes;   // none for the folder
        std::size_t position = 0;
        bool folder = false;
    };

    static int fail(int error) {
        errno = error;
        return -1;
    }
    int take(Bytes bytes, int fd) {
        for (auto& h : handles_) {
            if (h.fd < 0) {
                h = Handle{fd, std::move(bytes), 0, fd == folderFd};
                ++openCount;
                return fd;
            }
        }
        return fail(EMFILE);
    }
    Handle* find(int fd) {
        for (auto& h : handles_)
            if (fd >= 0 && h.fd == fd) return &h;
        return nullptr;
    }
    static void describe(const std::string* data, struct stat* info) {
        *info = {};
        info->st_mode = data ? (S_IFREG | 0644) : (S_IFDIR | 0755);
        info->st_size = data ? static_cast<off_t>(data->size()) : 0;
    }

    Handle handles_[4];
    int nextFd_ = 3;
};

}  // namespace vantor::testing
