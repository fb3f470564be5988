/*
 * Decides which libsndfile format a target gets, and words formats and library errors for the
 * user. chooseFormat weighs the request, the target's name and the input, then tries encodings in
 * order of preference through canWrite, which tests each by a trial file in memory. A format is
 * one int: container bits under SF_FORMAT_TYPEMASK joined with encoding bits under
 * SF_FORMAT_SUBMASK. 0 stands for no format, and as a result of chooseFormat for failure.
 */
#include "tools/brennic/sound_format.h"

#include "tools/brennic/memory_file.h"

#include <algorithm>
#include <cctype>
#include <sndfile.h>
#include <vector>

namespace zel::render {

namespace {

// A dot before the last slash belongs to a directory, so "takes.v2/voice" gives an empty string,
// while "takes/Voice.WAV" gives "wav". A name ending in a dot also counts as having no extension.
std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    // Taking unsigned char matters: tolower is undefined for the negative values a plain char can
    // have in a non-ASCII name.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// These two carry an encoding as well as a container. The other names in formatForName's table
// leave the encoding open, and chooseFormat tells them apart by the bits under SF_FORMAT_SUBMASK.
constexpr int kOpus = SF_FORMAT_OGG | SF_FORMAT_OPUS;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// The kinds of WAV are one family: a .wav name keeps whichever the input is.
int family(int major) {
    return major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ? SF_FORMAT_WAV : major;
}

bool isLossy(int sub) {
    return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

std::string bitsText(int bits) {
    return std::to_string(bits) + "-bit";
}

} // namespace

// The match is exact and the table is in lower case; formatForPath lowers the extension before it
// calls this.
int formatForName(const std::string& name) {
    struct Entry {
        const char* name;
        int format;
    };
    static constexpr Entry table[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},
        {"aif", SF_FORMAT_AIFF},  {"aiff", SF_FORMAT_AIFF},
        {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
        {"ogg", SF_FORMAT_OGG},   {"oga", SF_FORMAT_OGG},
        {"opus", kOpus},          {"mp3", kMp3},
        {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU},
        {"snd", SF_FORMAT_AU},    {"w64", SF_FORMAT_W64},
        {"rf64", SF_FORMAT_RF64},
    };
    for (const auto& e : table) {
        if (name == e.name) {
            return e.format;
        }
    }
    return 0;
}

int formatForPath(const std::string& path) {
    return formatForName(lowerExtension(path));
}

bool hasExtension(const std::string& path) {
    return !lowerExtension(path).empty();
}

// `why` may be null and is written only on failure.
bool canWrite(int format, int channels, int rate, std::string* why) {
    SF_INFO probe{};
    probe.samplerate = rate;
    probe.channels = channels;
    probe.format = format;
    std::string error;
    if (sf_format_check(&probe) == 0) {
        // The wording matters: plainError finds "unsupported encoding" in it and returns its plain
        // sentence for that.
        error = "Supported file format but unsupported encoding.";
    } else {
        MemoryFile file;
        if (SNDFILE* f = file.create(format, rate, channels, error); f != nullptr) {
            const std::vector<float> silence(static_cast<std::size_t>(64 * channels), 0.0f);
            // Some limits show only when a file is really made, so 64 silent frames must be
            // written and the result must open again.
            if (sf_writef_float(f, silence.data(), 64) == 64 && file.reopen(error) != nullptr) {
                return true;
            }
        }
    }
    if (why != nullptr) {
        *why = describeFormat(format) + ": " + plainError(error);
    }
    return false;
}

// Float, companded, ADPCM and ALAC encodings do not count, though decodedBits gives a depth for
// several of them.
bool isPlainPcm(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
           sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
}

// The depth the decoded samples need, not the size they are stored in: u-law keeps 8 bits a sample
// but gives 16, and 20-bit ALAC goes up to 24. Float, Vorbis, Opus and MP3 have no fixed depth and
// give 0.
int decodedBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
        return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:
        return 0;
    }
}

