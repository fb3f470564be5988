// Renders one sound file through the repair engine: checks every target,
// runs the block loop, then puts the finished files in place.
#include "tools/brennic/render.h"

#include "engine/amount_map.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "tools/brennic/activity_log.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/pipeline.h"
#include "tools/brennic/plot.h"
#include "tools/brennic/resampler.h"
#include "tools/brennic/sound_format.h"
#include "tools/brennic/stream_output.h"
#include "tools/brennic/target.h"
#include "tools/brennic/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

constexpr std::int64_t kReadFrames = 8192;
// Samples of the sound kept for the loudness gain held before they are written.
constexpr std::size_t kKeptBufferSamples = std::size_t{1} << 18;
constexpr int kEngineBlock = zel::oneknob::kMaxSliceLength;
// Most frames one conversion step may make, so memory and the reaction to
// a stop stay bounded whatever the ratio.
constexpr double kMaxConvertedFrames = 65536.0;

// Running level of an interleaved signal. count and beyond count samples, not frames, so for
// stereo the RMS is taken over both channels together.
struct Meter {
    double peak = 0.0;
    double sum = 0.0;
    std::int64_t count = 0;
    std::int64_t beyond = 0;
    void add(const float* x, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Not finite counts as silence, as the engine takes it.
            const double v = std::isfinite(x[i]) ? static_cast<double>(x[i]) : 0.0;
            peak = std::max(peak, std::abs(v));
            sum += v * v;
            // Strictly above full scale: a sample of exactly 1.0 or -1.0 does not count.
            beyond += std::abs(v) > 1.0 ? 1 : 0;
        }
        count += static_cast<std::int64_t>(n);
    }
    // An empty signal has a count of zero and reports 0 instead of dividing by it.
    double rms() const { return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0; }
};

void mixdown(const float* interleaved, std::int64_t frames, int channels,
             std::vector<float>& mono) {
    // The mono signal is the mean of the channels, not their sum, so a stereo frame of 1.0 and 0.0
    // becomes 0.5 and two equal channels keep their level.
    mono.resize(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        double s = 0.0;
        for (int c = 0; c < channels; ++c) {
            s += interleaved[f * channels + c];
        }
        mono[static_cast<std::size_t>(f)] = static_cast<float>(s / channels);
    }
}

std::string baseName(const std::string& path) {
    // A path without a slash gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    return path == "-" ? "standard input" : path.substr(path.find_last_of('/') + 1);
}

// The request of --format and --bits.
FormatRequest formatRequest(const RenderOptions& options) {
    FormatRequest request;
    request.kind = options.container;
    request.sampleType = options.bits == 0            ? 0
                         : options.bits == kFloatBits ? SF_FORMAT_FLOAT
                         : options.bits == 16         ? SF_FORMAT_PCM_16
                         : options.bits == 24         ? SF_FORMAT_PCM_24
                                                      : SF_FORMAT_PCM_32;
    return request;
}

} // namespace

namespace {

struct Named {
    const char* what;
    std::string path;
};

std::vector<Named> targetsOf(const std::string& output, const RenderOptions& options) {
    std::vector<Named> targets{{"output", output}};
    if (!options.removedPath.empty()) {
        targets.push_back({"--removed file", options.removedPath});
    }
    if (!options.plotPath.empty()) {
        targets.push_back({"plot", options.plotPath});
    }
    return targets;
}

// True when the open file `fd` is the input: the file it names, or the same
// file or pipe as standard input when that is the input.
bool streamIsInput(int fd, const std::string& input) {
    return input == "-" ? sameStreams(fd, STDIN_FILENO) : sameAsStream(fd, input);
}

// Standard output as the output: never the input, another target or the
// messages' stream, and in a format that streams when it cannot seek.
std::string checkStdout(const std::string& input, const std::vector<Named>& targets,
                        const RenderOptions& options) {
    if (::isatty(STDOUT_FILENO) != 0) {
        return "standard output is a terminal; redirect it to a file or a pipe";
    }
    if (streamIsInput(STDOUT_FILENO, input)) {
        std::string why = input == "-" ? std::string("standard output is standard input")
                                       : "standard output is the input " + input;
        return why + "; choose another output";
    }
    for (const Named& t : targets) {
        if (t.path != "-" && sameAsStream(STDOUT_FILENO, t.path)) {
            return std::string("standard output is also the ") + t.what + " " + t.path +
                   "; choose another " + t.what;
        }
    }
    // A file opened without truncating (1<>) would keep what lies past the sound.
    struct stat st {};
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at &&
        (::fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND) == 0) {
        return "standard output is a file that holds data past where the sound would go; open "
               "it with > or >>";
    }
    if (sameStreams(STDOUT_FILENO, STDERR_FILENO)) {
        return "standard output and standard error are the same file, so the messages would land "
               "in the sound; send them elsewhere (2>/dev/null or 2>FILE)";
    }
    if (options.container != 0 && !stdoutSeekable()) {
        return planStream(options.container | SF_FORMAT_PCM_16).refusal;
    }
    return {};
}

