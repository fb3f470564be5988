#include "tools/brennic/audio_file.h"

#include "tools/brennic/sound_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

// The number after `key` in libsndfile's log (past blanks and a colon), or -1.
std::int64_t loggedNumber(const std::string& log, const std::string& key) {
    const auto at = log.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    std::size_t p = at + key.size();
    while (p < log.size() && (log[p] == ' ' || log[p] == ':')) {
        ++p;
    }
    if (p >= log.size() || std::isdigit(static_cast<unsigned char>(log[p])) == 0) {
        return -1;
    }
    return std::strtoll(log.c_str() + p, nullptr, 10);
}

// libsndfile trims the length of a file cut short to the frames that are
// there and logs the header's own figures; this reads the claim back.
std::int64_t claimedFrames(SNDFILE* file, std::int64_t frames, int format, int channels) {
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    for (const char* key :
         {"Frame count read from 'COMM' chunk (", "value from 'ds64' chunk of "}) {
        if (const std::int64_t n = loggedNumber(log, key); n > frames) {
            return n;
        }
    }
    std::int64_t align = loggedNumber(log, "Block Align");
    std::int64_t bytes = loggedNumber(log, "\ndata");
    // AU gives its data's size in bytes and no block size: plain PCM's frame.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU) {
        bytes = loggedNumber(log, "Data Size");
        const int bits = sampleBits(format);
        align = bits > 0 && bits <= 32 ? bits / 8 * channels : 0;
    }
    // Streaming writers put these in for a length they do not know yet.
    if (bytes == 0xFFFFFFFF || bytes == 0x7FFFFFFF) {
        return frames;
    }
    // A Wave64 chunk's size counts its 24-byte header.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
        bytes -= 24;
    }
    return align > 0 && bytes / align > frames ? bytes / align : frames;
}

// Copies the stream `from` (standard input or a named pipe) into an
// unlinked private file and returns it, or -1.
int spool(int from, const std::string& name, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/.brennic-stdin.XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot keep " + name + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            // EINTR too: a signal is the user stopping us while input trickles in.
            error = "cannot read " + name + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(fd, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = "cannot keep " + name + ": " + std::strerror(errno);
                ::close(fd);
                return -1;
            }
            put += n;
        }
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// True unless the last Ogg page in the file `fd` lacks the end-of-stream
// mark: then the stream was cut short, which Ogg's own lengths cannot show.
bool oggEnds(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 27) {
        return true;
    }
    const off_t span = std::min<off_t>(st.st_size, 1 << 17);
    std::vector<char> tail(static_cast<std::size_t>(span));
    if (::pread(fd, tail.data(), tail.size(), st.st_size - span) != span) {
        return true;
    }
    for (std::size_t at = tail.size() - 27 + 1; at-- > 0;) {
        if (std::memcmp(tail.data() + at, "OggS", 4) != 0 || tail[at + 4] != 0) {
            continue;
        }
        // The last page must be whole and carry the mark.
        const auto segments = static_cast<unsigned char>(tail[at + 26]);
        std::size_t end = at + 27 + segments;
        for (std::size_t s = 0; s < segments && at + 27 + s < tail.size(); ++s) {
            end += static_cast<unsigned char>(tail[at + 27 + s]);
        }
        return end <= tail.size() && (tail[at + 5] & 0x04) != 0;
    }
    return true;
}

} // namespace

InputFile::~InputFile() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (spool_ >= 0) {
        ::close(spool_);
    }
    if (raw_ >= 0 && raw_ != spool_ && raw_ != STDIN_FILENO) {
        ::close(raw_);
    }
}

