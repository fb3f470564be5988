#include "tools/brennic/audio_file.h"

#include "tools/brennic/memory_file.h"
#include "tools/brennic/sound_format.h"
#include "tools/brennic/stream_output.h"
#include "tools/brennic/write_all.h"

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
    // A digit must follow the key, so a key with other text after it counts as not found. "Block
    // Align   : 4" gives 4.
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

bool readableOpening(const std::string& head) {
    MemoryFile memory;
    return memory.read(head.data(), head.size()) != nullptr;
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
    const int fd = scratchFile(scratchFolder(), error);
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
        if (const int e = writeAll(fd, buffer.data(), static_cast<std::size_t>(got)); e != 0) {
            error = "cannot keep " + name + ": " + std::strerror(e);
            ::close(fd);
            return -1;
        }
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// libsndfile's virtual I/O over an open file by position, never moving
// the file's own offset, so a second reader leaves the first undisturbed.
struct FileBytes {
    int fd;
    sf_count_t at = 0;
    static sf_count_t length(void* self) {
        struct stat st {};
        return ::fstat(static_cast<FileBytes*>(self)->fd, &st) == 0 ? st.st_size : 0;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto& f = *static_cast<FileBytes*>(self);
        f.at = std::max<sf_count_t>(0, whence == SEEK_SET   ? offset
                                       : whence == SEEK_CUR ? f.at + offset
                                                            : length(self) + offset);
        return f.at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        auto& f = *static_cast<FileBytes*>(self);
        const ssize_t got = ::pread(f.fd, ptr, static_cast<std::size_t>(count), f.at);
        f.at += std::max<ssize_t>(got, 0);
        return std::max<ssize_t>(got, 0);
    }
    static sf_count_t tell(void* self) { return static_cast<FileBytes*>(self)->at; }
};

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
    // A file written to a pipe does not know its length: count it.
    if (frames_ == SF_COUNT_MAX || frames_ >= SF_COUNT_MAX / 4) {
        if (!measure(error)) {
            return false;
        }
        headerFrames_ = frames_;
        return true;
    }
    headerFrames_ = claimedFrames(file_, frames_, format_, channels_);
    return true;
}

bool InputFile::measure(std::string& error) {
    // A second reader of the same bytes counts, leaving this one where it
    // is: a decoder that met damage cannot always go back to the start.
    FileBytes source{raw_};
    SF_VIRTUAL_IO io{&FileBytes::length, &FileBytes::seek, &FileBytes::read, nullptr,
                     &FileBytes::tell};
    SF_INFO info{};
    SNDFILE* again = raw_ >= 0 ? sf_open_virtual(&io, SFM_READ, &info, &source) : nullptr;
    if (again == nullptr) {
        error = "cannot read " + path_ + ": its length is unknown and it cannot be read twice";
        return false;
    }
    std::vector<float> buffer(static_cast<std::size_t>(4096 * channels_));
    std::int64_t count = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(again, buffer.data(), 4096);
        count += std::max<sf_count_t>(got, 0);
        if (got < 4096 && sf_error(again) == SF_ERR_SYSTEM) {
            error = "cannot read " + path_ + ": " + plainError(sf_strerror(again));
            sf_close(again);
            return false;
        }
        if (got < 4096) {
            break; // the end, or damage, where reading will end too
        }
    }
    sf_close(again);
    frames_ = count;
    counted_ = true;
    return true;
}

Metadata InputFile::metadata() const {
    return Metadata::read(file_, format_, raw_);
}

bool InputFile::lengthKnown() const {
    const int major = format_ & SF_FORMAT_TYPEMASK;
    if (counted_ || major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) {
        return counted_;
    }
    // The data's size gives it for samples of a fixed size.
    return bytesPerSample(format_ & SF_FORMAT_SUBMASK) > 0;
}