int chooseFormat(const std::string& target, int inFormat, int channels, int rate,
                 const FormatRequest& request, std::string& error) {
    const bool named = target != "-" && hasExtension(target);
    const int byName = named ? formatForPath(target) : 0;
    // An unknown extension is an error only when no kind was requested. A name without one, or
    // "-", falls through to the input's format.
    if (named && byName == 0 && request.kind == 0) {
        error = "no sound file format is known for " + target +
                " (use .wav, .flac, .aiff, .ogg, .opus, .mp3, .caf, .au, .w64 or .rf64, or "
                "--format)";
        return 0;
    }
    const int inMajor = inFormat & SF_FORMAT_TYPEMASK;
    const int inSub = inFormat & SF_FORMAT_SUBMASK;
    // Only families must agree: an RF64 request fits a .wav name because both fold to WAV, while a
    // FLAC request for that name is refused.
    if (request.kind != 0 && byName != 0 &&
        family(request.kind & SF_FORMAT_TYPEMASK) != family(byName & SF_FORMAT_TYPEMASK)) {
        error = "the name " + target + " asks for " + describeFormat(byName & SF_FORMAT_TYPEMASK) +
                ", --format for " + describeFormat(request.kind & SF_FORMAT_TYPEMASK) +
                "; make them agree";
        return 0;
    }
    // The request comes before the name, and the name before the input.
    int kind = request.kind != 0 ? request.kind : byName != 0 ? byName : inFormat;
    int major = kind & SF_FORMAT_TYPEMASK;
    // A request without an encoding leaves the name's in force: Ogg requested for a name ending in
    // .opus still gives Opus.
    int codec = request.kind != 0 && (request.kind & SF_FORMAT_SUBMASK) != 0
                    ? request.kind & SF_FORMAT_SUBMASK
                    : byName & SF_FORMAT_SUBMASK;
    if (request.kind == 0 && family(major) == family(inMajor)) {
        major = inMajor; // a WAVE_FORMAT_EXTENSIBLE or RF64 input stays one
    }
    if (request.kind == 0 && byName == 0) {
        codec = 0; // no name: the input's encoding, where it can be written
    }
    std::string why;
    // A requested sample type is met exactly or refused; the fallbacks below are not tried for it.
    if (request.sampleType != 0) {
        if (codec != 0) {
            error = describeFormat(major | codec) + " has no fixed sample type; leave out --bits";
            return 0;
        }
        if (!canWrite(major | request.sampleType, channels, rate, &why)) {
            error = "cannot write " + target + " as " + why;
            return 0;
        }
        return major | request.sampleType;
    }
    std::vector<int> candidates;
    if (codec != 0) {
        candidates.push_back(codec);
    } else {
        // The input's own encoding comes first, then PCM of its decoded depth, then general
        // fallbacks. A u-law WAV going to .flac is refused as u-law and lands on 16-bit. An MP3
        // going to .wav skips its lossy code, has no decoded depth, and becomes float.
        candidates.push_back(inSub);
        if (const int bits = decodedBits(inFormat); bits == 8) {
            // Containers differ in the sign of 8-bit samples: WAV stores them unsigned, FLAC
            // signed. Trying both keeps the depth.
            candidates.insert(candidates.end(), {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8});
        } else if (bits > 0) {
            candidates.push_back(bits == 16   ? SF_FORMAT_PCM_16
                                 : bits == 24 ? SF_FORMAT_PCM_24
                                              : SF_FORMAT_PCM_32);
        }
        candidates.insert(candidates.end(), {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                             SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III});
    }
    for (const int sub : candidates) {
        // A lossy code only goes where it came from or where the name asks for it.
        if (isLossy(sub) && sub != codec && !(sub == inSub && major == inMajor) &&
            !(sub == SF_FORMAT_VORBIS && major == SF_FORMAT_OGG) &&
            !(sub == SF_FORMAT_MPEG_LAYER_III && major == SF_FORMAT_MPEG)) {
            continue;
        }
        std::string whyNot;
        if (canWrite(major | sub, channels, rate, &whyNot)) {
            return major | sub;
        }
        // The first refusal is the one reported, since it concerns the most preferred encoding
        // that was tried.
        why = why.empty() ? whyNot : why;
    }
    error =
        "cannot write " + (target == "-" ? std::string("standard output") : target) + " as " + why;
    return 0;
}