bool InputFile::open(const std::string& path, std::string& error) {
    SF_INFO info{};
    if (path == "-") {
        struct stat st {};
        if (::fstat(STDIN_FILENO, &st) != 0 || ::isatty(STDIN_FILENO) != 0) {
            error = "standard input is a terminal, not a sound file";
            return false;
        }
        // A device may never end (/dev/zero): it would be copied until the disk is full.
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            error = "standard input is a device, not a sound file";
            return false;
        }
        int fd = STDIN_FILENO;
        if (!S_ISREG(st.st_mode)) {
            spool_ = spool(STDIN_FILENO, "standard input", error);
            if (spool_ < 0) {
                return false;
            }
            fd = spool_;
        }
        file_ = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
        raw_ = fd;
        path_ = "standard input";
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        path_ = path;
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            // A named pipe (/dev/stdin, a shell's <(...)) is read as standard input is.
            const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            spool_ = from >= 0 ? spool(from, path, error) : -1;
            if (from < 0) {
                error = "cannot open " + path + ": " + std::strerror(errno);
            } else {
                ::close(from);
            }
            if (spool_ < 0) {
                return false;
            }
            file_ = sf_open_fd(spool_, SFM_READ, &info, SF_FALSE);
            raw_ = spool_;
        } else if (!S_ISREG(st.st_mode)) {
            error = path + " is not a regular file";
            return false;
        } else {
            file_ = sf_open(path.c_str(), SFM_READ, &info);
            raw_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
    }
    if (file_ == nullptr) {
        struct stat st {};
        const bool empty = path != "-" && ::stat(path.c_str(), &st) == 0 && st.st_size == 0;
        error = "cannot read " + path_ + ": " +
                (empty ? std::string("the file is empty") : plainError(sf_strerror(nullptr)));
        return false;
    }
    frames_ = info.frames;
    rate_ = info.samplerate;
    channels_ = info.channels;
    format_ = info.format;
    if (rate_ <= 0 || channels_ <= 0 || frames_ < 0) {
        error = "cannot read " + path_ + ": the file's header is invalid";
        return false;
    }
    unterminated_ = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !oggEnds(raw_);
    // A file written to a pipe does not know its length: count it.
    if (frames_ == SF_COUNT_MAX || frames_ >= SF_COUNT_MAX / 4) {
        if (!countFrames(error)) {
            return false;
        }
        headerFrames_ = frames_;
        return true;
    }
    headerFrames_ = claimedFrames(file_, frames_, format_, channels_);
    return true;
}

bool InputFile::countFrames(std::string& error) {
    std::vector<float> buffer(static_cast<std::size_t>(4096 * channels_));
    std::int64_t count = 0;
    for (;;) {
        const std::int64_t got = read(buffer.data(), 4096, error);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        count += got;
    }
    if (sf_seek(file_, 0, SEEK_SET) != 0) {
        error = "cannot read " + path_ + ": its length is unknown and it cannot be read twice";
        return false;
    }
    frames_ = count;
    damaged_ = false; // read again, it ends at the same place
    return true;
}

Metadata InputFile::metadata() const {
    return Metadata::read(file_, format_, raw_);
}

