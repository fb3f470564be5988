// Renders one sound file through the repair engine: checks every target,
// runs the block loop, then puts the finished files in place.
#include "tools/brennic/render.h"

#include "engine/engine.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/pipeline.h"
#include "tools/brennic/plot.h"
#include "tools/brennic/resampler.h"
#include "tools/brennic/stream_output.h"
#include "tools/brennic/target.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

constexpr std::int64_t kReadFrames = 8192;
constexpr int kEngineBlock = 2048;
// Most frames one conversion step may make, so memory and the reaction to
// a stop stay bounded whatever the ratio.
constexpr double kMaxConvertedFrames = 65536.0;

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
            beyond += std::abs(v) > 1.0 ? 1 : 0;
        }
        count += static_cast<std::int64_t>(n);
    }
    double rms() const { return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0; }
};

void mixdown(const float* interleaved, std::int64_t frames, int channels,
             std::vector<float>& mono) {
    mono.resize(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        double s = 0.0;
        for (int c = 0; c < channels; ++c) {
            s += interleaved[f * channels + c];
        }
        mono[static_cast<std::size_t>(f)] = static_cast<float>(s / channels);
    }
}

// Triangular (TPDF) dither of one least significant bit at the output's
// depth, from a fixed seed so a render is repeatable.
class Dither {
public:
    void prepare(int bits, std::uint32_t seed) {
        lsb_ = bits > 0 ? std::ldexp(1.0, -(bits - 1)) : 0.0;
        state_ = seed;
    }
    bool active() const { return lsb_ > 0.0; }
    void apply(std::vector<float>& x) {
        for (float& v : x) {
            v = static_cast<float>(v + (uniform() - uniform()) * lsb_);
        }
    }

private:
    double uniform() {
        // xorshift32
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 4294967296.0;
    }
    double lsb_ = 0.0;
    std::uint32_t state_ = 1;
};

// An output stream of the render: the audio or what was removed from it.
struct AudioSink {
    OutputFile file;
    Dither dither;
    std::vector<float> scratch;
    bool write(const float* x, std::int64_t frames, int channels, std::string& error) {
        if (!dither.active()) {
            return file.write(x, frames, error);
        }
        scratch.assign(x, x + frames * channels);
        dither.apply(scratch);
        return file.write(scratch.data(), frames, error);
    }
};

std::string baseName(const std::string& path) {
    return path == "-" ? "standard input" : path.substr(path.find_last_of('/') + 1);
}

// The output format: the name's (or the input's), then --format and --bits.
int chooseFormat(const std::string& output, const std::string& input, int inFormat, int channels,
                 int rate, const RenderOptions& options, std::string& error) {
    int format = 0;
    if (options.container != 0) {
        const int major = options.container;
        const int named = output == "-" ? 0 : majorForPath(output);
        if (named != 0 && named != major && !(named == SF_FORMAT_WAV && major == SF_FORMAT_RF64)) {
            error =
                "the name " + output + " asks for another format than --format; make them agree";
            return 0;
        }
        SF_INFO probe{};
        probe.channels = channels;
        probe.samplerate = rate;
        probe.format = inFormat;
        if ((inFormat & SF_FORMAT_TYPEMASK) == major && sf_format_check(&probe) != 0) {
            format = inFormat;
        }
        // Else the input's sample type where the container takes it, or its usual one.
        for (const int sub : {inFormat & SF_FORMAT_SUBMASK, int{SF_FORMAT_PCM_24},
                              int{SF_FORMAT_VORBIS}, int{SF_FORMAT_PCM_16}}) {
            format = format != 0 ? format : withSampleType(major, sub, channels, rate);
        }
    } else {
        format = outputFormat(output == "-" ? input : output, input, inFormat, channels, rate);
        if (format == 0) {
            error = "no sound file format is known for " + output +
                    " (use .wav, .aiff, .flac, .ogg, .caf, .au, .w64 or .rf64, or --format)";
            return 0;
        }
    }
    if (options.bits != 0) {
        const int sub = options.bits == kFloatBits ? SF_FORMAT_FLOAT
                        : options.bits == 16       ? SF_FORMAT_PCM_16
                        : options.bits == 24       ? SF_FORMAT_PCM_24
                                                   : SF_FORMAT_PCM_32;
        const int withBits = withSampleType(format, sub, channels, rate);
        if (withBits == 0) {
            error = "the output's format cannot hold " +
                    (options.bits == kFloatBits ? std::string("floating-point")
                                                : std::to_string(options.bits) + "-bit") +
                    " samples";
            return 0;
        }
        format = withBits;
    }
    if (format == 0) {
        error = "cannot write " + output + " in the format asked for";
    }
    return format;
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
        return input == "-"
                   ? std::string("standard output is standard input; choose another output")
                   : "standard output is the input " + input + "; choose another output";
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
    std::vector<float> source; // the file's frames read for this block, for --removed
    zel::oneknob::EngineSlice slice;
    std::int32_t frames = 0;
    bool cut = false; // the stream ends here early: the reader failed or was stopped
};

