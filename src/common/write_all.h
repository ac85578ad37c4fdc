// The one loop that hands every byte to a write(2)-like call, which may take
// fewer bytes than it was given. The call does the retrying its descriptor
// needs (after an interruption, or waiting for a slow terminal) and says -1
// with errno when it gives up; a call that takes nothing is a full disk.
// Allocates nothing, so a signal handler may use it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace vantor {

// True when every byte went; else false with errno set (ENOSPC for a call
// that took nothing).
template <typename Write>
bool writeAll(Write&& write, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t taken = write(next, size);
        if (taken < 0) return false;
        if (taken == 0) {
            errno = ENOSPC;
            return false;
        }
        next += taken;
        size -= static_cast<std::size_t>(taken);
    }
    return true;
}

}  // namespace vantor
