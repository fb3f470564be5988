// Which format a render writes: the container its name (or --format) asks
// for, in an encoding that holds the input, and formats named in words.
#pragma once

#include <string>

namespace zel::render {

// What the command line asks for; zeros leave it to the name and the input.
struct FormatRequest {
    int kind = 0;       // from formatForName: a container, with a codec for "opus" and "mp3"
    int sampleType = 0; // such as SF_FORMAT_PCM_16 or SF_FORMAT_FLOAT
};

// The format a name such as "flac" or "opus" (as --format takes it, or a
// file's extension) stands for: a libsndfile container, with its codec for
// names that imply one. 0 for none.
int formatForName(const std::string& name);
// The same for a file name's extension; 0 also when it has none.
int formatForPath(const std::string& path);
// True when the path ends in an extension (known or not).
bool hasExtension(const std::string& path);

// The format to write `target` ("-": standard output) in: the container the
// request or the name's extension asks for (the input's when neither does;
// a WAV input stays the kind of WAV it is), with the request's sample type,
// else the input's encoding where that container can write it, else PCM at
// the input's resolution, else floating point, else the container's usual
// encoding. Returns 0 with `error` set when nothing fits.
int chooseFormat(const std::string& target, int inFormat, int channels, int rate,
                 const FormatRequest& request, std::string& error);

// True when libsndfile can write `format` at this rate and channel count;
// otherwise `why` (when given) says why in plain words.
bool canWrite(int format, int channels, int rate, std::string* why = nullptr);

// The format in words: "WAV, 24-bit PCM", "FLAC, 16-bit", "Ogg Opus".
std::string describeFormat(int format);

// A libsndfile message in the user's words: what it means for the file,
// never the library's internals.
std::string plainError(const std::string& libraryText);

// True for plain integer PCM (8 to 32 bits), the samples libsndfile
// writes as they are given.
bool isPlainPcm(int format);

// Bits of PCM that hold a decoded sample of the encoding exactly (16 for
// A-law or ADPCM); 0 for floating point and lossy codecs.
int decodedBits(int format);

} // namespace zel::render