// True for an input read as a stream: standard input or a named pipe that is
// not a regular file.
bool isStream(const std::string& input) {
    struct stat st {};
    const int got = input == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(input.c_str(), &st);
    return got == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

std::string checkTargets(const std::string& input, const std::string& output,
                         const RenderOptions& options) {
    const std::vector<Named> targets = targetsOf(output, options);
    const auto isInput = [&](const std::string& path) {
        return input == "-" ? sameAsStream(STDIN_FILENO, path)
                            : path == input || sameFile(input, path);
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Named& t = targets[i];
        if (t.path == "-") {
            if (i > 0) {
                return std::string("the ") + t.what + " cannot go to standard output";
            }
            if (std::string why = checkStdout(input, targets, options); !why.empty()) {
                return why;
            }
            continue;
        }
        if (isInput(t.path)) {
            return std::string("the ") + t.what + " " + t.path + " is the input; choose another " +
                   t.what;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (targets[j].path == t.path || sameFile(targets[j].path, t.path)) {
                return std::string("the ") + t.what + " " + t.path + " is also the " +
                       targets[j].what + "; choose another " + t.what;
            }
        }
        if (std::string why = checkTarget(t.path, options.force); !why.empty()) {
            return why;
        }
    }
    if (!options.plotPath.empty() && plotKind(options.plotPath) == PlotKind::unknown) {
        return "cannot draw a plot into " + options.plotPath + " (use .png, .svg or .pdf)";
    }
    return {};
}

bool stderrIsAFileOfTheRender(const std::string& input, const std::string& output,
                              const RenderOptions& options) {
    // Only a file we could write into counts; a pipe as a target is refused
    // with a word of its own.
    struct stat st {};
    const int mode = ::fcntl(STDERR_FILENO, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY || ::fstat(STDERR_FILENO, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return false;
    }
    if (streamIsInput(STDERR_FILENO, input)) {
        return true;
    }
    for (const Named& t : targetsOf(output, options)) {
        if (t.path != "-" && sameAsStream(STDERR_FILENO, t.path)) {
            return true;
        }
    }
    return false;
}

namespace {

// One block of the stream at the processing rate, as it goes down the
// pipeline: the engine's input and output and its slice on the way.
struct Block {
    std::vector<float> in[2];
    std::vector<float> out[2];
    std::vector<float> source;  // the file's frames read for this block
    std::vector<float> emitted; // the output's frames written for it, when measured
    zel::oneknob::EngineSlice slice;
    std::int32_t frames = 0;
    bool cut = false;              // the stream ends here early: the reader failed or was stopped
    std::int64_t inputFrames = -1; // the input's length once its end was read, else -1
};

// Everything one render holds: the files, the converters, the analysis and
// the meters. The reader's part (`produce`), the engine's sections and the
// writer's part (`consume`) each touch only their own members and the block.
struct Render {
    const RenderOptions& options;
    zel::oneknob::Engine& engine;
    InputFile in;
    OutputFile out;
    OutputFile removed;
    TempFile plotFile;
    Resampler up;
    Resampler down;
    Spectrogram specIn;
    Spectrogram specOut;
    Meter meterIn;
    Meter meterOut;
    LoudnessMeter loudnessIn;
    LoudnessMeter loudnessOut;   // what the repair gave; with a gain, before it
    LoudnessMeter loudnessAfter; // with a gain, after it
    ActivityLog activity;
    LevelFloor floor; // the input's, for telling breaths from the room
    int ch = 0;
    bool convert = false;
    bool plot = false;
    bool subtract = false;
    bool measure = false;
    bool readActivity = false;
    // The input's own frames go down beside the blocks: for --removed, and
    // for the dry signal of a converted file, which never passes the converters.
    bool keepSource = false;
    double wetShare = 1.0; // the output's share of the repaired signal, as the engine mixes it
    // The input's length in frames at the file's rate. The output is cut or padded to exactly this
    // many.
    std::int64_t total = 0;
    // For the setup and the writer. The reader keeps its message in readError_, because the two
    // can run on different threads, and run merges them once the pipeline has ended.
    std::string error;

    Render(const RenderOptions& o, zel::oneknob::Engine& e) : options(o), engine(e) {}
    ~Render();

    // Keeps the repaired sound in a private file instead of writing it, for
    // a gain that only the whole of it decides (see applyGain).
    bool keepForGain(std::string& why);
    RenderStatus run(std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop);
    // Writes the kept sound through `gain`.
    RenderStatus applyGain(double gain);
    std::int64_t framesRead() const { return readTotal_; }

private:
    // The phases only move forward: reading until the input ends, flushing to empty the converter,
    // then silence to push the last frames out of the engine.
    enum class Phase { reading, flushing, silence };

    bool produce(Block& b);
    bool consume(Block& b, bool last);
    bool deliver(Block& b);
    bool emit(std::vector<float>& frames, Block& b);
    bool put(float* y, const float* x, std::int64_t n);
    bool keep(const float* y, const float* x, std::int64_t n);
    bool flushKept();
    bool writeRemoved(const float* y, const float* x, std::int64_t n);
    const float* sourceFor(std::int64_t n);
    void mixDry(float* wet, const float* x, std::size_t count) const;
    void dropSource(std::size_t count);
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    std::atomic<std::int64_t>* progress_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;

    // The reader's.
    RenderStatus readStatus_ = RenderStatus::ok;
    std::string readError_;
    Phase phase_ = Phase::reading;
    std::vector<float> readBuf_;
    // The frames of readBuf_ from readAt_ up to readGot_ have been read but not yet converted or
    // copied to procIn_.
    std::int64_t readAt_ = 0;
    std::int64_t readGot_ = 0;
    std::int64_t readTotal_ = 0; // frames read from the input so far
    std::int64_t convertStep_ = kReadFrames;
    std::vector<float> procIn_; // frames at the processing rate not yet in a block
    // Counts samples, not frames, and so moves by the channel count for each frame taken.
    // pendingHead_ works the same way.
    std::size_t procHead_ = 0;
    std::int64_t silenceLeft_ = 0;
    std::vector<float> monoIn_;

    // The writer's.
    std::vector<float> procOut_;
    std::vector<float> finalOut_;
    std::vector<float> monoOut_;
    std::vector<float> pendingIn_; // input frames not yet matched by output, for --removed
    std::size_t pendingHead_ = 0;
    std::vector<float> difference_;
    std::int64_t toSkip_ = 0;
    std::int64_t written_ = 0;
    std::vector<float> scaled_;     // the input at the output's gain, for --removed
    std::vector<float> sourceTail_; // the input's last frames and silence past them

    // The repaired sound kept for the gain: each frame's output, then its
    // input when the removed part is written.
    int kept_ = -1;
    std::vector<float> keptBuffer_;
    double gain_ = 1.0;
};

Render::~Render() {
    if (kept_ >= 0) {
        ::close(kept_);
    }
}

// The reader: input, meters and analysis of the input, and the conversion to
// the processing rate, then the engine's latency in silence.
bool Render::produce(Block& b) {
    const auto chs = static_cast<std::size_t>(ch);
    b.frames = 0;
    b.cut = false;
    b.source.clear();
    const auto ready = [&] {
        return static_cast<std::int64_t>((procIn_.size() - procHead_) / chs);
    };
    const auto endEarly = [&](RenderStatus why) {
        readStatus_ = why;
        b.cut = true;
        return false;
    };
    while (ready() < kEngineBlock && phase_ != Phase::silence) {
        if (stopped()) {
            return endEarly(RenderStatus::interrupted);
        }
        if (procHead_ > 0) {
            procIn_.erase(procIn_.begin(), procIn_.begin() + static_cast<long>(procHead_));
            procHead_ = 0;
        }
        if (readAt_ < readGot_) {
            const float* x = readBuf_.data() + readAt_ * ch;
            const std::int64_t n =
                convert ? std::min(convertStep_, readGot_ - readAt_) : readGot_ - readAt_;
            if (convert) {
                if (!up.process(x, n, procIn_, readError_)) {
                    return endEarly(RenderStatus::failed);
                }
            } else {
                procIn_.insert(procIn_.end(), x, x + n * ch);
            }
            readAt_ += n;
        } else if (phase_ == Phase::reading) {
            const std::int64_t got = in.read(readBuf_.data(), kReadFrames, readError_);
            if (got < 0) {
                return endEarly(RenderStatus::failed);
            }
            if (got == 0) {
                phase_ = Phase::flushing;
                b.inputFrames = readTotal_;
                continue;
            }
            meterIn.add(readBuf_.data(), static_cast<std::size_t>(got) * chs);
            if (plot) {
                mixdown(readBuf_.data(), got, ch, monoIn_);
                specIn.push(monoIn_.data(), got);
            }
            if (readActivity) {
                floor.add(readBuf_.data(), got);
            }
            if (keepSource || measure) {
                b.source.insert(b.source.end(), readBuf_.begin(),
                                readBuf_.begin() + static_cast<long>(got * ch));
            }
            if (progress_ != nullptr) {
                progress_->fetch_add(got, std::memory_order_relaxed);
            }
            readAt_ = 0;
            readGot_ = got;
            readTotal_ += got;
        } else {
            // What the converter holds, then the engine's latency in silence.
            if (convert && !up.process(nullptr, 0, procIn_, readError_)) {
                return endEarly(RenderStatus::failed);
            }
            phase_ = Phase::silence;
            silenceLeft_ = engine.latency();
        }
    }
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(ready(), kEngineBlock));
    for (std::int32_t f = 0; f < n; ++f) {
        for (int c = 0; c < ch; ++c) {
            b.in[c][static_cast<std::size_t>(f)] = procIn_[procHead_ + f * chs + c];
        }
    }
    procHead_ += static_cast<std::size_t>(n) * chs;
    const auto quiet =
        static_cast<std::int32_t>(std::min<std::int64_t>(kEngineBlock - n, silenceLeft_));
    for (std::int32_t f = n; f < n + quiet; ++f) {
        for (int c = 0; c < ch; ++c) {
            b.in[c][static_cast<std::size_t>(f)] = 0.0f;
        }
    }
    silenceLeft_ -= quiet;
    b.frames = n + quiet;
    if (phase_ != Phase::reading) {
        b.inputFrames = readTotal_;
    }
    return b.frames > 0;
}

// The input frames that line up with the next `n` output frames (silence
// past the input's end, which the output never reaches).
const float* Render::sourceFor(std::int64_t n) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
    if (pendingHead_ + count <= pendingIn_.size()) {
        return pendingIn_.data() + pendingHead_;
    }
    sourceTail_.assign(count, 0.0f);
    std::copy(pendingIn_.begin() + static_cast<long>(std::min(pendingHead_, pendingIn_.size())),
              pendingIn_.end(), sourceTail_.begin());
    return sourceTail_.data();
}

// The input `x` (at the output's gain) minus the output `y`, `n` frames.
bool Render::writeRemoved(const float* y, const float* x, std::int64_t n) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
    difference_.resize(count);
    if (gain_ != 1.0) {
        scaled_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            scaled_[i] = static_cast<float>(gain_ * x[i]);
        }
        x = scaled_.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        difference_[i] = x[i] - y[i];
    }
    return removed.write(difference_.data(), n, error);
}