std::int64_t InputFile::read(float* interleaved, std::int64_t frames, std::string& error) {
    if (damaged_) {
        return 0;
    }
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)) {
        if (sf_error(file_) == SF_ERR_SYSTEM) {
            error = "cannot read " + path_ + ": " + plainError(sf_strerror(file_));
            return -1;
        }
        // Damage ends the stream where it starts, as the end of a file cut short does.
        damaged_ = true;
        return std::max<sf_count_t>(got, 0);
    }
    return got;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& target, int format, int rate, int channels,
                      std::string& error, bool shrinkToWav) {
    target_ = target;
    toStdout_ = target == "-";
    int fd = STDOUT_FILENO;
    if (toStdout_) {
        if (::isatty(STDOUT_FILENO) != 0) {
            error = "standard output is a terminal; redirect it to a file or a pipe";
            return false;
        }
        target_ = "standard output";
    } else if (!temp_.create(target, error)) {
        return false;
    } else {
        fd = temp_.fd();
    }
    const char* pipeRefusal = "this format cannot be written to a pipe, only to a file (use "
                              "--format flac or --format ogg, or name a file)";
    // libsndfile writes an AIFF header into a pipe before it refuses it.
    if (toStdout_ && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
        ::lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0) {
        error = pipeRefusal;
        return false;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        if (toStdout_ && why.find("pipe") != std::string::npos) {
            error = pipeRefusal;
        } else {
            error = "cannot write " + target_ + ": " + plainError(why);
        }
        discard();
        return false;
    }
    if (shrinkToWav && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // Integer formats clip at full scale instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    channels_ = channels;
    const int sub = format & SF_FORMAT_SUBMASK;
    pcm_ = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
           sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
    bits_ = isIntegerFormat(format) ? sampleBits(format) : 0;
    quantiser_.prepare(bits_, false, 1);
    return true;
}

void OutputFile::setDither(std::uint32_t seed) {
    if (bits_ > 0) {
        quantiser_.prepare(bits_, true, seed);
    }
}

void OutputFile::setMetadata(const Metadata& metadata) {
    metadata.write(file_);
}

bool OutputFile::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (frames == 0) {
        return true;
    }
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    sf_count_t put = 0;
    if (pcm_) {
        integers_.resize(count);
        quantiser_.toIntegers(interleaved, count, integers_.data());
        put = sf_writef_int(file_, integers_.data(), frames);
    } else if (quantiser_.dithers()) {
        dithered_.resize(count);
        quantiser_.ditherOnly(interleaved, count, dithered_.data());
        put = sf_writef_float(file_, dithered_.data(), frames);
    } else {
        put = sf_writef_float(file_, interleaved, frames);
    }
    if (put != frames) {
        error = "cannot write " + target_ + ": " + plainError(sf_strerror(file_));
        return false;
    }
    return true;
}

bool OutputFile::finish(std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write " + target_;
        return false;
    }
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        error = "cannot write " + target_ + ": " + plainError(sf_error_number(closed));
        discard();
        return false;
    }
    return toStdout_ || temp_.finish(error);
}

bool OutputFile::commit(bool replace, std::string& error) {
    if (file_ != nullptr && !finish(error)) {
        return false;
    }
    return toStdout_ || temp_.commit(replace, error);
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    temp_.discard();
}

int fitFormat(int format, std::int64_t frames, int channels, std::string& error) {
    const int major = format & SF_FORMAT_TYPEMASK;
    // Headers with 32-bit sizes; room kept for the header's other chunks.
    const bool counted32 = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                           major == SF_FORMAT_AIFF || major == SF_FORMAT_AU;
    if (!counted32) {
        return format;
    }
    const int sub = format & SF_FORMAT_SUBMASK;
    const int bits = sampleBits(format);
    double perSample = bits > 0 && bits <= 32 ? bits / 8.0 : 4.0;
    perSample = sub == SF_FORMAT_DOUBLE ? 8.0 : perSample;
    const double bytes = static_cast<double>(frames) * channels * perSample;
    constexpr double kLimit = 4294967295.0 - 65536.0;
    if (bytes <= kLimit) {
        return format;
    }
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    }
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", bytes / 1073741824.0);
    error = std::string("the output would hold ") + size + " GiB of audio, more than the 4 GiB " +
            (major == SF_FORMAT_AIFF ? "AIFF" : "AU") +
            " can count; use --format w64, rf64 or flac";
    return 0;
}

int withSampleType(int format, int subtype, int channels, int rate) {
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = rate;
    probe.format = (format & SF_FORMAT_TYPEMASK) | subtype;
    return sf_format_check(&probe) != 0 ? probe.format : 0;
}

int sampleBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
#ifdef SF_FORMAT_OPUS
    case SF_FORMAT_OPUS:
#endif
        return 64;
    default:
        return 0;
    }
}

bool peekFile(const std::string& path, std::int64_t& frames, int& rate) {
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false; // reading a stream would take it from the render
    }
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
    return sampleBits(format) < 64; // unknown types (ADPCM, GSM, ...) decode from integers
}

} // namespace zel::render