// Everything one render holds: the files, the converters, the analysis and
// the meters. The reader's part (`produce`), the engine's sections and the
// writer's part (`consume`) each touch only their own members and the block.
struct Render {
    const RenderOptions& options;
    zel::oneknob::Engine& engine;
    InputFile in;
    AudioSink out;
    AudioSink removed;
    TempFile plotFile;
    Resampler up;
    Resampler down;
    Spectrogram specIn;
    Spectrogram specOut;
    Meter meterIn;
    Meter meterOut;
    int ch = 0;
    bool convert = false;
    bool plot = false;
    bool subtract = false;
    std::int64_t total = 0;
    std::string error;

    Render(const RenderOptions& o, zel::oneknob::Engine& e) : options(o), engine(e) {}

    RenderStatus run(std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop);
    std::int64_t framesRead() const { return readTotal_; }

private:
    enum class Phase { reading, flushing, silence };

    bool produce(Block& b);
    bool consume(const Block& b, bool last);
    bool deliver();
    bool emit(std::vector<float>& frames);
    bool writeRemoved(const float* y, std::int64_t n);
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    std::atomic<std::int64_t>* progress_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;

    // The reader's.
    RenderStatus readStatus_ = RenderStatus::ok;
    std::string readError_;
    Phase phase_ = Phase::reading;
    std::vector<float> readBuf_;
    std::int64_t readAt_ = 0;
    std::int64_t readGot_ = 0;
    std::int64_t readTotal_ = 0; // frames read from the input so far
    std::int64_t convertStep_ = kReadFrames;
    std::vector<float> procIn_; // frames at the processing rate not yet in a block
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
};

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
                continue;
            }
            meterIn.add(readBuf_.data(), static_cast<std::size_t>(got) * chs);
            if (plot) {
                mixdown(readBuf_.data(), got, ch, monoIn_);
                specIn.push(monoIn_.data(), got);
            }
            if (subtract) {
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
    return b.frames > 0;
}

// The input frames that line up with `n` output frames, minus those.
bool Render::writeRemoved(const float* y, std::int64_t n) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
    difference_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = pendingHead_ + i;
        difference_[i] = (k < pendingIn_.size() ? pendingIn_[k] : 0.0f) - y[i];
    }
    pendingHead_ = std::min(pendingIn_.size(), pendingHead_ + count);
    if (pendingHead_ > pendingIn_.size() / 2) {
        pendingIn_.erase(pendingIn_.begin(), pendingIn_.begin() + static_cast<long>(pendingHead_));
        pendingHead_ = 0;
    }
    return removed.write(difference_.data(), n, ch, error);
}

// Writes what is ready, at the file's rate, up to the input's length.
bool Render::emit(std::vector<float>& frames) {
    const auto chs = static_cast<std::size_t>(ch);
    const std::int64_t ready = static_cast<std::int64_t>(frames.size() / chs);
    const std::int64_t n = std::min(ready, total - written_);
    if (n > 0) {
        meterOut.add(frames.data(), static_cast<std::size_t>(n) * chs);
        if (plot) {
            mixdown(frames.data(), n, ch, monoOut_);
            specOut.push(monoOut_.data(), n);
        }
        if (!out.write(frames.data(), n, ch, error) ||
            (subtract && !writeRemoved(frames.data(), n))) {
            return false;
        }
        written_ += n;
    }
    frames.clear();
    return true;
}

