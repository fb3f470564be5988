#include "tools/brennic/audio_file.h"

#include "tools/brennic/stream_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
std::int64_t claimedFrames(SNDFILE* file, std::int64_t frames, int format) {
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    for (const char* key :
         {"Frame count read from 'COMM' chunk (", "value from 'ds64' chunk of "}) {
        if (const std::int64_t n = loggedNumber(log, key); n > frames) {
            return n;
        }
    }
    const std::int64_t align = loggedNumber(log, "Block Align");
    std::int64_t bytes = loggedNumber(log, "\ndata");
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

} // namespace

namespace {

// How much of a stream is looked at before it is kept: formats are known by
// their first bytes, and libsndfile is asked about the first 64 KiB of others.
constexpr std::size_t kMagicBytes = 12;
constexpr std::size_t kProbeBytes = 65536;

// The openings of the sound files libsndfile reads whose headers may run
// past the probe (pictures in FLAC, Ogg and ID3 tags, long chunks).
bool knownOpening(const std::string& head) {
    for (const char* magic : {"RIFF", "RIFX", "RF64", "BW64", "FORM", "fLaC", "OggS", ".snd",
                              "dns.", "caff", "riff", "ID3"}) {
        if (head.compare(0, std::strlen(magic), magic) == 0) {
            return true;
        }
    }
    // An MPEG audio frame's sync word.
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
           (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

// libsndfile's virtual I/O over bytes in memory, to ask it about a stream's
// first bytes before they are kept.
struct Memory {
    const std::string& bytes;
    sf_count_t at = 0;
    static sf_count_t length(void* self) {
        return static_cast<sf_count_t>(static_cast<Memory*>(self)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto& m = *static_cast<Memory*>(self);
        const sf_count_t size = length(self);
        const sf_count_t to = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? m.at + offset
                                                   : size + offset;
        m.at = std::clamp<sf_count_t>(to, 0, size);
        return m.at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        auto& m = *static_cast<Memory*>(self);
        const sf_count_t n = std::clamp<sf_count_t>(length(self) - m.at, 0, count);
        std::memcpy(ptr, m.bytes.data() + m.at, static_cast<std::size_t>(n));
        m.at += n;
        return n;
    }
    static sf_count_t tell(void* self) { return static_cast<Memory*>(self)->at; }
};

bool readableOpening(const std::string& head) {
    Memory memory{head};
    SF_VIRTUAL_IO io{&Memory::length, &Memory::seek, &Memory::read, nullptr, &Memory::tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file != nullptr) {
        sf_close(file);
    }
    return file != nullptr;
}

// Reads what `from` has; waits where a stream handed to us does not block.
// An interrupted read is the user stopping us: only stop signals are caught.
ssize_t readSome(int from, char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(from, into, size);
        pollfd ready{from, POLLIN, 0};
        if (got >= 0 || errno != EAGAIN || ::poll(&ready, 1, -1) < 0) {
            return got;
        }
    }
}

// Copies the stream `from` (standard input or a named pipe) into a private
// nameless file and returns it, or -1. A stream that does not open as a
// sound file is refused after its first bytes, not copied until the disk
// is full.
int spool(int from, const std::string& name, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    const int fd = scratchFile(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", error);
    if (fd < 0) {
        error = "cannot keep " + name + ": " + error;
        return -1;
    }
    std::vector<char> buffer(1 << 16);
    std::string head;
    bool judged = false;
    for (;;) {
        const ssize_t got = readSome(from, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (!judged) {
            head.append(buffer.data(),
                        std::min(static_cast<std::size_t>(got), kProbeBytes - head.size()));
            judged =
                (head.size() >= kMagicBytes && knownOpening(head)) || head.size() >= kProbeBytes;
            if (judged && !knownOpening(head) && !readableOpening(head)) {
                error = name + " is not a sound file: its first bytes are no format brennic reads";
                ::close(fd);
                return -1;
            }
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

} // namespace

InputFile::~InputFile() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (spool_ >= 0) {
        ::close(spool_);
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
        } else if (!S_ISREG(st.st_mode)) {
            error = path + " is not a regular file";
            return false;
        } else {
            file_ = sf_open(path.c_str(), SFM_READ, &info);
        }
    }
    if (file_ == nullptr) {
        error = "cannot read " + path_ + ": " + sf_strerror(nullptr);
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
    // A file written to a pipe does not know its length: count it.
    if (frames_ == SF_COUNT_MAX || frames_ >= SF_COUNT_MAX / 4) {
        if (!countFrames(error)) {
            return false;
        }
        headerFrames_ = frames_;
        return true;
    }
    headerFrames_ = claimedFrames(file_, frames_, format_);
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
    return true;
}

std::vector<std::pair<int, std::string>> InputFile::tags() const {
    std::vector<std::pair<int, std::string>> list;
    for (int t = SF_STR_FIRST; t <= SF_STR_LAST; ++t) {
        if (const char* text = sf_get_string(file_, t); text != nullptr && *text != '\0') {
            list.emplace_back(t, text);
        }
    }
    return list;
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

bool stdoutSeekable() {
    struct stat st {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
           (flags & O_APPEND) == 0;
}

bool OutputFile::open(const std::string& target, int format, int rate, int channels,
                      std::int64_t frames, std::string& error, bool shrinkToWav) {
    target_ = target;
    toStdout_ = target == "-";
    format_ = format;
    rate_ = rate;
    channels_ = channels;
    promised_ = frames;
    int fd = STDOUT_FILENO;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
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
    if (toStdout_ && !stdoutSeekable()) {
        const StreamPlan plan = planStream(format);
        if (!plan.refusal.empty()) {
            error = plan.refusal;
            return false;
        }
        ownHeader_ = plan.ours;
        if (ownHeader_) {
            info.format = plan.raw;
        }
        sink_ = std::make_unique<StreamSink>(STDOUT_FILENO);
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
            sink_->fillFlacLength(static_cast<std::uint64_t>(frames));
        }
        file_ = sf_open_virtual(sink_->io(), SFM_WRITE, &info, sink_.get());
    } else {
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        error = "cannot write " + target_ + ": " + sf_strerror(nullptr);
        discard();
        return false;
    }
    if (shrinkToWav && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // Integer formats clip at full scale instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

void OutputFile::setTags(const std::vector<std::pair<int, std::string>>& tags) {
    if (ownHeader_) {
        tags_ = tags;
        return;
    }
    for (const auto& [type, text] : tags) {
        sf_set_string(file_, type, text.c_str());
    }
}

bool OutputFile::sendHeader() {
    if (!ownHeader_ || headerSent_) {
        return true;
    }
    headerSent_ = true;
    const std::string header = streamHeader(format_, rate_, channels_, promised_, tags_, pad_);
    return sink_->put(header.data(), header.size());
}

// The reason a write or the close failed: the stream's own, else libsndfile's.
bool OutputFile::failed(std::string& error) {
    const int why = sink_ != nullptr ? sink_->failure() : 0;
    error = "cannot write " + target_ + ": " +
            (why != 0 ? std::string(std::strerror(why)) : std::string(sf_strerror(file_)));
    return false;
}

bool OutputFile::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (frames == 0) {
        return true;
    }
    if (!sendHeader()) {
        return failed(error);
    }
    const sf_count_t put = sf_writef_float(file_, interleaved, frames);
    if (put != frames || (sink_ != nullptr && sink_->failure() != 0)) {
        return failed(error);
    }
    written_ += put;
    return true;
}

bool OutputFile::finish(std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write " + target_;
        return false;
    }
    if (!sendHeader()) {
        failed(error);
        discard();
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
    if (sink_ == nullptr) {
        return toStdout_ || temp_.finish(error);
    }
    const char zeros[8] = {};
    if (ownHeader_ && pad_ > 0) {
        sink_->put(zeros, pad_);
    }
    if (!sink_->flush()) {
        error = "cannot write " + target_ + ": " + std::strerror(sink_->failure());
        return false;
    }
    // FLAC's encoder goes back to fill in the checksum (and the length, given
    // here already) where it can; kept off the stream, the header leaves it
    // open, as the format allows.
    if (sink_->rewriteRefused() && (format_ & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
        error = "cannot write " + target_ +
                ": the format went back to rewrite its header, which a pipe cannot take";
        return false;
    }
    const bool lengthInHeader = ownHeader_ || (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    if (lengthInHeader && written_ != promised_) {
        error = "cannot write " + target_ + ": its header promised " + std::to_string(promised_) +
                " frames and " + std::to_string(written_) + " were written";
        return false;
    }
    return true;
}

bool OutputFile::commit(bool replace, std::string& error) {
    if (file_ != nullptr && !finish(error)) {
        return false;
    }
    return toStdout_ || temp_.commit(replace, error);
}

void OutputFile::discard() {
    if (sink_ != nullptr) {
        sink_->stop(); // what an abandoned encoder still holds stays with it
    }
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    temp_.discard();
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

int majorForName(const std::string& name) {
    return majorForExtension(name);
}

int majorForPath(const std::string& path) {
    return majorForExtension(lowerExtension(path));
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