// The input frames that line up with the next output frames are done with.
void Render::dropSource(std::size_t count) {
    pendingHead_ = std::min(pendingIn_.size(), pendingHead_ + count);
    if (pendingHead_ > pendingIn_.size() / 2) {
        pendingIn_.erase(pendingIn_.begin(), pendingIn_.begin() + static_cast<long>(pendingHead_));
        pendingHead_ = 0;
    }
}

// The repaired signal of a converted file, back at the file's rate, mixed
// with the input's own frames `x` as the engine mixes its dry copy.
void Render::mixDry(float* wet, const float* x, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const double d = std::isfinite(x[i]) ? static_cast<double>(x[i]) : 0.0;
        const double w = std::isfinite(wet[i]) ? static_cast<double>(wet[i]) : 0.0;
        wet[i] = static_cast<float>(oneknob::amount::mix(wetShare, w, d));
    }
}

// The output's `n` frames `y` (already through the gain) and the input's
// `x` beside them (for --removed): measured, analysed and written.
bool Render::put(float* y, const float* x, std::int64_t n) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
    meterOut.add(y, count);
    if (plot) {
        mixdown(y, n, ch, monoOut_);
        specOut.push(monoOut_.data(), n);
    }
    return out.write(y, n, error) && (!subtract || writeRemoved(y, x, n));
}