bool Render::deliver() {
    if (!convert) {
        return emit(procOut_);
    }
    if (procOut_.empty()) {
        return true; // still inside the latency
    }
    if (!down.process(procOut_.data(), static_cast<std::int64_t>(procOut_.size()) / ch, finalOut_,
                      error)) {
        return false;
    }
    procOut_.clear();
    return emit(finalOut_);
}

// The writer: the latency-compensated output, converted back to the file's
// rate, measured, analysed and written, with what was removed beside it.
bool Render::consume(const Block& b, bool last) {
    if (subtract) {
        pendingIn_.insert(pendingIn_.end(), b.source.begin(), b.source.end());
    }
    const auto skip = static_cast<std::int32_t>(std::min<std::int64_t>(toSkip_, b.frames));
    toSkip_ -= skip;
    for (std::int32_t f = skip; f < b.frames; ++f) {
        for (int c = 0; c < ch; ++c) {
            procOut_.push_back(b.out[c][static_cast<std::size_t>(f)]);
        }
    }
    if (!deliver()) {
        return false;
    }
    if (!last || b.cut) {
        return true;
    }
    if (convert && (!down.process(nullptr, 0, finalOut_, error) || !emit(finalOut_))) {
        return false;
    }
    // Rounding in the converters may leave a frame or two short.
    while (written_ < total) {
        finalOut_.assign(
            static_cast<std::size_t>(std::min<std::int64_t>(kEngineBlock, total - written_)) *
                static_cast<std::size_t>(ch),
            0.0f);
        if (!emit(finalOut_)) {
            return false;
        }
    }
    return true;
}

// Shares of a render's work in the reader, the engine's sections and the
// writer, from profiles of speech at +100 (conversion adds to both ends).
constexpr double kReaderShare = 1.5;
constexpr double kConverterShare = 6.0;
constexpr double kSectionShares[] = {20.0, 15.0, 12.0, 14.0, 17.0, 10.0, 8.0};
constexpr double kWriterShare = 3.0;

