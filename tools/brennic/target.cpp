// Output targets: checks before rendering and private temporary files.
#include "tools/brennic/target.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

// What a hidden name holds after the target's own name: the process id and
// six random letters or digits, ".<name>.brennic-<pid>.XXXXXX".
constexpr char kTempTag[] = ".brennic-";
constexpr std::size_t kRandomLetters = 6;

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

// The process id a hidden name of ours carries, or 0 for any other name.
pid_t makerOf(const std::string& name) {
    const std::size_t tag = sizeof kTempTag - 1;
    if (name.size() < 2 + tag + 2 + kRandomLetters || name[0] != '.') {
        return 0;
    }
    const std::size_t dot = name.size() - kRandomLetters - 1;
    if (name[dot] != '.') {
        return 0;
    }
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return 0;
        }
    }
    std::size_t digits = dot;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0) {
        --digits;
    }
    if (digits == dot || dot - digits > 9 || digits < 2 + tag ||
        name.compare(digits - tag, tag, kTempTag) != 0) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(name.c_str() + digits, nullptr, 10));
}

// Removes the hidden files of ours in `folder` whose makers died (killed
// before they could clean up): only our own pattern, only regular files of
// ours with one name, only when no process has that id and none holds the
// lock every live maker keeps on its file.
void removeStale(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t maker = makerOf(name);
        if (maker <= 0 || maker == ::getpid() || ::kill(maker, 0) == 0 || errno != ESRCH) {
            continue;
        }
        const int fd =
            ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat open {};
        struct stat named {};
        if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == ::geteuid() &&
            open.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == open.st_dev && named.st_ino == open.st_ino) {
            ::unlinkat(at, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Each folder is looked through once per run.
void removeStaleOnce(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return;
    }
    static std::mutex guard;
    static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
    {
        const std::lock_guard lock(guard);
        if (!seen.insert({st.st_dev, st.st_ino, folder}).second) {
            return;
        }
    }
    removeStale(folder);
}

// `pattern` with its trailing X's replaced by random letters and digits
// (the attempt's number where no randomness is to be had).
std::string randomName(std::string pattern, int attempt) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(attempt * 131 + static_cast<int>(i));
        }
    }
    for (std::size_t i = 0; i < kRandomLetters; ++i) {
        pattern[pattern.size() - kRandomLetters + i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    }
    return pattern;
}

// A file being replaced passes on its extended attributes: the user's own
// and its access list (the security and trusted ones are not ours to copy).
void copyAttributes(const std::string& from, int to) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < got;) {
        const std::string name = names.data() + at;
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("user.", 0) != 0 && name != "system.posix_acl_access") {
            continue;
        }
        const ssize_t length = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) {
            continue;
        }
        std::vector<char> value(static_cast<std::size_t>(length) + 1);
        const ssize_t read = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (read >= 0) {
            ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(read), 0);
        }
    }
}

} // namespace

