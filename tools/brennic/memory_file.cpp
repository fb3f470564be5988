/*
 * Lets libsndfile write and read a sound file whose bytes sit in a vector instead of on disk. The
 * MemoryFile passes itself as the user pointer of the virtual I/O, so the callbacks in
 * MemoryFileAccess work on its byte store and its position. After create() the caller writes
 * through the returned handle, and reopen() finishes that file and opens the same bytes for
 * reading; read() starts from a copy of given bytes instead. The object holds one handle at a time
 * and closes it itself, so an earlier handle is dead once any of these is called again.
 */
#include "tools/brennic/memory_file.h"

#include <algorithm>
#include <cstring>
#include <sndfile.h>

namespace zel::render {

struct MemoryFileAccess {
    static MemoryFile& of(void* user) { return *static_cast<MemoryFile*>(user); }

    static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).bytes_.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        MemoryFile& m = of(user);
        const long long base = whence == SEEK_SET   ? 0
                               : whence == SEEK_CUR ? m.at_
                                                    : static_cast<long long>(m.bytes_.size());
        // Only the lower end is clamped: a position past the end is kept, where read() then
        // delivers nothing and write() fills the gap with zeros.
        m.at_ = std::max(0LL, base + offset);
        return m.at_;
    }
    static sf_count_t read(void* to, sf_count_t count, void* user) {
        MemoryFile& m = of(user);
        const auto size = static_cast<long long>(m.bytes_.size());
        // With 10 bytes stored and the position at 8, a request for 4 gives 2; at or past the end
        // it gives 0.
        const long long n = std::clamp<long long>(size - m.at_, 0, count);
        if (n > 0) {
            std::memcpy(to, m.bytes_.data() + m.at_, static_cast<std::size_t>(n));
        }
        m.at_ += n;
        return n;
    }
    static sf_count_t write(const void* from, sf_count_t count, void* user) {
        MemoryFile& m = of(user);
        const auto end = static_cast<std::size_t>(m.at_ + count);
        // Grows only when the write passes the end, so rewriting an earlier header leaves the
        // audio behind it in place.
        if (end > m.bytes_.size()) {
            m.bytes_.resize(end);
        }
        std::memcpy(m.bytes_.data() + m.at_, from, static_cast<std::size_t>(count));
        m.at_ += count;
        return count;
    }
    static sf_count_t tell(void* user) { return of(user).at_; }

    static SF_VIRTUAL_IO io() { return {length, seek, read, write, tell}; }
};

MemoryFile::~MemoryFile() {
    close();
}

void MemoryFile::close() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
}

sf_private_tag* MemoryFile::create(int format, int rate, int channels, std::string& error) {
    // Must come before the clear, as closing a writer can still write through the callbacks into
    // the bytes.
    close();
    bytes_.clear();
    at_ = 0;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SF_VIRTUAL_IO io = MemoryFileAccess::io();
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (file_ == nullptr) {
        error = sf_strerror(nullptr);
    }
    return file_;
}

sf_private_tag* MemoryFile::reopen(std::string& error) {
    if (file_ == nullptr) {
        return nullptr;
    }
    // Closed here rather than through close(), because the result tells whether the writer
    // finished its file.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = sf_error_number(closed);
        return nullptr;
    }
    at_ = 0;
    SF_INFO info{};
    SF_VIRTUAL_IO io = MemoryFileAccess::io();
    file_ = sf_open_virtual(&io, SFM_READ, &info, this);
    if (file_ == nullptr) {
        error = sf_strerror(nullptr);
    }
    return file_;
}

sf_private_tag* MemoryFile::read(const char* bytes, std::size_t size) {
    close();
    bytes_.assign(bytes, bytes + size);
    at_ = 0;
    SF_INFO info{};
    SF_VIRTUAL_IO io = MemoryFileAccess::io();
    file_ = sf_open_virtual(&io, SFM_READ, &info, this);
    return file_;
}

} // namespace zel::render
