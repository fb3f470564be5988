#include "tools/brennic/audio_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

int majorForExtension(const std::string& ext) {
    struct Entry {
        const char* ext;
        int major;
    };
    static constexpr Entry table[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
        {"ogg", SF_FORMAT_OGG},   {"oga", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},
        {"au", SF_FORMAT_AU},     {"snd", SF_FORMAT_AU},    {"w64", SF_FORMAT_W64},
        {"rf64", SF_FORMAT_RF64}, {"opus", SF_FORMAT_OGG},
    };
    for (const auto& e : table) {
        if (ext == e.ext) {
            return e.major;
        }
    }
    return 0;
}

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

} // namespace

InputFile::~InputFile() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

bool InputFile::open(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    path_ = path;
    frames_ = info.frames;
    rate_ = info.samplerate;
    channels_ = info.channels;
    format_ = info.format;
    if (rate_ <= 0 || channels_ <= 0 || frames_ < 0) {
        error = "cannot read " + path + ": the file's header is invalid";
        return false;
    }
    return true;
}

std::int64_t InputFile::read(float* interleaved, std::int64_t frames, std::string& error) {
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)) {
        error = "cannot read " + path_ + ": " + sf_strerror(file_);
        return -1;
    }
    return got;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& target, int format, int rate, int channels,
                      std::string& error) {
    target_ = target;
    std::string pattern = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        error = "cannot create a file beside " + target + ": " + std::strerror(errno);
        return false;
    }
    temp_ = buffer.data();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        error = "cannot write " + target + ": " + sf_strerror(nullptr);
        ::close(fd);
        discard();
        return false;
    }
    // Integer formats clip at full scale instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool OutputFile::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (frames == 0) {
        return true;
    }
    const sf_count_t put = sf_writef_float(file_, interleaved, frames);
    if (put != frames) {
        error = "cannot write " + target_ + ": " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool OutputFile::commit(bool replace, std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write " + target_;
        return false;
    }
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = "cannot write " + target_ + ": " + sf_error_number(closed);
        discard();
        return false;
    }
    // mkstemp made the file private; give it the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp_.c_str(), 0666 & ~mask);
    int moved = 0;
    if (replace) {
        moved = ::rename(temp_.c_str(), target_.c_str());
    } else {
        moved = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    }
    if (moved != 0) {
        error = (errno == EEXIST) ? target_ + " already exists (use --force to replace it)"
                                  : "cannot write " + target_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

int outputFormat(const std::string& outPath, const std::string& inPath, int inFormat, int channels,
                 int rate) {
    const std::string outExt = lowerExtension(outPath);
    const int inMajor = inFormat & SF_FORMAT_TYPEMASK;
    const int inSub = inFormat & SF_FORMAT_SUBMASK;
    int major = outExt.empty() ? inMajor : majorForExtension(outExt);
    if (major == 0) {
        return 0;
    }
    if (!outExt.empty() && majorForExtension(lowerExtension(inPath)) == major) {
        major = inMajor;
    }
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = rate;
    if (major == inMajor) {
        probe.format = inFormat;
        if (sf_format_check(&probe) != 0) {
            return inFormat;
        }
    }
    // Keep the sample type where the new container takes it, else use the
    // container's usual one.
    const int keep = major | inSub;
    probe.format = keep;
    if (sf_format_check(&probe) != 0) {
        return keep;
    }
    int fallback = SF_FORMAT_PCM_24;
    if (major == SF_FORMAT_OGG) {
        fallback = SF_FORMAT_VORBIS;
    }
    probe.format = major | fallback;
    if (sf_format_check(&probe) != 0) {
        return probe.format;
    }
    probe.format = major | SF_FORMAT_PCM_16;
    return sf_format_check(&probe) != 0 ? probe.format : 0;
}

bool peekFile(const std::string& path, std::int64_t& frames, int& rate) {
    InputFile in;
    std::string error;
    if (!in.open(path, error)) {
        return false;
    }
    frames = in.frames();
    rate = in.rate();
    return true;
}

bool isIntegerFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
#ifdef SF_FORMAT_OPUS
    case SF_FORMAT_OPUS:
#endif
        return false;
    default:
        return true;
    }
}

} // namespace zel::render