// Writes what is ready, at the file's rate, up to the input's length; or
// keeps it for the gain.
bool Render::emit(std::vector<float>& frames, Block& b) {
    const auto chs = static_cast<std::size_t>(ch);
    const std::int64_t ready = static_cast<std::int64_t>(frames.size() / chs);
    const std::int64_t n = std::min(ready, total - written_);
    if (n > 0) {
        const std::size_t count = static_cast<std::size_t>(n) * chs;
        const float* source = keepSource ? sourceFor(n) : nullptr;
        if (convert) {
            mixDry(frames.data(), source, count);
        }
        if (measure) {
            b.emitted.insert(b.emitted.end(), frames.begin(),
                             frames.begin() + static_cast<long>(count));
        }
        const float* x = subtract ? source : nullptr;
        if (kept_ >= 0 ? !keep(frames.data(), x, n) : !put(frames.data(), x, n)) {
            return false;
        }
        if (keepSource) {
            dropSource(count);
        }
        written_ += n;
    }
    frames.clear();
    return true;
}

bool Render::keepForGain(std::string& why) {
    kept_ = scratchFile(scratchFolder(), why);
    if (kept_ < 0) {
        why = "cannot keep the repaired sound for the loudness gain: " + why;
        return false;
    }
    return true;
}

// Each frame's output, then its input for --removed.
bool Render::keep(const float* y, const float* x, std::int64_t n) {
    for (std::int64_t f = 0; f < n; ++f) {
        const std::size_t at = static_cast<std::size_t>(f) * static_cast<std::size_t>(ch);
        keptBuffer_.insert(keptBuffer_.end(), y + at, y + at + ch);
        if (x != nullptr) {
            keptBuffer_.insert(keptBuffer_.end(), x + at, x + at + ch);
        }
    }
    return keptBuffer_.size() < kKeptBufferSamples || flushKept();
}

bool Render::flushKept() {
    if (const int e =
            writeAll(kept_, keptBuffer_.data(), keptBuffer_.size() * sizeof(float), stop_);
        e != 0) {
        error = std::string("cannot keep the repaired sound for the loudness gain: ") +
                std::strerror(e);
        return false;
    }
    keptBuffer_.clear();
    return true;
}

bool Render::deliver(Block& b) {
    if (!convert) {
        return emit(procOut_, b);
    }
    if (procOut_.empty()) {
        return true; // still inside the latency
    }
    if (!down.process(procOut_.data(), static_cast<std::int64_t>(procOut_.size()) / ch, finalOut_,
                      error)) {
        return false;
    }
    procOut_.clear();
    return emit(finalOut_, b);
}

// The writer: the latency-compensated output, converted back to the file's
// rate, measured, analysed and written, with what was removed beside it.
bool Render::consume(Block& b, bool last) {
    b.emitted.clear();
    if (keepSource) {
        pendingIn_.insert(pendingIn_.end(), b.source.begin(), b.source.end());
    }
    // A damaged input ends before the length its header gave.
    if (b.inputFrames >= 0) {
        total = std::min(total, b.inputFrames);
    }
    const auto skip = static_cast<std::int32_t>(std::min<std::int64_t>(toSkip_, b.frames));
    toSkip_ -= skip;
    for (std::int32_t f = skip; f < b.frames; ++f) {
        for (int c = 0; c < ch; ++c) {
            procOut_.push_back(b.out[c][static_cast<std::size_t>(f)]);
        }
    }
    if (!deliver(b)) {
        return false;
    }
    if (!last || b.cut) {
        return true;
    }
    if (convert && (!down.process(nullptr, 0, finalOut_, error) || !emit(finalOut_, b))) {
        return false;
    }
    // Rounding in the converters may leave a frame or two short.
    while (written_ < total) {
        finalOut_.assign(
            static_cast<std::size_t>(std::min<std::int64_t>(kEngineBlock, total - written_)) *
                static_cast<std::size_t>(ch),
            0.0f);
        if (!emit(finalOut_, b)) {
            return false;
        }
    }
    return kept_ < 0 || flushKept();
}

