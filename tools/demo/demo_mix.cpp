// brennic-demo-mix: builds the demo input from spoken clips. The speech is
// placed with pauses, and the faults the plug-in repairs are mixed in: breaths
// in the pauses, low plosive thumps, a steady rumble, sibilant bursts and, on
// request, a steady room-noise floor.
#include "tools/brennic/audio_file.h"
#include "tools/brennic/resampler.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

// The one rate of the whole mix: clips are converted to it on loading, and the filters and all
// times in seconds are worked out from it.
constexpr int kRate = 48000;

// A linear congruential generator whose unsigned state wraps at 64 bits. The seed is fixed, so the
// same arguments draw the same noise on every run.
class Rng {
public:
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fit a double exactly. Scaled by 2 / 2^53 they span 0 up to but not
        // including 2, so the result lies in [-1, 1).
        return static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// RBJ biquad, for shaping the noise.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    // The coefficients come out divided by a0, so the filter needs no division per sample. A
    // high-pass has b0 + b1 + b2 = 0 and blocks a constant input; a low-pass passes one at gain 1.
    // `hz` must stay below half of kRate.
    static Biquad make(bool highpass, double hz, double q) {
        const double w = 2.0 * std::numbers::pi * hz / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        if (highpass) {
            f.b0 = (1.0 + c) / 2.0 / a0;
            f.b1 = -(1.0 + c) / a0;
        } else {
            f.b0 = (1.0 - c) / 2.0 / a0;
            f.b1 = (1.0 - c) / a0;
        }
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
    double operator()(double x) {
        const double y = b0 * x + z1;
        // z1 takes the old z2, so it has to be updated first.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

bool loadSpeech(const std::string& path, std::vector<float>& out) {
    zel::render::InputFile in;
    std::string error;
    if (!in.open(path, error)) {
        std::fprintf(stderr, "brennic-demo-mix: %s\n", error.c_str());
        return false;
    }
    const int ch = in.channels();
    std::vector<float> raw(static_cast<std::size_t>(in.frames()) * static_cast<std::size_t>(ch));
    const std::int64_t got = in.read(raw.data(), in.frames(), error);
    if (got < 0) {
        std::fprintf(stderr, "brennic-demo-mix: %s\n", error.c_str());
        return false;
    }
    // Sized by the frames actually read, which may be fewer than the file announced.
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (std::int64_t f = 0; f < got; ++f) {
        double s = 0.0;
        for (int c = 0; c < ch; ++c) {
            s += raw[static_cast<std::size_t>(f * ch + c)];
        }
        mono[static_cast<std::size_t>(f)] = static_cast<float>(s / ch);
    }
    if (in.rate() == kRate) {
        out = mono;
        return true;
    }
    zel::render::Resampler rs;
    // The conversion appends to `out`, so the caller passes it in empty. Without the null call at
    // the end, the clip would lose the tail still inside the converter.
    if (!rs.prepare(in.rate(), kRate, 1, error) ||
        !rs.process(mono.data(), static_cast<std::int64_t>(mono.size()), out, error) ||
        !rs.process(nullptr, 0, out, error)) {
        std::fprintf(stderr, "brennic-demo-mix: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Peak-normalises to `peak`.
void normalise(std::vector<float>& x, double peak) {
    double m = 0.0;
    for (float v : x) {
        m = std::max(m, std::abs(static_cast<double>(v)));
    }
    // A silent clip has no peak to scale by and stays as it is. With a peak of 0.8 and a target of
    // 0.5, a sample of 0.4 becomes 0.25.
    if (m > 0.0) {
        for (float& v : x) {
            v = static_cast<float>(v * peak / m);
        }
    }
}

// How long before its phrase a thump starts, seconds.
constexpr double kThumpLead = 0.18;
constexpr double kThumpLength = 0.12;

std::size_t samples(double seconds) {
    // 0.12 s gives 5760. The time must not be negative, as the cast would turn it into a huge
    // index.
    return static_cast<std::size_t>(std::lround(seconds * kRate));
}

// A breath: band-limited noise under a smooth swell.
void addBreath(std::vector<float>& mix, double at, double length, double level, Rng& rng) {
    Biquad hp = Biquad::make(true, 600.0, 0.7);
    Biquad lp = Biquad::make(false, 6000.0, 0.7);
    const std::size_t n = samples(length);
    const std::size_t start = samples(at);
    for (std::size_t i = 0; i < n && start + i < mix.size(); ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(n);
        // The squared sine starts and ends at zero, so the breath has no click; the second factor
        // rises from 0.7 to 1 and moves the peak past the middle. Halfway, the envelope is 0.85.
        const double env = std::pow(std::sin(std::numbers::pi * u), 2.0) * (0.7 + 0.3 * u);
        mix[start + i] += static_cast<float>(level * env * lp(hp(rng.uniform())));
    }
}

// A plosive thump: a low, fast-decaying burst.
void addThump(std::vector<float>& mix, double at, double level) {
    const std::size_t start = samples(at);
    const std::size_t n = samples(kThumpLength);
    for (std::size_t i = 0; i < n && start + i < mix.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double hz = 80.0 - 35.0 * std::min(1.0, t / 0.05);
        mix[start + i] += static_cast<float>(level * std::exp(-t / 0.025) *
                                             std::sin(2.0 * std::numbers::pi * hz * t));
    }
}

// Sibilance: high noise with a quick attack.
void addSibilance(std::vector<float>& mix, double at, double length, double level, Rng& rng) {
    // Two equal high-passes in series double the slope below 5 kHz.
    Biquad hp1 = Biquad::make(true, 5000.0, 0.7);
    Biquad hp2 = Biquad::make(true, 5000.0, 0.7);
    Biquad lp = Biquad::make(false, 11000.0, 0.7);
    const std::size_t n = samples(length);
    const std::size_t start = samples(at);
    for (std::size_t i = 0; i < n && start + i < mix.size(); ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(n);
        // Full level is reached at u = 1/12 and held until u = 5/6, then falls to zero. For a
        // burst of 0.16 s that is about 13 ms of attack and 27 ms of release.
        const double env = std::min(1.0, u * 12.0) * std::min(1.0, (1.0 - u) * 6.0);
        mix[start + i] += static_cast<float>(level * env * lp(hp2(hp1(rng.uniform()))));
    }
}

// A steady room-noise floor: noise band-limited to 100 Hz .. 8 kHz, scaled to
// an RMS of `dbfs`.
void addRoomNoise(std::vector<float>& mix, double dbfs, Rng& rng) {
    Biquad hp = Biquad::make(true, 100.0, 0.7);
    Biquad lp = Biquad::make(false, 8000.0, 0.7);
    std::vector<double> noise(mix.size());
    double sum = 0.0;
    for (double& v : noise) {
        v = lp(hp(rng.uniform()));
        sum += v * v;
    }
    if (noise.empty() || sum <= 0.0) {
        return;
    }
    // The gain needs the RMS of the whole filtered noise, hence the separate buffer and second
    // pass. At -60 dBFS the target is 0.001, so noise with an RMS of 0.5 gets a gain of 0.002.
    const double gain =
        std::pow(10.0, dbfs / 20.0) / std::sqrt(sum / static_cast<double>(noise.size()));
    for (std::size_t n = 0; n < mix.size(); ++n) {
        mix[n] += static_cast<float>(gain * noise[n]);
    }
}

} // namespace

int main(int argc, char** argv) {
    // --room DBFS adds the noise floor; the demo itself goes without.
    // --times lists where each fault went, one line each on standard output:
    // "breath START END", "thump START END", "sibilance START END" (seconds).
    int first = 1;
    bool room = false;
    bool times = false;
    double roomDb = 0.0;
    for (;;) {
        if (argc > first && std::strcmp(argv[first], "--times") == 0) {
            times = true;
            first += 1;
        } else if (argc > first + 1 && std::strcmp(argv[first], "--room") == 0) {
            char* end = nullptr;
            roomDb = std::strtod(argv[first + 1], &end);
            if (end == argv[first + 1] || *end != '\0' || !std::isfinite(roomDb) || roomDb > 0.0) {
                std::fprintf(stderr, "brennic-demo-mix: --room wants a level in dBFS below 0\n");
                return 2;
            }
            room = true;
            first += 2;
        } else {
            break;
        }
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "Usage: brennic-demo-mix [--room DBFS] [--times] OUT.wav SPEECH.wav "
                             "[SPEECH.wav...]\n");
        return 2;
    }
    const char* outPath = argv[first];
    std::vector<std::vector<float>> clips;
    for (int i = first + 1; i < argc; ++i) {
        std::vector<float> clip;
        if (!loadSpeech(argv[i], clip)) {
            return 1;
        }
        normalise(clip, 0.5);
        clips.push_back(std::move(clip));
    }
    Rng rng;
    const double lead = 0.9;
    const double pause = 1.1;
    std::vector<double> starts;
    double t = lead;
    for (const auto& c : clips) {
        starts.push_back(t);
        t += static_cast<double>(c.size()) / kRate + pause;
    }
    std::vector<float> mix(samples(t + 0.3), 0.0f);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::size_t at = samples(starts[i]);
        for (std::size_t n = 0; n < clips[i].size() && at + n < mix.size(); ++n) {
            mix[at + n] += clips[i][n];
        }
    }
    const auto placed = [&](const char* what, double at, double length) {
        if (times) {
            std::printf("%s %.4f %.4f\n", what, at, at + length);
        }
    };
    // Breaths before the first phrase and in each pause.
    addBreath(mix, lead - 0.6, 0.45, 0.06, rng);
    placed("breath", lead - 0.6, 0.45);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        addBreath(mix, starts[i] - 0.75, 0.5, 0.07, rng);
        placed("breath", starts[i] - 0.75, 0.5);
    }
    // In every run of three phrases: a thump in the pause before the second,
    // after its breath (a pop caught before the word, where nothing masks it),
    // and sibilance at the end of the first.
    for (std::size_t i = 1; i < starts.size(); i += 3) {
        addThump(mix, starts[i] - kThumpLead, 0.55);
        placed("thump", starts[i] - kThumpLead, kThumpLength);
    }
    for (std::size_t i = 0; i < clips.size(); i += 3) {
        // The clips end in silence; the hiss goes on the last audible sound.
        std::size_t last = clips[i].size();
        while (last > 0 && std::abs(clips[i][last - 1]) < 0.02f) {
            --last;
        }
        const double at = starts[i] + static_cast<double>(last) / kRate - 0.12;
        addSibilance(mix, at, 0.16, 0.3, rng);
        placed("sibilance", at, 0.16);
    }
    // A steady, quiet rumble under everything, faded in and out.
    const double fade = 0.05 * kRate;
    for (std::size_t n = 0; n < mix.size(); ++n) {
        const double edge = std::min(static_cast<double>(n), static_cast<double>(mix.size() - n));
        const double g = std::min(1.0, edge / fade);
        mix[n] +=
            static_cast<float>(0.008 * g * std::sin(2.0 * std::numbers::pi * 23.0 * n / kRate));
    }
    if (room) {
        addRoomNoise(mix, roomDb, rng);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(outPath, SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "brennic-demo-mix: cannot write %s: %s\n", outPath,
                     sf_strerror(nullptr));
        return 1;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto n = static_cast<sf_count_t>(mix.size());
    const bool ok = sf_writef_float(f, mix.data(), n) == n;
    sf_close(f);
    if (!ok) {
        std::fprintf(stderr, "brennic-demo-mix: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}
