// Sound files written to a stream that cannot seek (a pipe, a socket, a file
// opened for appending): bytes go out once, in order, and nothing is rewritten.
#pragma once

#include <cstdint>
#include <sndfile.h>
#include <string>
#include <utility>
#include <vector>

namespace zel::render {

// libsndfile's virtual I/O onto such a stream. A seek anywhere but to the
// end is refused, and so is every write after it: a format that wants to
// rewrite its header can never append the rewrite to the stream instead.
class StreamSink {
public:
    explicit StreamSink(int fd);
    SF_VIRTUAL_IO* io() { return &io_; }
    // Writes all of `data` (our own headers); false once the stream failed.
    bool put(const void* data, std::size_t bytes);
    // A FLAC stream's header gets its length, `frames`, before it goes out
    // (the encoder can only fill it in by going back).
    void fillFlacLength(std::uint64_t frames);
    // Sends what is still held back; false when the stream failed.
    bool flush();
    // Nothing more goes out: the stream was abandoned.
    void stop() { stopped_ = true; }
    // The bytes that went out.
    std::int64_t sent() const { return sent_; }
    // The errno of the write that failed, or 0.
    int failure() const { return failure_; }
    // True when a rewrite was asked for and kept off the stream.
    bool rewriteRefused() const { return refused_; }

private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* ptr, sf_count_t count, void* self);
    static sf_count_t write(const void* ptr, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    bool send(const char* data, std::size_t bytes);

    SF_VIRTUAL_IO io_{};
    int fd_;
    bool holding_ = false; // the FLAC header is held back until it is complete
    std::uint64_t flacFrames_ = 0;
    std::string held_;
    sf_count_t position_ = 0;
    std::int64_t sent_ = 0;
    bool refused_ = false;
    bool stopped_ = false;
    int failure_ = 0;
};

// How a format goes to such a stream: libsndfile writes FLAC and Ogg itself
// (the FLAC header then leaves its length open); WAV, RF64 and AU get a
// header of ours with their exact length, known before the first sample,
// and libsndfile writes only the samples, as raw data.
struct StreamPlan {
    bool ours = false;   // our header, then raw samples in `raw`
    int raw = 0;         // libsndfile's raw format for the samples
    std::string refusal; // why the format cannot be streamed; empty when it can
};
StreamPlan planStream(int format);

// True when our header for `format` holds text tags of libsndfile's `type`.
bool streamHeaderHolds(int format, int type);

// Our header for `format`, holding `frames` frames and the tags a WAV's
// INFO list takes (as libsndfile names them); `pad` is set to the bytes
// that must follow the samples (a RIFF chunk of odd size is padded).
std::string streamHeader(int format, int rate, int channels, std::int64_t frames,
                         const std::vector<std::pair<int, std::string>>& tags, std::size_t& pad);

// Bytes of one sample of a fixed-size encoding (libsndfile's subtype); 0
// for an encoding whose samples have no fixed size.
int bytesPerSample(int subtype);

} // namespace zel::render