// Shares of a render's work in the reader, the engine's two ends and the
// writer, on the scale of the chain's section weights, from profiles of
// speech at +100 (conversion adds to both ends).
constexpr double kReaderShare = 1.5;
constexpr double kConverterShare = 6.0;
constexpr double kEngineFrontShare = 1.0;
constexpr double kEngineBackShare = 2.0;
constexpr double kWriterShare = 3.0;
// A loudness meter with its true peak, measured on stereo speech.
constexpr double kMeterShare = 28.0;

RenderStatus Render::run(std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    progress_ = progress;
    stop_ = stop;
    readBuf_.assign(static_cast<std::size_t>(kReadFrames) * static_cast<std::size_t>(ch), 0.0f);
    toSkip_ = engine.latency();
    // Frames converted at a time: all that was read unless the ratio is high.
    const double upRatio = static_cast<double>(processingRate(in.rate())) / in.rate();
    convertStep_ = static_cast<std::int64_t>(std::clamp(std::floor(kMaxConvertedFrames / upRatio),
                                                        1.0, static_cast<double>(kReadFrames)));

    zel::oneknob::Chain& chain = engine.chain();
    std::vector<double> shares{kReaderShare + (convert ? kConverterShare : 0.0)};
    if (measure) {
        shares.push_back(kMeterShare);
    }
    shares.push_back(kEngineFrontShare);
    for (int i = 0; i < chain.sectionCount(); ++i) {
        shares.push_back(chain.sectionWeight(i));
    }
    shares.push_back(kEngineBackShare);
    shares.push_back(kWriterShare + (convert ? kConverterShare : 0.0));
    if (measure) {
        shares.push_back(kMeterShare);
    }
    const std::vector<int> groups = groupSteps(shares, options.threads);
    // Room for every group's block and one more waiting before each, so a
    // thread held up for a moment does not stall the others (more measured
    // no faster, fewer slower).
    const std::size_t slots = groups.size() == 1 ? 1 : 2 * groups.size();
    std::vector<Block> blocks(slots);
    for (Block& b : blocks) {
        for (int c = 0; c < 2; ++c) {
            b.in[c].assign(static_cast<std::size_t>(kEngineBlock), 0.0f);
            b.out[c].assign(static_cast<std::size_t>(kEngineBlock), 0.0f);
        }
        if (!engine.prepareSlice(b.slice)) {
            error = "cannot prepare the engine's buffers";
            return RenderStatus::failed;
        }
    }
    const auto at = [&](int slot) -> Block& { return blocks[static_cast<std::size_t>(slot)]; };
    // A converted file gets the repaired signal alone from the engine and
    // mixes its dry share back in at its own rate.
    const double engineAmount = convert ? std::max(options.amount, 0.5) : options.amount;
    const bool engineBypass = convert ? false : options.bypass;
    // The meters each run as a step of their own, beside the rest.
    const auto meter = [this](LoudnessMeter& m, const std::vector<float>& frames) {
        m.add(frames.data(), static_cast<std::int64_t>(frames.size()) / ch);
        return true;
    };
    std::vector<NextStep> steps;
    if (measure) {
        steps.push_back([&](int slot, bool) { return meter(loudnessIn, at(slot).source); });
    }
    steps.push_back([&, engineAmount, engineBypass](int slot, bool) {
        Block& b = at(slot);
        const float* x[2] = {b.in[0].data(), b.in[1].data()};
        engine.runFront(b.slice, x, b.frames, engineAmount, engineBypass);
        return true;
    });
    for (int i = 0; i < chain.sectionCount(); ++i) {
        steps.push_back([&, i](int slot, bool) {
            chain.runSection(i, at(slot).slice.chain);
            return true;
        });
    }
    steps.push_back([&](int slot, bool) {
        Block& b = at(slot);
        float* y[2] = {b.out[0].data(), b.out[1].data()};
        engine.runBack(b.slice, y);
        return true;
    });
    steps.push_back([&](int slot, bool last) { return consume(at(slot), last); });
    if (measure) {
        steps.push_back([&](int slot, bool) { return meter(loudnessOut, at(slot).emitted); });
    }
    const int failedStep = runPipeline(
        static_cast<int>(slots), [&](int slot) { return produce(at(slot)); }, steps, groups);
    if (readStatus_ != RenderStatus::ok) {
        if (readStatus_ == RenderStatus::failed) {
            error = readError_;
        }
        return readStatus_;
    }
    if (failedStep >= 0) {
        if (error.empty()) {
            error = "out of memory";
        }
        return RenderStatus::failed;
    }
    return stopped() ? RenderStatus::interrupted : RenderStatus::ok;
}

