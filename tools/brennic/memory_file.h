// A sound file held in memory through libsndfile's virtual I/O: a format
// can be tried, written and read back before any real file is touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct sf_private_tag;

namespace zel::render {

class MemoryFile {
public:
    MemoryFile() = default;
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Starts writing `format`; null with `error` set (libsndfile's text) when refused.
    sf_private_tag* create(int format, int rate, int channels, std::string& error);
    // Closes what create() opened and opens the bytes for reading; false
    // when the writer failed or what it wrote cannot be read back.
    sf_private_tag* reopen(std::string& error);
    // Opens a copy of `size` bytes for reading; null when libsndfile
    // does not take them for a sound file.
    sf_private_tag* read(const char* bytes, std::size_t size);

private:
    friend struct MemoryFileAccess;
    void close();

    sf_private_tag* file_ = nullptr;
    std::vector<char> bytes_;
    long long at_ = 0;
};

} // namespace zel::render
