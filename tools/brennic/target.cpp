// Output targets: checks before rendering and private temporary files.
#include "tools/brennic/target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

// "out.wav" gives ".", "/out.wav" gives "/" and "a/out.wav" gives "a". The root has its own case
// because cutting before its slash would leave an empty path.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target's folder with its links resolved, followed by its own name.
std::string resolvedName(const std::string& path) {
    // Only the folder is resolved, because the file itself may not exist yet. Given no buffer,
    // realpath allocates one, which is freed below.
    char* folder = ::realpath(folderOf(path).c_str(), nullptr);
    if (folder == nullptr) {
        return path;
    }
    std::string resolved = folder;
    std::free(folder);
    return resolved + "/" + nameOf(path);
}

long nameMaxOf(const std::string& folder) {
    // pathconf gives -1 both on failure and where there is no limit; NAME_MAX stands in for
    // either.
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return nameMax > 0 ? nameMax : NAME_MAX;
}

// Where a target is written: an existing link is followed, so the file it
// names is replaced and the link itself stays.
std::string placeOf(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return target;
    }
    char* real = ::realpath(target.c_str(), nullptr);
    if (real == nullptr) {
        return target;
    }
    std::string place = real;
    std::free(real);
    return place;
}

} // namespace

std::string checkTarget(const std::string& path, bool force) {
    if (path.empty() || path.back() == '/') {
        return "the output \"" + path + "\" names no file";
    }
    // This comes before stat: an overlong name makes stat and lstat fail too, and would then pass
    // below as a free name.
    if (static_cast<long>(nameOf(path).size()) > nameMaxOf(folderOf(path))) {
        return "cannot create " + path + ": " + std::strerror(ENAMETOOLONG);
    }
    struct stat st {};
    // stat follows links and lstat does not, so a link whose target cannot be reached fails the
    // first and passes the second. When both fail the name counts as free; a missing folder then
    // shows up when the temporary file is created.
    if (::stat(path.c_str(), &st) != 0) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            return path + " is a link to nothing; remove it or choose another name";
        }
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        return path + " is a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        return path + " exists and is not a regular file; it is never replaced";
    }
    if (!force) {
        return path + " already exists (use --force to replace it)";
    }
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // Device and inode together identify a file, so hard and symbolic links match whatever their
    // names. Names decide only when one of the two cannot be looked up, such as an output still to
    // be made.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return resolvedName(a) == resolvedName(b);
}

bool sameAsStream(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string tempPattern(const std::string& target, long nameMax) {
    // "." + name + "." + "XXXXXX": 8 bytes more than the name.
    std::string name = nameOf(target);
    // With a limit of 255 the name may take 247 bytes: one of 250 loses its last three, and the
    // whole comes to 255.
    const long room = nameMax - 8;
    if (room < 1) {
        // assign(count, char): GCC 12 at -O3 warns falsely on assigning a literal here.
        name.assign(1, 'b');
    } else if (static_cast<long>(name.size()) > room) {
        name.resize(static_cast<std::size_t>(room));
    }
    return folderOf(target) + "/." + name + ".XXXXXX";
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::create(const std::string& target, std::string& error) {
    discard();
    target_ = target;
    // Resolved once here and used again by commit. The temporary file goes into this folder, not
    // the link's, so the rename stays within one folder and replaces the target in a single step.
    place_ = placeOf(target);
    const std::string pattern = tempPattern(place_, nameMaxOf(folderOf(place_)));
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600: never a planted link.
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot create " + target + ": " + std::strerror(errno);
        return false;
    }
    temp_ = buffer.data();
    return true;
}

bool TempFile::finish(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + target_;
        return false;
    }
    // mkstemp made the file private; give it the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool synced = ::fchmod(fd_, 0666 & ~mask) == 0 && ::fsync(fd_) == 0;
    // Kept at once, since close may overwrite errno.
    const int why = errno;
    const bool closed = ::close(fd_) == 0;
    // Cleared even when close failed, so that discard does not close the same number again after
    // it may have been reused.
    fd_ = -1;
    if (!synced || !closed) {
        error = "cannot write " + target_ + ": " + std::strerror(synced ? errno : why);
        discard();
        return false;
    }
    return true;
}

bool TempFile::commit(bool replace, std::string& error) {
    if (fd_ >= 0 && !finish(error)) {
        return false;
    }
    if (temp_.empty()) {
        error = "cannot write " + target_;
        return false;
    }
    // RENAME_NOREPLACE makes the check and the rename one step in the kernel, leaving no gap
    // between them.
    const int moved =
        replace ? ::rename(temp_.c_str(), place_.c_str())
                : ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, place_.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        error = (errno == EEXIST) ? target_ + " already exists (use --force to replace it)"
                                  : "cannot write " + target_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    // The temporary name no longer exists; forgetting it leaves the destructor nothing to unlink.
    temp_.clear();
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(folderOf(place_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already in place, so failing to open or sync the folder does not fail the
    // commit.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void TempFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace zel::render