bool InputFile::brokeOff() const {
    // The Ogg file's tail is read only here, once the render asks.
    return damaged_ || ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !oggEnds(raw_));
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
        // A file (> or >>) can be cut back to where the sound began.
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            stdoutStart_ = stdoutSeekable() ? ::lseek(STDOUT_FILENO, 0, SEEK_CUR) : st.st_size;
        }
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
        error = "cannot write " + target_ + ": " + plainError(sf_strerror(nullptr));
        discard();
        return false;
    }
    if (shrinkToWav && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // Integer formats clip at full scale instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    pcm_ = isPlainPcm(format);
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
    if (!ownHeader_) {
        metadata.write(file_);
        return;
    }
    tags_ = metadata.strings; // the header writes those it holds
}

std::vector<std::string> OutputFile::leftOut(const Metadata& metadata) const {
    if (!ownHeader_) {
        return metadata.leftOut(format_, rate_, channels_);
    }
    return metadata.leftOutBut([&](int type) { return streamHeaderHolds(format_, type); });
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
            (why != 0 ? std::string(std::strerror(why)) : plainError(sf_strerror(file_)));
    return false;
}

bool OutputFile::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (frames == 0) {
        return true;
    }
    if (!sendHeader()) {
        return failed(error);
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
    // Encoders that write their header with the first frame (FLAC, MP3)
    // would leave an empty input's output with no header at all; an Ogg
    // Opus stream without a frame is one that no reader opens.
    const int major = format_ & SF_FORMAT_TYPEMASK;
    if (written_ == 0 && (major == SF_FORMAT_FLAC || major == SF_FORMAT_MPEG)) {
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    if (written_ == 0 && (format_ & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        error = "cannot write " + target_ +
                ": there is no sound to put in it, and an Ogg Opus "
                "stream needs some (use .ogg, .flac or .wav)";
        discard();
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
    committed_ = toStdout_ || temp_.commit(replace, error);
    return committed_;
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
    if (toStdout_ && !committed_ && stdoutStart_ >= 0) {
        takeBackStdout();
    }
}

// Standard output that is a file is cut back to where the sound began. One
// opened for appending may have been added to by another writer since: it
// is cut only when all it gained is ours.
void OutputFile::takeBackStdout() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 ||
        (sink_ != nullptr && st.st_size != stdoutStart_ + sink_->sent())) {
        return;
    }
    if (::ftruncate(STDOUT_FILENO, stdoutStart_) == 0) {
        if (sink_ == nullptr) {
            ::lseek(STDOUT_FILENO, stdoutStart_, SEEK_SET); // what the shell writes next goes there
        }
        stdoutStart_ = -1;
        takenBack_ = true;
    }
}

bool OutputFile::leftOnStdout() const {
    if (!toStdout_ || committed_ || takenBack_) {
        return false;
    }
    return sink_ != nullptr ? sink_->sent() > 0 : stdoutStart_ >= 0 && written_ > 0;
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
    // sampleBits gives 64 for floating types and 0 for unknown ones, so neither is used as a
    // width: both count as 4 bytes, and the next line raises double to 8.
    double perSample = bits > 0 && bits <= 32 ? bits / 8.0 : 4.0;
    perSample = sub == SF_FORMAT_DOUBLE ? 8.0 : perSample;
    // Computed in double so that a huge frame count cannot overflow. In 24-bit stereo, 6 bytes a
    // frame, about 715.8 million frames fit, a little over four hours at 48 kHz.
    const double bytes = static_cast<double>(frames) * channels * perSample;
    constexpr double kLimit = 4294967295.0 - 65536.0;
    if (bytes <= kLimit) {
        return format;
    }
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        // WAV has a large-file form with the same sample types, so it switches silently; AIFF and
        // AU have to fail with advice.
        return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    }
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", bytes / 1073741824.0);
    error = std::string("the output would hold ") + size + " GiB of audio, more than the 4 GiB " +
            (major == SF_FORMAT_AIFF ? "AIFF" : "AU") +
            " can count; use --format w64, rf64 or flac";
    return 0;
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
        // A marker for sound not stored as integers rather than a real width: 32-bit float gets it
        // too. isIntegerFormat tests against this value.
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
    // Closed again on return. frames and rate are left alone on failure, and a file of unknown
    // length is decoded in full to count it.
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
