// Sound files through libsndfile: a reader, and a writer that writes to a
// temporary file beside its target and only renames it into place on commit.
#pragma once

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
    // (0 at the end) or -1 with `error` set.
    std::int64_t read(float* interleaved, std::int64_t frames, std::string& error);
    // The file's text tags (title, artist, comment, ...) as libsndfile names them.
    std::vector<std::pair<int, std::string>> tags() const;

private:
    bool countFrames(std::string& error);

    sf_private_tag* file_ = nullptr;
    int spool_ = -1; // standard input's copy, already unlinked
    std::string path_;
    std::int64_t frames_ = 0;
    std::int64_t headerFrames_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int format_ = 0;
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
    // Before the first write: tags the format cannot hold are left out.
    void setTags(const std::vector<std::pair<int, std::string>>& tags);
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Completes the file and flushes it to disk, still under its hidden name.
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

private:
    bool failed(std::string& error);
    bool sendHeader();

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
};

// True when standard output may be written by seeking in it: a regular file
// that was not opened for appending.
bool stdoutSeekable();

// The libsndfile format for `outPath`: the input's own format when the
// extension matches the input's (or is absent), else the format the extension
// names, keeping the input's sample type where that format allows it.
// Returns 0 for an extension no format is known for.
int outputFormat(const std::string& outPath, const std::string& inPath, int inFormat, int channels,
                 int rate);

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

// The libsndfile major format a name such as "flac" stands for, or 0.
int majorForName(const std::string& name);
// The major format a file name's extension stands for, or 0.
int majorForPath(const std::string& path);

// Reads only the header of `path`: its length in frames and its rate.
bool peekFile(const std::string& path, std::int64_t& frames, int& rate);

// True for formats that store integer samples (and so clip at full scale).
bool isIntegerFormat(int format);

} // namespace zel::render