std::string checkTarget(const std::string& path, bool force) {
    if (path.empty() || path.back() == '/') {
        return "the output \"" + path + "\" names no file";
    }
    if (static_cast<long>(nameOf(path).size()) > nameMaxOf(folderOf(path))) {
        return "cannot create " + path + ": " + std::strerror(ENAMETOOLONG);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            return path + " is a link to nothing; remove it or choose another name";
        }
        // A file can be made there: the folder exists and takes new names.
        const std::string folder = folderOf(path);
        struct stat dir {};
        const int why = ::stat(folder.c_str(), &dir) != 0 ? errno
                        : !S_ISDIR(dir.st_mode)           ? ENOTDIR
                        : ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0
                            ? errno
                            : 0;
        return why == 0 ? std::string() : "cannot create " + path + ": " + std::strerror(why);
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

bool sameStreams(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && !S_ISCHR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int scratchFile(const std::string& folder, std::string& error) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    removeStaleOnce(folder);
    std::string pattern = tempPattern(folder + "/scratch", nameMaxOf(folder));
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    return fd;
}

std::string tempPattern(const std::string& target, long nameMax) {
    // "." + name + tail; where names are too short for our mark, one a later
    // run never takes for its own. (Built piece by piece: GCC 12 at -O3 warns
    // falsely on assigning or joining literals here.)
    std::string tail = kTempTag;
    tail.append(std::to_string(::getpid())).append(1, '.').append(kRandomLetters, 'X');
    if (nameMax < 2 + static_cast<long>(tail.size())) {
        tail.assign(1, '.').append(kRandomLetters, 'X');
    }
    std::string name = nameOf(target);
    const long room = nameMax - 1 - static_cast<long>(tail.size());
    if (room < 1) {
        // assign(count, char): GCC 12 at -O3 warns falsely on assigning a literal here.
        name.assign(1, 'b');
    } else if (static_cast<long>(name.size()) > room) {
        name.resize(static_cast<std::size_t>(room));
    }
    std::string pattern = folderOf(target);
    pattern.append("/.").append(name).append(tail);
    return pattern;
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::create(const std::string& target, std::string& error) {
    discard();
    target_ = target;
    place_ = placeOf(target);
    const std::string folder = folderOf(place_);
    removeStaleOnce(folder);
    if (kind_ == Kind::nameless) {
        // Linked into place through /proc (or directly, where we may).
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) {
            fd_ = fd;
            nameless_ = true;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    if (fd_ < 0) {
        std::string pattern = tempPattern(place_, nameMaxOf(folder));
        // mkstemp opens with O_CREAT | O_EXCL and mode 0600: never a planted link.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot create " + target + ": " + std::strerror(errno);
            return false;
        }
        temp_ = pattern;
    }
    // Held while we live: a later run never takes the file for a dead one's.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return true;
}

bool TempFile::finish(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + target_;
        return false;
    }
    struct stat old {};
    replacedLinks_ = 0;
    bool kept = true;
    if (::stat(place_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Owner and group first (a change of owner clears the set-id bits);
        // where the owner may not be given away, the group may still be kept.
        // Neither is needed for the file to be right: the new one may stay ours.
        [[maybe_unused]] const bool given = ::fchown(fd_, old.st_uid, old.st_gid) == 0 ||
                                            ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) == 0;
        kept = ::fchmod(fd_, old.st_mode & 0777) == 0;
        copyAttributes(place_, fd_);
        replacedLinks_ = old.st_nlink;
    } else {
        // mkstemp made the file private; give it the permissions a new file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        kept = ::fchmod(fd_, 0666 & ~mask) == 0;
    }
    if (!kept || ::fsync(fd_) != 0) {
        error = "cannot write " + target_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    finished_ = true;
    return true;
}

bool TempFile::linkInto(const std::string& path) const {
    if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool TempFile::commit(bool replace, std::string& error) {
    if (!finished_ && !finish(error)) {
        return false;
    }
    const auto failed = [&](int why) {
        error = why == EEXIST ? target_ + " already exists (use --force to replace it)"
                              : "cannot write " + target_ + ": " + std::strerror(why);
        discard();
        return false;
    };
    if (nameless_ && !replace) {
        if (!linkInto(place_)) {
            return failed(errno);
        }
    } else if (nameless_) {
        // A link cannot replace a file: a hidden name first, renamed onto it.
        const std::string pattern = tempPattern(place_, nameMaxOf(folderOf(place_)));
        for (int attempt = 0; temp_.empty(); ++attempt) {
            const std::string hidden = randomName(pattern, attempt);
            if (linkInto(hidden)) {
                temp_ = hidden;
            } else if (errno != EEXIST || attempt == 100) {
                return failed(errno);
            }
        }
    }
    if (!temp_.empty()) {
        const int moved = replace ? ::rename(temp_.c_str(), place_.c_str())
                                  : ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, place_.c_str(),
                                                RENAME_NOREPLACE);
        if (moved != 0) {
            return failed(errno);
        }
        temp_.clear();
    }
    ::close(fd_);
    fd_ = -1;
    finished_ = false;
    // The new name itself reaches the disk with the folder.
    const int folder = ::open(folderOf(place_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void TempFile::discard() {
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    nameless_ = false;
    finished_ = false;
}

} // namespace zel::render
