// Writing a whole buffer to a file descriptor, through interrupted calls.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace zel::render {

// Writes all `size` bytes at `data` to `fd`, going on after an interrupted
// call unless `stop` is set: 0 when all went, else the error's number
// (ENOSPC where the system took nothing).
inline int writeAll(int fd, const void* data, std::size_t size,
                    const std::atomic<bool>* stop = nullptr) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR &&
            (stop == nullptr || !stop->load(std::memory_order_relaxed))) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace zel::render
