// Sound files through libsndfile: a reader, and a writer that writes to a
// temporary file beside its target and only renames it into place on commit.
#pragma once

#include <cstdint>
#include <string>

struct sf_private_tag;

namespace zel::render {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path, std::string& error);
    std::int64_t frames() const { return frames_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int format() const { return format_; }

    // Reads up to `frames` interleaved frames; returns how many were read
    // (0 at the end) or -1 with `error` set.
    std::int64_t read(float* interleaved, std::int64_t frames, std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    std::string path_;
    std::int64_t frames_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int format_ = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a hidden temporary file in the target's folder.
    bool open(const std::string& target, int format, int rate, int channels, std::string& error);
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Flushes, closes and renames the temporary file onto the target. Without
    // `replace` an existing target is never overwritten, even one that appeared
    // during the render.
    bool commit(bool replace, std::string& error);
    // Closes and removes the temporary file; a no-op after commit.
    void discard();

private:
    sf_private_tag* file_ = nullptr;
    std::string target_;
    std::string temp_;
};

// The libsndfile format for `outPath`: the input's own format when the
// extension matches the input's (or is absent), else the format the extension
// names, keeping the input's sample type where that format allows it.
// Returns 0 for an extension no format is known for.
int outputFormat(const std::string& outPath, const std::string& inPath, int inFormat, int channels,
                 int rate);

// Reads only the header of `path`: its length in frames and its rate.
bool peekFile(const std::string& path, std::int64_t& frames, int& rate);

// True for formats that store integer samples (and so clip at full scale).
bool isIntegerFormat(int format);

} // namespace zel::render