// Also takes a bare container, as chooseFormat passes when a name and a request disagree; the
// container's name then stands alone.
std::string describeFormat(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    std::string name;
    switch (major) {
    case SF_FORMAT_WAV:
        name = "WAV";
        break;
    case SF_FORMAT_WAVEX:
        name = "WAV (extensible)";
        break;
    case SF_FORMAT_RF64:
        name = "RF64";
        break;
    case SF_FORMAT_W64:
        name = "Wave64";
        break;
    case SF_FORMAT_AIFF:
        name = "AIFF";
        break;
    case SF_FORMAT_FLAC:
        name = "FLAC";
        break;
    case SF_FORMAT_CAF:
        name = "CAF";
        break;
    case SF_FORMAT_AU:
        name = "AU";
        break;
    case SF_FORMAT_OGG:
        // Returned at once, because the container and codec together already make the familiar
        // name.
        return sub == SF_FORMAT_OPUS ? "Ogg Opus" : sub == SF_FORMAT_VORBIS ? "Ogg Vorbis" : "Ogg";
    case SF_FORMAT_MPEG:
        return "MP3";
    default: {
        SF_FORMAT_INFO info{};
        info.format = major;
        // libsndfile answers this query without an open file, and 0 means success. The null check
        // covers an answer that carries no name.
        name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
                       info.name != nullptr
                   ? info.name
                   : "an unknown container";
    }
    }
    if (sub == 0) {
        return name;
    }
    if (isPlainPcm(format)) {
        // Gives "WAV, 24-bit PCM" but "FLAC, 24-bit".
        return name + ", " + bitsText(decodedBits(format)) +
               (major == SF_FORMAT_FLAC ? "" : " PCM");
    }
    switch (sub) {
    case SF_FORMAT_FLOAT:
        return name + ", 32-bit float";
    case SF_FORMAT_DOUBLE:
        return name + ", 64-bit float";
    case SF_FORMAT_ULAW:
        return name + ", u-law";
    case SF_FORMAT_ALAW:
        return name + ", A-law";
    case SF_FORMAT_VORBIS:
        return name + ", Vorbis";
    case SF_FORMAT_OPUS:
        return name + ", Opus";
    case SF_FORMAT_MPEG_LAYER_III:
        return name + ", MP3";
    default: {
        SF_FORMAT_INFO info{};
        info.format = sub;
        return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
                       info.name != nullptr
                   ? name + ", " + info.name
                   : name;
    }
    }
}

// The search is by substring, case-sensitive, and the first entry that matches wins. Specific
// entries must therefore stay above general ones: the Opus line on sample rates also contains
// "sample rate", which would otherwise give the vaguer sentence.
std::string plainError(const std::string& libraryText) {
    struct Entry {
        const char* library; // a part of libsndfile's message
        const char* plain;
    };
    static constexpr Entry table[] = {
        {"Opus only supports sample rates",
         "Opus holds only the rates 8, 12, 16, 24 and 48 kHz (convert the file, or use .ogg)"},
        {"MPEG-1/2/2.5 only supports sample rates",
         "MP3 holds only the rates 8, 11.025, 12, 16, 22.05, 24, 32, 44.1 and 48 kHz"},
        {"unsupported encoding", "this encoding cannot be kept in this container"},
        {"Format not recognised", "it is not a sound file in a format brennic reads"},
        {"File contains data in an unknown format", "its encoding is not one brennic reads"},
        {"SF_INFO struct incomplete", "it holds no header brennic can read"},
        {"flac decoder", "its FLAC stream is damaged"},
        {"Error in FLAC", "its FLAC stream is damaged"},
        {"channels", "its channel count is not one this format holds"},
        {"sample rate", "its sample rate is not one this format holds"},
        {"Malformed", "its header is damaged"},
        {"malformed", "its header is damaged"},
        {"Short write", "the disk is full or the file could not be written"},
        {"Not a regular file", "it is not a regular file"},
    };
    // A system error carries the operating system's own words, as the
    // renderer's other messages do.
    if (const auto at = libraryText.find("System error : "); at != std::string::npos) {
        // 15 is the length of "System error : ", so "System error : No space left on device."
        // becomes "No space left on device". The final stop goes because the text is placed inside
        // a longer message.
        std::string text = libraryText.substr(at + 15);
        while (!text.empty() && (text.back() == '.' || text.back() == '\n')) {
            text.pop_back();
        }
        return text;
    }
    for (const auto& e : table) {
        if (libraryText.find(e.library) != std::string::npos) {
            return e.plain;
        }
    }
    return "it is damaged, or not in a form brennic reads or writes";
}

} // namespace zel::render
