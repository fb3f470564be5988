// Sound files through libsndfile: a reader, and a writer that writes to a
// temporary file beside its target and only renames it into place on commit.
#pragma once

#include "tools/brennic/metadata.h"
#include "tools/brennic/quantiser.h"
#include "tools/brennic/target.h"

#include <cstdint>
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
    // when it is a pipe, so every format and its length are known).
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
    bool brokeOff() const { return damaged_ || unterminated_; }
    // The file's tags, chunks and blocks besides the audio.
    Metadata metadata() const;

private:
    bool countFrames(std::string& error);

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
    bool unterminated_ = false;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a hidden temporary file in the target's folder; "-" writes
    // standard output directly (refused for formats that cannot stream to a
    // pipe, and for a terminal).
    // `shrinkToWav` lets an RF64 file that stayed small be written as a WAV.
    bool open(const std::string& target, int format, int rate, int channels, std::string& error,
              bool shrinkToWav = false);
    // Before the first write: what the format cannot hold is left out.
    void setMetadata(const Metadata& metadata);
    // Before the first write: TPDF dither of one step at the format's depth.
    void setDither(std::uint32_t seed);
    // Integer formats get each sample rounded to the nearest step.
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Completes the file and flushes it to disk, still under its hidden name.
    bool finish(std::string& error);
    // Finishes if needed and renames the temporary file onto the target.
    // Without `replace` an existing target is never overwritten, even one that
    // appeared during the render.
    bool commit(bool replace, std::string& error);
    // Closes and removes the temporary file; a no-op after commit.
    void discard();

private:
    sf_private_tag* file_ = nullptr;
    std::string target_;
    TempFile temp_;
    bool toStdout_ = false;
    int channels_ = 0;
    int bits_ = 0;     // the depth of an integer encoding, 0 for floating point
    bool pcm_ = false; // plain PCM, rounded here; other encodings round themselves
    Quantiser quantiser_;
    std::vector<std::int32_t> integers_;
    std::vector<float> dithered_;
};

// The format to write `frames` frames of `channels` channels in: `format`
// itself, or RF64 for a WAV that would pass the 4 GiB a WAV header can
// count. Returns 0 with `error` set for other formats that cannot hold it.
int fitFormat(int format, std::int64_t frames, int channels, std::string& error);

// The format with its sample type replaced by `subtype` (such as
// SF_FORMAT_PCM_16), or 0 when the container cannot hold it.
int withSampleType(int format, int subtype, int channels, int rate);

// Bits per sample of a format's sample type; 64 for floating point and lossy
// codecs (decoded to floating point), 0 when unknown.
int sampleBits(int format);

// Reads only the header of `path`: its length in frames and its rate.
bool peekFile(const std::string& path, std::int64_t& frames, int& rate);

// True for formats that store integer samples (and so clip at full scale).
bool isIntegerFormat(int format);

} // namespace zel::render
