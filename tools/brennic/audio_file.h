// Sound files through libsndfile: a reader, and a writer that writes to a
// temporary file beside its target and only renames it into place on commit.
#pragma once

#include "tools/brennic/metadata.h"
#include "tools/brennic/quantiser.h"
#include "tools/brennic/target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace zel::render {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // "-" reads standard input (copied to a private temporary file first
    // when it is a pipe, so every format and its length are known; a stream
    // whose first bytes are no sound file is refused before it is copied).
    bool open(const std::string& path, std::string& error);
    std::int64_t frames() const { return frames_; }
    // The length the header claims: above frames() when the file was cut
    // short after its header was written.
    std::int64_t headerFrames() const { return headerFrames_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int format() const { return format_; }

    // Reads up to `frames` interleaved frames; returns how many were read
    // (0 at the end) or -1 with `error` set. A damaged stream ends where the
    // damage starts, with damaged() set.
    std::int64_t read(float* interleaved, std::int64_t frames, std::string& error);
    // The stream broke off: damaged, or an Ogg stream without its end mark.
    bool brokeOff() const;
    // The file's tags, chunks and blocks besides the audio.
    Metadata metadata() const;
    // True when frames() is what reading gives: not a figure that the
    // header of a compressed stream claims, which damage can cut short.
    bool lengthKnown() const;
    // Counts the whole input with a second reader to learn frames() exactly;
    // this reader stays where it is.
    bool measure(std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    int spool_ = -1; // standard input's copy, already unlinked
    int raw_ = -1;   // the file itself, for what libsndfile does not read
    std::string path_;
    std::int64_t frames_ = 0;
    std::int64_t headerFrames_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int format_ = 0;
    bool damaged_ = false;
    bool counted_ = false; // frames_ was counted by reading the whole stream
};

class StreamSink;

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a temporary file in the target's folder; "-" writes standard
    // output directly: through libsndfile when it is a file it may seek in,
    // else as a stream that is never rewritten (refused for formats that
    // cannot stream, and for a terminal). `frames` is the length that will
    // be written, exactly. `shrinkToWav` lets an RF64 file that stayed small
    // be written as a WAV.
    bool open(const std::string& target, int format, int rate, int channels, std::int64_t frames,
              std::string& error, bool shrinkToWav = false);
    // Before the first write: what the format cannot hold is left out.
    void setMetadata(const Metadata& metadata);
    // What of `metadata` this file leaves out, in words (see Metadata::leftOut).
    std::vector<std::string> leftOut(const Metadata& metadata) const;
    // Before the first write: TPDF dither of one step at the format's depth.
    void setDither(std::uint32_t seed);
    // Integer formats get each sample rounded to the nearest step.
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Completes the file and flushes it to disk, not yet under its name.
    bool finish(std::string& error);
    // Finishes if needed and renames the temporary file onto the target.
    // Without `replace` an existing target is never overwritten, even one that
    // appeared during the render.
    bool commit(bool replace, std::string& error);
    // Closes and removes the temporary file (a stream gets nothing more);
    // a no-op after commit.
    void discard();
    // The names the file it replaced had (see TempFile::replacedLinks).
    nlink_t replacedLinks() const { return temp_.replacedLinks(); }
    // After discard: part of the sound stayed on standard output (a pipe's
    // reader has it; a file is cut back to where the sound began).
    bool leftOnStdout() const;

private:
    bool failed(std::string& error);
    bool sendHeader();
    void takeBackStdout();

    sf_private_tag* file_ = nullptr;
    std::string target_;
    TempFile temp_;
    bool toStdout_ = false;
    // Standard output that cannot seek, and what our own header needs.
    std::unique_ptr<StreamSink> sink_;
    bool ownHeader_ = false;
    bool headerSent_ = false;
    std::size_t pad_ = 0; // bytes after the samples
    int format_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t promised_ = 0;
    std::int64_t written_ = 0;
    std::vector<std::pair<int, std::string>> tags_;
    // Standard output that is a regular file: where the sound began in it,
    // so that a failed render can take back what it wrote.
    off_t stdoutStart_ = -1;
    bool takenBack_ = false;
    bool committed_ = false;
    // Rounding to the output's steps.
    int bits_ = 0;     // the depth of an integer encoding, 0 for floating point
    bool pcm_ = false; // plain PCM, rounded here; other encodings round themselves
    Quantiser quantiser_;
    std::vector<std::int32_t> integers_;
    std::vector<float> dithered_;
};

// True when standard output may be written by seeking in it: a regular file
// that was not opened for appending.
bool stdoutSeekable();

// The format to write `frames` frames of `channels` channels in: `format`
// itself, or RF64 for a WAV that would pass the 4 GiB a WAV header can
// count. Returns 0 with `error` set for other formats that cannot hold it.
int fitFormat(int format, std::int64_t frames, int channels, std::string& error);

// Bits per sample of a format's sample type; 64 for floating point and lossy
// codecs (decoded to floating point), 0 when unknown.
int sampleBits(int format);

// Reads only the header of `path`: its length in frames and its rate.
bool peekFile(const std::string& path, std::int64_t& frames, int& rate);

// True for formats that store integer samples (and so clip at full scale).
bool isIntegerFormat(int format);

} // namespace zel::render
