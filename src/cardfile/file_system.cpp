#include "cardfile/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/shell_quoted.h"
#include "common/write_all.h"

namespace vantor {

FailureKind failureKindFor(int errorNumber) {
    switch (errorNumber) {
    case ENOENT: return FailureKind::FileNotFound;
    case ENOTDIR:
    case ELOOP: return FailureKind::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EEXIST: return FailureKind::PathFileAccessError;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN: return FailureKind::PermissionDenied;
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    // Compiled just where the two numbers differ, since two case labels of equal value are an
    // error.
    case EWOULDBLOCK: return FailureKind::PermissionDenied;
#endif
    case EMFILE:
    case ENFILE: return FailureKind::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FailureKind::DiskFull;
    case ENXIO:
    case ENODEV: return FailureKind::DeviceUnavailable;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return FailureKind::DiskNotReady;
#endif
    case ENAMETOOLONG: return FailureKind::BadFileName;
    case ENOMEM: return FailureKind::OutOfMemory;
    default: return FailureKind::DeviceIOError;
    }
}

int FileSystem::copyRange(int from, off_t offset, int to, std::size_t length) {
    constexpr std::size_t piece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[std::min(piece, std::max<std::size_t>(length, 1))]);
    while (length > 0) {
        const ssize_t got = pread(from, buffer.get(), std::min(piece, length), offset);
        if (got < 0) return -1;
        if (got == 0) {
            errno = EIO;   // the file is shorter than it was a moment ago
            return -1;
        }
        const auto writeTo = [&](const char* next, std::size_t size) { return write(to, next, size); };
        if (!writeAll(writeTo, buffer.get(), static_cast<std::size_t>(got))) return -1;
        offset += got;
        length -= static_cast<std::size_t>(got);
    }
    return 0;
}

int FileSystem::listFolder(const std::string&, std::vector<FolderEntry>&) {
    errno = ENOTSUP;
    return -1;
}

int FileSystem::freeBytes(const std::string&, std::int64_t&) {
    errno = ENOTSUP;
    return -1;
}

int FileSystem::currentFolder(std::string&) {
    errno = ENOTSUP;
    return -1;
}

// Splits at the last slash: "a/b.dat" gives "a" and "b.dat", "/b.dat" gives "/" and "b.dat", and
// "a/" gives "a" and an empty base.
PathParts splitPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

FailureKind openFailureKind(int errorNumber, const std::string& path, FileSystem& files) {
    if (errorNumber != ENOENT) return failureKindFor(errorNumber);
    const std::string folder = splitPath(path).folder;
    if (folder == ".") return FailureKind::FileNotFound;   // the current directory exists
    struct stat info {};
    // A folder name that exists but is a plain file counts as a missing path too.
    if (files.stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return FailureKind::PathNotFound;
    return FailureKind::FileNotFound;
}

std::string fullPathOf(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored).lexically_normal();
    return shellQuoted(full.empty() ? path : full.string());
}

std::string systemReason(int errorNumber, std::string_view doing, const std::string& path) {
    return std::string(doing) + " " + fullPathOf(path) + ": " + std::strerror(errorNumber);
}

void raiseSystemFailure(int errorNumber, const std::string& where) {
    throw Failure(failureKindFor(errorNumber), where);
}

}  // namespace vantor