RenderStatus Render::run(std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    progress_ = progress;
    stop_ = stop;
    readBuf_.assign(static_cast<std::size_t>(kReadFrames) * static_cast<std::size_t>(ch), 0.0f);
    toSkip_ = engine.latency();
    // Frames converted at a time: all that was read unless the ratio is high.
    const double upRatio = static_cast<double>(processingRate(in.rate())) / in.rate();
    convertStep_ = static_cast<std::int64_t>(std::clamp(std::floor(kMaxConvertedFrames / upRatio),
                                                        1.0, static_cast<double>(kReadFrames)));

    std::vector<double> shares{kReaderShare + (convert ? kConverterShare : 0.0)};
    shares.insert(shares.end(), std::begin(kSectionShares), std::end(kSectionShares));
    shares.push_back(kWriterShare + (convert ? kConverterShare : 0.0));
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
    std::vector<NextStep> steps{[&](int slot, bool) {
        Block& b = at(slot);
        const float* x[2] = {b.in[0].data(), b.in[1].data()};
        engine.runFront(b.slice, x, b.frames, options.amount, options.bypass);
        return true;
    }};
    for (const auto section :
         {&zel::oneknob::Engine::runRumble, &zel::oneknob::Engine::runGapAnalysis,
          &zel::oneknob::Engine::runSensitivity, &zel::oneknob::Engine::runBreath,
          &zel::oneknob::Engine::runDeess}) {
        steps.push_back([&, section](int slot, bool) {
            (engine.*section)(at(slot).slice);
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

} // namespace

RenderResult renderFile(const std::string& input, const std::string& output,
                        const RenderOptions& options, zel::oneknob::Engine& engine,
                        std::atomic<std::int64_t>* progress, const std::atomic<bool>* stop) {
    RenderResult result;
    auto fail = [&](std::string why) {
        result.status = RenderStatus::failed;
        result.error = std::move(why);
        return result;
    };
    Render r(options, engine);
    // A file's header first, so a missing input is the first thing to hear
    // about; a stream only once the targets are known to be fine, since
    // reading it takes it all.
    const bool stream = isStream(input);
    if (stream) {
        if (std::string why = checkTargets(input, output, options); !why.empty()) {
            return fail(why);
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
        return fail(why);
    }
    const int procRate = processingRate(rate);
    r.convert = procRate != rate;
    r.total = r.in.frames();
    const int chosen = chooseFormat(output, input, r.in.format(), r.ch, rate, options, r.error);
    const int format = chosen != 0 ? fitFormat(chosen, r.total, r.ch, r.error) : 0;
    if (format == 0) {
        return fail(r.error);
    }
    if (const int named = options.removedPath == "-" ? 0 : majorForPath(options.removedPath);
        named != 0 && named != (format & SF_FORMAT_TYPEMASK) &&
        !(named == SF_FORMAT_WAV && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)) {
        return fail("the --removed file " + options.removedPath +
                    " is written in the output's format; give it the output's extension");
    }
    if (!engine.prepare(static_cast<double>(procRate), kEngineBlock, r.ch)) {
        return fail("cannot prepare the engine at " + std::to_string(procRate) + " Hz");
    }
    if (r.convert && (!r.up.prepare(rate, procRate, r.ch, r.error) ||
                      !r.down.prepare(procRate, rate, r.ch, r.error))) {
        return fail(r.error);
    }
    // Every target exists, under its hidden name, before the first block.
    const auto tags = r.in.tags();
    const bool grew = format != chosen;
    if (!r.out.file.open(output, format, rate, r.ch, r.total, r.error, grew)) {
        return fail(r.error);
    }
    r.out.file.setTags(tags);
    r.subtract = !options.removedPath.empty();
    if (r.subtract) {
        if (!r.removed.file.open(options.removedPath, format, rate, r.ch, r.total, r.error, grew)) {
            return fail(r.error);
        }
        r.removed.file.setTags(tags);
    }
    r.plot = !options.plotPath.empty();
    if (r.plot && !r.plotFile.create(options.plotPath, r.error)) {
        return fail(r.error);
    }
    const int inBits = sampleBits(r.in.format());
    const int outBits = sampleBits(format);
    const bool dither = options.dither && outBits > 0 && outBits < 64 && outBits < inBits;
    if (dither) {
        r.out.dither.prepare(outBits, 0x2545F491u);
        r.removed.dither.prepare(outBits, 0x9E3779B9u);
    }

    RenderStats& stats = result.stats;
    stats.frames = r.total;
    stats.rate = rate;
    stats.channels = r.ch;
    stats.processingRate = procRate;
    stats.integerOutput = isIntegerFormat(format);
    stats.format = format;
    stats.grewToRf64 = grew;
    stats.dithered = dither;
    if (r.plot) {
        r.specIn.prepare(r.total, rate, PlotGeometry::columns, PlotGeometry::rows);
        r.specOut.prepare(r.total, rate, PlotGeometry::columns, PlotGeometry::rows);
    }

    result.status = r.run(progress, stop);
    if (result.status == RenderStatus::interrupted) {
        result.error = "interrupted";
        return result;
    }
    if (result.status != RenderStatus::ok) {
        return fail(r.error);
    }
    result.rendered = true;
    stats.framesRead = r.framesRead();
    stats.headerFrames = std::max(r.in.headerFrames(), r.total);
    stats.peakIn = r.meterIn.peak;
    stats.peakOut = r.meterOut.peak;
    stats.rmsIn = r.meterIn.rms();
    stats.rmsOut = r.meterOut.rms();
    stats.clipped = stats.integerOutput ? r.meterOut.beyond : 0;

    // Complete every file under its hidden name; only then rename them all.
    if (!r.out.file.finish(r.error) || (r.subtract && !r.removed.file.finish(r.error))) {
        return fail(r.error);
    }
    if (r.plot) {
        r.specIn.finish();
        r.specOut.finish();
        const std::string title = baseName(input) + ", amount " + options.amountText;
        std::string why;
        if (!drawPlot(r.specIn, r.specOut, title, plotKind(options.plotPath), r.plotFile.fd(),
                      PlotGeometry::width, PlotGeometry::height, why)) {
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
    if (!r.out.file.commit(options.force, r.error)) {
        return fail(r.error);
    }
    result.written.push_back(output);
    if (r.subtract) {
        if (!r.removed.file.commit(options.force, r.error)) {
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
    // Replacing is renaming a new file into place: other names of the old one keep it.
    std::vector<nlink_t> links{r.out.file.replacedLinks()};
    if (r.subtract) {
        links.push_back(r.removed.file.replacedLinks());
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

} // namespace zel::render