// The second pass: the kept sound read back in order, through the gain,
// measured and written, on threads as the first pass ran.
RenderStatus Render::applyGain(double gain) {
    gain_ = gain;
    const auto chs = static_cast<std::size_t>(ch);
    const std::size_t stride = chs * (subtract ? 2 : 1);
    struct Piece {
        std::vector<float> raw, y, x;
        std::int64_t frames = 0;
    };
    const std::vector<int> groups =
        groupSteps({kReaderShare, kMeterShare, kWriterShare}, options.threads);
    const std::size_t slots = groups.size() == 1 ? 1 : 2 * groups.size();
    std::vector<Piece> pieces(slots);
    std::int64_t done = 0;
    RenderStatus status = RenderStatus::ok;
    const auto read = [&](int slot) {
        Piece& p = pieces[static_cast<std::size_t>(slot)];
        p.frames = std::min<std::int64_t>(kReadFrames, written_ - done);
        if (p.frames <= 0 || stopped()) {
            status = p.frames > 0 ? RenderStatus::interrupted : status;
            p.frames = 0;
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(p.frames) * stride * sizeof(float);
        p.raw.resize(static_cast<std::size_t>(p.frames) * stride);
        const auto offset =
            static_cast<off_t>(static_cast<std::size_t>(done) * stride * sizeof(float));
        for (std::size_t got = 0; got < bytes;) {
            const ssize_t n = ::pread(kept_, reinterpret_cast<char*>(p.raw.data()) + got,
                                      bytes - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR && !stopped()) {
                continue;
            }
            if (n <= 0) {
                status = stopped() ? RenderStatus::interrupted : RenderStatus::failed;
                error = std::string("cannot read back the repaired sound: ") +
                        (n < 0 ? std::strerror(errno) : "it is shorter than was written");
                p.frames = 0;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        p.y.resize(static_cast<std::size_t>(p.frames) * chs);
        p.x.resize(subtract ? p.y.size() : 0);
        for (std::int64_t f = 0; f < p.frames; ++f) {
            const float* frame = p.raw.data() + static_cast<std::size_t>(f) * stride;
            for (std::size_t c = 0; c < chs; ++c) {
                const float v = frame[c];
                p.y[static_cast<std::size_t>(f) * chs + c] =
                    gain == 1.0 ? v : static_cast<float>(gain * v);
                if (subtract) {
                    p.x[static_cast<std::size_t>(f) * chs + c] = frame[chs + c];
                }
            }
        }
        done += p.frames;
        return true;
    };
    const std::vector<NextStep> steps{[&](int slot, bool) {
                                          Piece& p = pieces[static_cast<std::size_t>(slot)];
                                          loudnessAfter.add(p.y.data(), p.frames);
                                          return true;
                                      },
                                      [&](int slot, bool) {
                                          Piece& p = pieces[static_cast<std::size_t>(slot)];
                                          return p.frames == 0 ||
                                                 put(p.y.data(), p.x.data(), p.frames);
                                      }};
    const int failedStep = runPipeline(static_cast<int>(slots), read, steps, groups);
    if (status != RenderStatus::ok) {
        return status;
    }
    if (failedStep >= 0) {
        return RenderStatus::failed;
    }
    return stopped() ? RenderStatus::interrupted : RenderStatus::ok;
}

} // namespace

namespace {

// A line naming the parts of the input that `where` cannot hold, or "".
std::string leftOutWarning(const std::string& where, const std::vector<std::string>& lost) {
    if (lost.empty()) {
        return {};
    }
    std::string line = where + " cannot hold the input's ";
    for (std::size_t i = 0; i < lost.size(); ++i) {
        line += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
    }
    return line + "; left out";
}

// What the loudness gain could not do, or "".
std::string gainWarning(const RenderStats& s) {
    const LoudnessGain& g = s.gain;
    if (!g.asked) {
        return {};
    }
    if (!std::isfinite(g.repaired.integratedLufs)) {
        return "silent, so no gain brings it to " + decibelText(g.targetLufs) +
               " LUFS; written as the repair left it";
    }
    if (!g.stoppedAtCeiling) {
        return {};
    }
    return "reached " + decibelText(s.after.integratedLufs) + " LUFS, not " +
           decibelText(g.targetLufs) + ": the gain of " + decibelText(g.gainDb, "%+.1f") +
           " dB stops where the true peak reaches the ceiling "
           "of " +
           decibelText(g.ceilingDbtp) + " dBTP";
}

RenderResult renderWith(Render& r, const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    RenderResult result;
    auto fail = [&](std::string why) {
        result.status = RenderStatus::failed;
        result.error = std::move(why);
        return result;
    };
    // What was asked for cannot be done; nothing was started.
    auto refuse = [&](std::string why) {
        result.refused = true;
        return fail(std::move(why));
    };
    // A file's header first, so a missing input is the first thing to hear
    // about; a stream only once the targets are known to be fine, since
    // reading it takes it all.
    const bool stream = isStream(input);
    if (stream) {
        if (std::string why = checkTargets(input, output, options); !why.empty()) {
            return refuse(why);
        }
    }
    if (!r.in.open(input, r.error)) {
        if (stop != nullptr && stop->load()) {
            result.status = RenderStatus::interrupted;
            result.error = "interrupted";
            return result;
        }
        return fail(r.error);
    }
    const std::string inName = input == "-" ? "standard input" : input;
    r.ch = r.in.channels();
    if (r.ch != 1 && r.ch != 2) {
        return fail(inName + " has " + std::to_string(r.ch) +
                    " channels; only mono and stereo files can be rendered");
    }
    const int rate = r.in.rate();
    if (rate < kLowestRate || rate > kHighestRate) {
        return fail(inName + " has a sample rate of " + std::to_string(rate) +
                    " Hz; only rates from 1 kHz to 768 kHz can be rendered");
    }
    if (std::string why = stream ? std::string() : checkTargets(input, output, options);
        !why.empty()) {
        return refuse(why);
    }
    const int procRate = processingRate(rate);
    r.convert = procRate != rate;
    r.total = r.in.frames();
    // The removed part takes its container from its own name, and the
    // output's from its name, both with the sample type asked for.
    const FormatRequest request = formatRequest(options);
    const int chosen = chooseFormat(output, r.in.format(), r.ch, rate, request, r.error);
    const int format = chosen != 0 ? fitFormat(chosen, r.total, r.ch, r.error) : 0;
    if (format == 0) {
        return refuse(r.error);
    }
    // A pipe takes only what streams; nothing has gone out yet.
    const bool toPipe = output == "-" && !stdoutSeekable();
    if (std::string why = toPipe ? planStream(format).refusal : std::string(); !why.empty()) {
        return refuse(why);
    }
    int removedChosen = 0;
    int removedFormat = 0;
    if (!options.removedPath.empty()) {
        FormatRequest removedRequest = request;
        removedRequest.kind = hasExtension(options.removedPath) ? 0 : chosen;
        removedChosen =
            chooseFormat(options.removedPath, r.in.format(), r.ch, rate, removedRequest, r.error);
        removedFormat = removedChosen != 0 ? fitFormat(removedChosen, r.total, r.ch, r.error) : 0;
        if (removedFormat == 0) {
            return refuse(r.error);
        }
    }
    if (!engine.prepare(static_cast<double>(procRate), kEngineBlock, r.ch)) {
        return fail("cannot prepare the engine at " + std::to_string(procRate) + " Hz");
    }
    if (r.convert && (!r.up.prepare(rate, procRate, r.ch, r.error) ||
                      !r.down.prepare(procRate, rate, r.ch, r.error))) {
        return fail(r.error);
    }
    // A stream's header gives its length before the first frame: a length
    // that only a header claims (damage may cut the stream short) is counted.
    if (toPipe && !r.in.lengthKnown()) {
        if (!r.in.measure(r.error)) {
            return fail(r.error);
        }
        r.total = r.in.frames();
    }
    // Every target exists, nameless or under a hidden name, before the first block.
    const Metadata metadata = r.in.metadata();
    const bool grew = format != chosen;
    if (!r.out.open(output, format, rate, r.ch, r.total, r.error, grew)) {
        return fail(r.error);
    }
    r.out.setMetadata(metadata);
    r.subtract = !options.removedPath.empty();
    r.keepSource = r.subtract || r.convert;
    // As the engine takes the knob: fully dry at -100 and in bypass, fully repaired from Auto up.
    r.wetShare = oneknob::amount::wetShare(options.amount, options.bypass);
    if (r.subtract) {
        if (!r.removed.open(options.removedPath, removedFormat, rate, r.ch, r.total, r.error,
                            removedFormat != removedChosen)) {
            return fail(r.error);
        }
        r.removed.setMetadata(metadata);
    }
    r.plot = !options.plotPath.empty();
    if (r.plot && !r.plotFile.create(options.plotPath, r.error)) {
        return fail(r.error);
    }
    const auto needsDither = [&](int to) {
        const int outBits = sampleBits(to);
        return options.dither && outBits > 0 && outBits < 64 && outBits < sampleBits(r.in.format());
    };
    const bool dither = needsDither(format);
    if (dither) {
        r.out.setDither(0x2545F491u);
    }
    const bool ditherRemoved = r.subtract && needsDither(removedFormat);
    if (ditherRemoved) {
        r.removed.setDither(0x9E3779B9u);
    }

    RenderStats& stats = result.stats;
    stats.frames = r.total;
    stats.rate = rate;
    stats.channels = r.ch;
    stats.processingRate = procRate;
    stats.integerOutput = isIntegerFormat(format);
    stats.format = format;
    stats.inFormat = r.in.format();
    stats.removedFormat = removedFormat;
    stats.latency = engine.latency();
    stats.grewToRf64 = grew;
    stats.dithered = dither;
    stats.removedDithered = ditherRemoved;
    if (r.plot) {
        r.specIn.prepare(r.total, rate, PlotGeometry::columns, PlotGeometry::rows);
        r.specOut.prepare(r.total, rate, PlotGeometry::columns, PlotGeometry::rows);
    }
    const bool toLoudness = !std::isnan(options.loudness);
    r.measure = options.measure || toLoudness;
    if (r.measure) {
        if (!r.loudnessIn.prepare(rate, r.ch) || !r.loudnessOut.prepare(rate, r.ch) ||
            (toLoudness && !r.loudnessAfter.prepare(rate, r.ch))) {
            return fail("cannot measure the loudness at " + std::to_string(rate) + " Hz");
        }
    }
    if (toLoudness && !r.keepForGain(r.error)) {
        return fail(r.error);
    }

    // What the stages did, for the report and the plot; the output is the same either way.
    const bool readActivity = options.readActivity || options.measure || r.plot;
    r.readActivity = readActivity;
    if (readActivity) {
        r.floor.prepare(rate, r.ch);
        const auto procFrames = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(r.total) * procRate / static_cast<double>(rate)));
        r.activity.prepare(engine.latency(), procRate, procFrames,
                           r.plot ? PlotGeometry::columns : 0, r.convert ? 1.0 - r.wetShare : 0.0);
    }
    engine.readActivity(readActivity ? &r.activity : nullptr);
    result.status = r.run(progress, stop);
    engine.readActivity(nullptr);
    if (result.status == RenderStatus::ok && toLoudness) {
        stats.gain = gainFor(r.loudnessOut.result(), options.loudness, options.truePeakCeiling);
        result.status = r.applyGain(stats.gain.gain());
    }
    if (result.status == RenderStatus::interrupted) {
        result.error = "interrupted";
        return result;
    }
    if (result.status != RenderStatus::ok) {
        return fail(r.error);
    }
    result.rendered = true;
    stats.frames = r.total;
    stats.framesRead = r.framesRead();
    stats.damaged = r.in.brokeOff();
    stats.headerFrames = std::max(r.in.headerFrames(), r.total);
    stats.peakIn = r.meterIn.peak;
    stats.peakOut = r.meterOut.peak;
    stats.rmsIn = r.meterIn.rms();
    stats.rmsOut = r.meterOut.rms();
    stats.clipped = stats.integerOutput ? r.meterOut.beyond : 0;
    stats.measured = r.measure;
    if (readActivity) {
        r.activity.finish(static_cast<std::int64_t>(
            std::ceil(static_cast<double>(r.total) * procRate / static_cast<double>(rate))));
        r.activity.setFloorDb(r.floor.floorDb());
        stats.activity = r.activity;
    }
    if (r.measure) {
        stats.before = r.loudnessIn.result();
        stats.after = toLoudness ? r.loudnessAfter.result() : r.loudnessOut.result();
    }

    // Complete every file before it has its name; only then put them all in place.
    if (!r.out.finish(r.error) || (r.subtract && !r.removed.finish(r.error))) {
        return fail(r.error);
    }
    if (r.plot) {
        r.specIn.finish();
        r.specOut.finish();
        const std::string title = baseName(input) + ", amount " + options.amountText;
        std::string why;
        if (!drawPlot(r.specIn, r.specOut, r.activity, title, plotKind(options.plotPath),
                      r.plotFile.fd(), PlotGeometry::width, PlotGeometry::height, why)) {
            return fail("cannot write " + options.plotPath + ": " + why);
        }
        if (!r.plotFile.finish(r.error)) {
            return fail(r.error);
        }
    }
    if (stop != nullptr && stop->load()) {
        result.status = RenderStatus::interrupted;
        result.error = "interrupted";
        return result;
    }
    // What appeared meanwhile is found before the first rename, not after it.
    for (const std::string* path : {&output, &options.removedPath, &options.plotPath}) {
        if (!path->empty() && *path != "-") {
            if (std::string why = checkTarget(*path, options.force); !why.empty()) {
                return fail(why);
            }
        }
    }
    if (!r.out.commit(options.force, r.error)) {
        return fail(r.error);
    }
    result.written.push_back(output);
    if (r.subtract) {
        if (!r.removed.commit(options.force, r.error)) {
            return fail(r.error);
        }
        result.written.push_back(options.removedPath);
    }
    if (r.plot) {
        if (!r.plotFile.commit(options.force, r.error)) {
            return fail(r.error);
        }
        result.written.push_back(options.plotPath);
    }
    if (std::string lost =
            leftOutWarning(output == "-" ? "standard output" : output, r.out.leftOut(metadata));
        !lost.empty()) {
        result.warnings.push_back(std::move(lost));
    }
    if (std::string note = gainWarning(stats); !note.empty()) {
        result.warnings.push_back((output == "-" ? "standard output" : output) + ": " + note);
    }
    // Replacing is renaming a new file into place: other names of the old one keep it.
    std::vector<nlink_t> links{r.out.replacedLinks()};
    if (r.subtract) {
        links.push_back(r.removed.replacedLinks());
    }
    if (r.plot) {
        links.push_back(r.plotFile.replacedLinks());
    }
    for (std::size_t i = 0; i < result.written.size(); ++i) {
        if (links[i] > 1) {
            const nlink_t others = links[i] - 1;
            result.warnings.push_back(result.written[i] + " was replaced; its " +
                                      std::to_string(others) + " other hard link" +
                                      (others == 1 ? " keeps" : "s keep") + " the old content");
        }
    }
    result.status = RenderStatus::ok;
    return result;
}

} // namespace

RenderResult renderFile(const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    Render r(options, engine);
    RenderResult result = renderWith(r, input, output, options, engine, progress, stop);
    if (result.status != RenderStatus::ok) {
        r.out.discard();
        result.partOnStdout = r.out.leftOnStdout();
    }
    return result;
}

} // namespace zel::render
