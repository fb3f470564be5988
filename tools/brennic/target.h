// Output targets: the checks every written file passes before rendering, and
// private temporary files that are renamed into place only when complete.
#pragma once

#include <string>

namespace zel::render {

// Why `path` may not be written, or an empty string when it may: an existing
// target that is not a regular file (or a link to one) is refused with or
// without `force`; any other existing one needs `force`. A name longer than
// the folder takes is refused too.
std::string checkTarget(const std::string& path, bool force);

// True when `a` and `b` name the same file: the same inode when both exist,
// or the same name in the same folder once the folders' links are resolved.
bool sameFile(const std::string& a, const std::string& b);

// True when the open file `fd` (standard input or output) is the file `path`.
bool sameAsStream(int fd, const std::string& path);

// A file created with O_EXCL under a hidden name in the target's folder,
// readable by its owner only until it is renamed onto the target (onto the
// file it names when the target is a link). Removed when destroyed unless
// committed.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool create(const std::string& target, std::string& error);
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // Flushes the data to disk and closes the file; the rename comes later.
    bool finish(std::string& error);
    // Renames the finished file onto the target. Without `replace` an
    // existing target is never overwritten, even one that appeared meanwhile.
    bool commit(bool replace, std::string& error);
    void discard();

private:
    int fd_ = -1;
    std::string target_;
    std::string place_; // the target, or the file it links to
    std::string temp_;
};

// The hidden temporary name pattern for `target`, ending in "XXXXXX", its
// last part shortened so it is never longer than `nameMax` bytes.
std::string tempPattern(const std::string& target, long nameMax);

} // namespace zel::render
