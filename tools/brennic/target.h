// Output targets: the checks every written file passes before rendering, and
// private temporary files that are put in place only when complete.
#pragma once

#include <string>
#include <sys/types.h>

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

// True when the open files `a` and `b` are one file or one pipe, so that what
// is written to one lands in the other (a terminal or /dev/null does not count).
bool sameStreams(int a, int b);

// A file in `folder` that has no name (or loses it at once where the file
// system cannot make a nameless file), for data kept only while we run.
// Returns the descriptor or -1 with `error` set.
int scratchFile(const std::string& folder, std::string& error);

// The file a target is written to before it is put in place: nameless
// (O_TMPFILE) where the file system allows it and linked into place on commit,
// so that nothing is left even after a kill; else created with O_EXCL under a
// hidden name that carries our process id. Either way it is readable by its
// owner only until it is finished, and the first one made in a folder removes
// the hidden files that runs which died left there.
class TempFile {
public:
    enum class Kind { nameless, named }; // nameless: where the file system allows it

    explicit TempFile(Kind kind = Kind::nameless) : kind_(kind) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool create(const std::string& target, std::string& error);
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // Gives the file what the file it replaces has (permission bits, owner and
    // group where we may set them, extended attributes; else the permissions
    // a new file gets) and flushes it to disk. It is put in place later.
    bool finish(std::string& error);
    // Puts the finished file in place of the target (of the file it names
    // when the target is a link). Without `replace` an existing target is
    // never overwritten, even one that appeared meanwhile.
    bool commit(bool replace, std::string& error);
    void discard();
    // The names the replaced file had, its other hard links among them, which
    // keep its old content; 0 when nothing was replaced. Known after finish.
    nlink_t replacedLinks() const { return replacedLinks_; }
    // The hidden name while it has one (empty for a nameless file).
    const std::string& hiddenName() const { return temp_; }

private:
    bool linkInto(const std::string& path) const;

    Kind kind_;
    int fd_ = -1;
    bool nameless_ = false;
    bool finished_ = false;
    nlink_t replacedLinks_ = 0;
    std::string target_;
    std::string place_; // the target, or the file it links to
    std::string temp_;  // the hidden name of a named file
};

// The hidden temporary name pattern for `target`, ending in "XXXXXX", its
// last part shortened so it is never longer than `nameMax` bytes. The name
// carries the process id, so a later run can tell whether its maker died.
std::string tempPattern(const std::string& target, long nameMax);

} // namespace zel::render
