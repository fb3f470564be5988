// Sound files written to a stream that cannot seek.
#include "tools/brennic/stream_output.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zel::render {

// The callbacks are static because libsndfile takes plain C function pointers. Each gets the sink
// back through its last argument, so the sink's own address has to be the user data handed over
// together with io(). The descriptor is only borrowed: nothing in the class closes it.
StreamSink::StreamSink(int fd) : fd_(fd) {
    io_.get_filelen = &StreamSink::length;
    io_.seek = &StreamSink::seek;
    io_.read = &StreamSink::read;
    io_.write = &StreamSink::write;
    io_.tell = &StreamSink::tell;
}

namespace {

// "fLaC", the header of the first metadata block, then STREAMINFO, whose
// 36-bit sample count begins in the low 4 bits of byte 21.
constexpr std::size_t kFlacHead = 42;

void putFlacLength(std::string& head, std::uint64_t frames) {
    // The mask drops the flag that marks the last metadata block, leaving the block type, which is
    // 0 for STREAMINFO. A count that needs more than 36 bits is not written either.
    if (head.compare(0, 4, "fLaC") != 0 || (head[4] & 0x7F) != 0 || frames >> 36 != 0) {
        return; // not the header we know: left as the encoder made it
    }
    // The high 4 bits of byte 21 belong to the field before the count and are kept. For
    // 0x123456789 frames the low 4 bits become 1, and bytes 22 to 25 become 23 45 67 89.
    head[21] = static_cast<char>((head[21] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        head[static_cast<std::size_t>(22 + i)] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
    }
}

} // namespace

// Takes effect only before the first byte: once anything was written, the header may be gone and
// the stream passes through as the encoder makes it.
void StreamSink::fillFlacLength(std::uint64_t frames) {
    holding_ = position_ == 0;
    flacFrames_ = frames;
}

// put() calls this as soon as the whole header is there; called at the end, it sends what a
// shorter stream left behind. With nothing held back it just reports whether the stream is still
// good.
bool StreamSink::flush() {
    if (!holding_) {
        return failure_ == 0;
    }
    holding_ = false;
    putFlacLength(held_, flacFrames_);
    const bool sent = send(held_.data(), held_.size());
    held_.clear();
    return sent;
}

// Two counts are kept apart here: position_ is what the encoder believes it has written, held
// bytes included, while sent_ grows only in send(), by what the descriptor took.
bool StreamSink::put(const void* data, std::size_t bytes) {
    if (refused_ || stopped_ || failure_ != 0) {
        return false;
    }
    const auto* from = static_cast<const char*>(data);
    if (holding_) {
        // Takes no more than the header still lacks. If 4 bytes come and then 60, the first 4 are
        // held, 38 of the next complete the 42 and go out with them, and the remaining 22 are sent
        // directly.
        const std::size_t taken = std::min(bytes, kFlacHead - held_.size());
        held_.append(from, taken);
        position_ += static_cast<sf_count_t>(taken);
        if (held_.size() == kFlacHead && !flush()) {
            return false;
        }
        from += taken;
        bytes -= taken;
    }
    const bool sent = send(from, bytes);
    position_ += static_cast<sf_count_t>(bytes);
    return sent;
}

// Writes all of `bytes` at the stream's end.
bool StreamSink::send(const char* from, std::size_t bytes) {
    // One write may take only part of the bytes, as a pipe that is nearly full does, so the loop
    // goes on from where it stopped.
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(fd_, from + done, bytes - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            sent_ += n;
            continue;
        }
        // A stream handed to us without blocking waits until it takes more.
        // An interrupted wait is the user stopping us: only stop signals are caught.
        pollfd ready{fd_, POLLOUT, 0};
        // The errno tested first is still that of the write; only EAGAIN leads to the wait, which
        // has no time limit. Any other error, EINTR included, ends the stream for good through
        // failure_.
        if (errno != EAGAIN || ::poll(&ready, 1, -1) < 0 ||
            (ready.revents & (POLLERR | POLLNVAL)) != 0) {
            failure_ = errno != 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

sf_count_t StreamSink::length(void* self) {
    return static_cast<StreamSink*>(self)->position_;
}

// Since the position is also the end, SEEK_CUR and SEEK_END count from the same place. After 1000
// bytes, SEEK_SET 1000 and SEEK_END 0 both return 1000, while SEEK_SET 0 is refused.
sf_count_t StreamSink::seek(sf_count_t offset, int whence, void* self) {
    auto& sink = *static_cast<StreamSink*>(self);
    // Everything written so far is the stream's length, and where it stands.
    const sf_count_t to = whence == SEEK_SET ? offset : sink.position_ + offset;
    // A refusal lasts: even a later seek to the end fails, so an encoder that ignores the first
    // error cannot carry on writing.
    if (to == sink.position_ && !sink.refused_) {
        return to;
    }
    sink.refused_ = true;
    return -1;
}

sf_count_t StreamSink::read(void*, sf_count_t, void*) {
    return 0;
}

// Reports all or nothing, never a partial count. The test for a positive count comes before the
// cast, which would turn a negative one into a huge size.
sf_count_t StreamSink::write(const void* ptr, sf_count_t count, void* self) {
    auto& sink = *static_cast<StreamSink*>(self);
    return count > 0 && sink.put(ptr, static_cast<std::size_t>(count)) ? count : 0;
}

sf_count_t StreamSink::tell(void* self) {
    return static_cast<StreamSink*>(self)->position_;
}

// The header sizes are multiplied by this, so a 0 would make them empty; planStream() accepts only
// sample types that have a size here.
int bytesPerSample(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

namespace {

// The WAV format tag of a sample type (1 integer, 3 floating point, 6 A-law,
// 7 u-law), or 0 for one we do not stream.
int waveTag(int subtype) {
    // Signed 8-bit is absent because WAV stores 8-bit samples unsigned.
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
        return 1;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return 3;
    case SF_FORMAT_ALAW:
        return 6;
    case SF_FORMAT_ULAW:
        return 7;
    default:
        return 0;
    }
}

// The AU encoding of a sample type, or 0 for one it does not hold.
int auEncoding(int subtype) {
    // The reverse of WAV: AU's 8-bit integers are signed, so the unsigned type gets 0 and
    // planStream() refuses it.
    switch (subtype) {
    case SF_FORMAT_ULAW:
        return 1;
    case SF_FORMAT_PCM_S8:
        return 2;
    case SF_FORMAT_PCM_16:
        return 3;
    case SF_FORMAT_PCM_24:
        return 4;
    case SF_FORMAT_PCM_32:
        return 5;
    case SF_FORMAT_FLOAT:
        return 6;
    case SF_FORMAT_DOUBLE:
        return 7;
    case SF_FORMAT_ALAW:
        return 27;
    default:
        return 0;
    }
}

bool riffFamily(int major) {
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

// Builds a header piece by piece. id() needs exactly four characters, and number() keeps only the
// lowest `size` bytes of its value, so callers cap what may not fit.
struct Bytes {
    std::string data;
    bool big = false;
    void id(const char* four) { data.append(four, 4); }
    void number(std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) {
            // With size 2, 0x1234 goes out as 34 12, or as 12 34 when `big` is set.
            const int shift = 8 * (big ? size - 1 - i : i);
            data.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
};

// The INFO list's chunk names for libsndfile's tags.
const char* infoName(int tag) {
    switch (tag) {
    case SF_STR_TITLE:
        return "INAM";
    case SF_STR_COPYRIGHT:
        return "ICOP";
    case SF_STR_SOFTWARE:
        return "ISFT";
    case SF_STR_ARTIST:
        return "IART";
    case SF_STR_COMMENT:
        return "ICMT";
    case SF_STR_DATE:
        return "ICRD";
    case SF_STR_ALBUM:
        return "IPRD";
    case SF_STR_GENRE:
        return "IGNR";
    case SF_STR_TRACKNUMBER:
        return "ITRK";
    default:
        return nullptr;
    }
}

// The chunks of a WAV before its data: format, length in frames where the
// sample type is not plain integers, and the tags.
std::string riffChunks(int format, int rate, int channels, std::int64_t frames,
                       const std::vector<std::pair<int, std::string>>& tags) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    const int size = bytesPerSample(subtype);
    const int tag = waveTag(subtype);
    const bool extensible = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
    Bytes b;
    b.id("fmt ");
    // Plain integers need 16 bytes; the other tags add a 2-byte extension length, making 18; the
    // extensible form adds 22 bytes of extension to that, making 40.
    b.number(extensible ? 40 : tag == 1 ? 16 : 18, 4);
    b.number(extensible ? 0xFFFE : static_cast<std::uint64_t>(tag), 2);
    b.number(static_cast<std::uint64_t>(channels), 2);
    b.number(static_cast<std::uint64_t>(rate), 4);
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 24 bits gives 288000 and 6.
    // Widening the rate first keeps the product from overflowing an int.
    b.number(static_cast<std::uint64_t>(rate) * channels * size, 4);
    b.number(static_cast<std::uint64_t>(channels * size), 2);
    b.number(static_cast<std::uint64_t>(8 * size), 2);
    if (extensible) {
        b.number(22, 2);
        b.number(static_cast<std::uint64_t>(8 * size), 2);
        b.number(channels == 1 ? 0x4 : 0x3, 4); // front centre; front left and right
        b.number(static_cast<std::uint64_t>(tag), 2);
        // The tag's two bytes and these 14 complete the 22 announced above. The length is given
        // because the text begins with a zero byte, where a plain append would stop.
        b.data.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    } else if (tag != 1) {
        b.number(0, 2);
    }
    if (tag != 1) {
        b.id("fact");
        b.number(4, 4);
        b.number(frames > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint64_t>(frames), 4);
    }
    Bytes info;
    for (const auto& [type, text] : tags) {
        if (const char* name = infoName(type); name != nullptr) {
            // Room for the text, its closing zero and, where needed, one more zero to keep the
            // next chunk at an even offset: texts of 4 and of 5 bytes both take 6.
            const std::size_t length = text.size() + 1 + ((text.size() + 1) & 1);
            info.id(name);
            info.number(length, 4);
            info.data += text;
            info.data.append(length - text.size(), '\0');
        }
    }
    if (!info.data.empty()) {
        b.id("LIST");
        b.number(4 + info.data.size(), 4);
        b.id("INFO");
        b.data += info.data;
    }
    return b.data;
}

} // namespace

// Three outcomes: an untouched plan leaves the whole file to libsndfile, `ours` asks for
// streamHeader() and raw samples, and a filled `refusal` means the format cannot be streamed.
StreamPlan planStream(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    StreamPlan plan;
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG) {
        return plan;
    }
    const char* kStreams = "WAV, RF64, AU, FLAC and Ogg can";
    if (riffFamily(major) || major == SF_FORMAT_AU) {
        const bool held = major == SF_FORMAT_AU ? auEncoding(subtype) != 0 : waveTag(subtype) != 0;
        if (held) {
            plan.ours = true;
            // The samples' byte order has to match the header's, so it follows from the container;
            // any byte order in `format` is ignored.
            plan.raw = SF_FORMAT_RAW | subtype |
                       (major == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
        } else {
            plan.refusal = std::string("this sample type cannot be written to a pipe, only to a "
                                       "file (use --bits 16, or name a file)");
        }
        return plan;
    }
    const char* name = major == SF_FORMAT_AIFF  ? "AIFF"
                       : major == SF_FORMAT_W64 ? "W64"
                       : major == SF_FORMAT_CAF ? "CAF"
                       // its encoder's delay goes into a frame written last
                       : major == SF_FORMAT_MPEG ? "MP3"
                                                 : "this format";
    plan.refusal = std::string(name) + " cannot be written to a pipe, only to a file (" + kStreams +
                   "; use --format wav or flac, or name a file)";
    return plan;
}

// Asks the same table riffChunks() writes from, so the answer agrees with the header. It is false
// for every tag in AU.
bool streamHeaderHolds(int format, int type) {
    return riffFamily(format & SF_FORMAT_TYPEMASK) && infoName(type) != nullptr;
}

std::string streamHeader(int format, int rate, int channels, std::int64_t frames,
                         const std::vector<std::pair<int, std::string>>& tags, std::size_t& pad) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    // Widened before multiplying, so long renders do not overflow. `frames` must be exact, since
    // the header cannot be corrected once sent.
    const auto data = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels) *
                      static_cast<std::uint64_t>(bytesPerSample(subtype));
    pad = 0;
    Bytes b;
    if (major == SF_FORMAT_AU) {
        b.big = true;
        b.id(".snd");
        b.number(28, 4); // the header and its shortest annotation, which readers expect
        b.number(data > 0xFFFFFFFF ? 0xFFFFFFFF : data, 4); // beyond: "unknown"
        b.number(static_cast<std::uint64_t>(auEncoding(subtype)), 4);
        b.number(static_cast<std::uint64_t>(rate), 4);
        b.number(static_cast<std::uint64_t>(channels), 4);
        b.number(0, 4);
        return b.data;
    }
    if (!riffFamily(major)) {
        return {};
    }
    // Three mono frames at 24 bits are 9 bytes and need one more. The RIFF size counts that byte,
    // the data chunk's own size does not.
    pad = data & 1;
    const std::string chunks = riffChunks(format, rate, channels, frames, tags);
    // Everything after the first 8 bytes: "WAVE", the chunks, the data chunk's head, the samples
    // and the padding. For 1000 frames of 16-bit stereo without tags that is 4 + 24 + 8 + 4000 =
    // 4036. A plain WAV too large for 32 bits becomes RF64.
    const std::uint64_t riff = 4 + chunks.size() + 8 + data + pad;
    const bool rf64 = major == SF_FORMAT_RF64 || riff > 0xFFFFFFFF;
    if (!rf64) {
        b.id("RIFF");
        b.number(riff, 4);
        b.id("WAVE");
    } else {
        // The sizes go in a ds64 chunk; the 32-bit ones say "look there".
        b.id("RF64");
        b.number(0xFFFFFFFF, 4);
        b.id("WAVE");
        b.id("ds64");
        b.number(28, 4);
        // The ds64 chunk itself adds 36 bytes, an 8-byte head and the 28 announced, which `riff`
        // did not include.
        b.number(riff + 36, 8);
        b.number(data, 8);
        b.number(static_cast<std::uint64_t>(frames), 8);
        b.number(0, 4);
    }
    b.data += chunks;
    b.id("data");
    b.number(rf64 ? 0xFFFFFFFF : data, 4);
    return b.data;
}

} // namespace zel::render
