/*
 * Checks an estimator that lowers a breath detector's sensitivity while the input holds steady
 * noise and lets it return to 1 afterwards. Frames enter through push or pushRun; at each hop the
 * recent samples become a power spectrum, InputAnalyzer turns that into features, and these move a
 * smoothed factor that is rounded to 200ths and combined with ceiling and offset. The first tests
 * check this behaviour on silence, voice and noise. The later ones compare with
 * LiteralSensitivity, a plain version of the same steps, and demand exact equality, so a change to
 * the arithmetic or its order has to be made in both.
 */
#include "vocalbox/breath_sensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/breath/breath_signals.h"
#include "tests/breath/plain_analysis.h"
#include "tests/common/realtime.h"
#include "vocalbox/sensitivity_analyzer.h"

namespace zel::vocalbox {
namespace {

constexpr double kRate = 48000.0;

// Pushes a mono signal on both channels; returns every returned sensitivity.
std::vector<double> pushAll(BreathSensitivity& s, const std::vector<float>& x, double ceiling = 1.0,
                            double offset = 0.0, bool adaptive = true) {
    // The estimator is not reset here, so consecutive calls on one object form one continuous
    // signal; several tests rely on that to put silence after noise.
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float frame[2] = {x[i], x[i]};
        out[i] = s.push(frame, ceiling, offset, adaptive);
    }
    return out;
}

// The pole sets the colour: 0 gives white noise and negative values give brighter noise. The fixed
// seed makes the signal the same in each run.
std::vector<float> noise(double seconds, double pole, std::uint64_t seed = 3) {
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate), 0.0f);
    test::addBreathNoise(x, 0, x.size(), 0.05, seed, pole);
    return x;
}

TEST(BreathSensitivity, SilenceStaysAtOne) {
    BreathSensitivity s;
    s.prepare(kRate);
    EXPECT_EQ(s.fftSize(), 2048);
    EXPECT_EQ(s.hop(), 512);
    for (int i = 0; i < 3 * 48000; ++i) {
        const float zero[2] = {0.0f, 0.0f};
        // A null frame must count as a frame of zeros, so the two are alternated.
        ASSERT_EQ(s.push(i % 2 ? zero : nullptr, 1.0, 0.0, true), 1.0) << i;
    }
    EXPECT_EQ(s.factor(), 1.0);
}

TEST(BreathSensitivity, CleanVoiceWithQuietPausesStaysAtOne) {
    std::vector<float> x(static_cast<std::size_t>(5 * kRate), 0.0f);
    const std::size_t syllable = static_cast<std::size_t>(0.5 * kRate);
    const std::size_t pause = static_cast<std::size_t>(0.45 * kRate);
    test::addBreathNoise(x, 0, x.size(), 1e-5, 8, 0.0);
    double f0 = 120.0;
    // The loop keeps whole syllables only. Five fit in the 5 s, at 120, 137, 154, 171 and 188 Hz,
    // so the voice is not one constant pitch that could pass for a steady sound.
    for (std::size_t pos = 0; pos + syllable < x.size(); pos += syllable + pause) {
        test::addVoice(x, pos, pos + syllable, f0, 0.1, kRate);
        f0 = f0 > 200.0 ? 120.0 : f0 + 17.0;
    }
    BreathSensitivity s;
    s.prepare(kRate);
    const auto out = pushAll(s, x);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 1.0) << i;
    }
}

TEST(BreathSensitivity, SteadyNoiseLowersItOnlyAfterTheFirstSecond) {
    BreathSensitivity white;
    white.prepare(kRate);
    const auto w = pushAll(white, noise(5.0, 0.0));
    BreathSensitivity hiss;
    hiss.prepare(kRate);
    const auto h = pushAll(hiss, noise(5.0, -0.8));
    // Analyses start at sample 2048 and come every 512, each adding 10.67 ms of signal time. The
    // 94th is the first to reach a full second, at sample 2048 + 93 * 512 = 49664, just after this
    // range.
    for (std::size_t i = 0; i < 49000; ++i) {
        ASSERT_EQ(w[i], 1.0) << i;
        ASSERT_EQ(h[i], 1.0) << i;
    }
    // White noise scores near the bottom of the noisiness window: a small fall.
    EXPECT_LT(w.back(), 0.99);
    EXPECT_GT(w.back(), 0.8);
    // Brighter noise scores higher and falls further.
    EXPECT_LT(h.back(), w.back());
    // Steps of 0.005.
    for (double v : h) {
        // A returned value is a whole count divided by 200, so multiplying by 200 must give an
        // integer exactly.
        ASSERT_EQ(std::round(v * 200.0), v * 200.0);
    }
}

TEST(BreathSensitivity, ReturnsToOneWhenTheNoiseStops) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto a = pushAll(s, noise(4.0, -0.8));
    ASSERT_LT(a.back(), 0.95);
    const auto b = pushAll(s, std::vector<float>(static_cast<std::size_t>(2.0 * kRate), 0.0f));
    // 0.25 s time constant: still below 1 shortly after, back at 1 after 2 s.
    EXPECT_LT(b[4800], 1.0);
    EXPECT_GT(b[24000], a.back());
    // Two seconds are almost eight time constants, which leaves less than a thousandth of the gap.
    // That is under half a step of 0.005, so rounding gives exactly 1.
    EXPECT_EQ(b.back(), 1.0);
}

TEST(BreathSensitivity, FloorSensitivityPutsTheDetectorThresholdJustBelowTheNoise) {
    // The detector favours breath below 1/(1 + 0.6·10^(0.5 - sensitivity)).
    const auto threshold = [](double sensitivity) {
        // Rises with sensitivity, from about 0.455 at 0.2 to 0.841 at 1.0. Times 1.13, this means
        // scores from about 0.514 to 0.950 can be met without clamping.
        return 1.0 / (1.0 + 0.6 * std::pow(10.0, 0.5 - sensitivity));
    };
    enum class End { none, lowest, highest };
    struct Case {
        const char* name;
        double score;
        End clamped;
    };
    const Case cases[] = {
        {"barely noisy", 0.6, End::none},
        {"noisy", 0.7, End::none},
        {"room tone", 0.82, End::none},
        {"bright hiss", 0.9, End::none},
        {"full sensitivity is already low enough", 0.95, End::highest},
        {"above the breath range", 1.2, End::highest},
        {"lowest sensitivity is not low enough", 0.5, End::lowest},
        {"breath-like, counts as 0.5", 0.1, End::lowest},
    };
    for (const auto& c : cases) {
        // For a score of 0.7 the target threshold is 0.7 / 1.13 = 0.619, which gives a sensitivity
        // of about 0.49.
        const double b = sensitivity_detail::floorSensitivity(c.score);
        switch (c.clamped) {
        case End::none:
            EXPECT_GT(b, 0.2) << c.name;
            EXPECT_LT(b, 1.0) << c.name;
            EXPECT_NEAR(threshold(b), c.score / 1.13, 1e-12) << c.name;
            break;
        case End::highest:
            EXPECT_EQ(b, 1.0) << c.name;
            EXPECT_LE(threshold(1.0), c.score / 1.13) << c.name;
            break;
        case End::lowest:
            EXPECT_EQ(b, 0.2) << c.name;
            // Scores under 0.5 are raised to 0.5 first. Even then 0.5 / 1.13 = 0.442 is below
            // 0.455, the lowest threshold the range offers.
            EXPECT_GE(threshold(0.2), std::max(0.5, c.score) / 1.13) << c.name;
            break;
        }
    }
}

TEST(BreathSensitivity, SpeechInANoisyRoomLowersItAndItRecoversWhenTheNoiseStops) {
    // Speech until 7 s over a steady hiss that stops at 8 s, then silence.
    const auto x = test::speechInNoisyRoom(kRate, 10.0, 7.0, 8.0);
    BreathSensitivity s;
    s.prepare(kRate);
    std::vector<double> out(x.size());
    std::vector<double> factor(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float frame[2] = {x[i], x[i]};
        out[i] = s.push(frame, 1.0, 0.0, true);
        // The unrounded factor is kept too, because steps of 0.005 are too coarse to measure a
        // time constant from.
        factor[i] = s.factor();
    }
    const auto at = [](double t) { return static_cast<std::size_t>(t * kRate); };
    // Nothing moves before a second of signal has been analysed.
    for (std::size_t i = 0; i < at(1.0); ++i) {
        ASSERT_EQ(out[i], 1.0) << i;
    }
    // The hiss scores like breath to the detector: the sensitivity falls
    // below 1 and stays there while the noise lasts.
    const auto noisy = out.begin() + static_cast<std::ptrdiff_t>(at(2.0));
    const auto quiet = out.begin() + static_cast<std::ptrdiff_t>(at(8.0));
    EXPECT_LT(*std::min_element(noisy, quiet), 0.92);
    // A few samples may touch 1, but at least 95 % of the 6 s must stay below it, so one short dip
    // is not enough.
    EXPECT_GT(std::count_if(noisy, quiet, [](double v) { return v < 1.0; }),
              static_cast<std::ptrdiff_t>(0.95 * static_cast<double>(quiet - noisy)));
    // Once the last noisy frame has left the analysis window, the factor
    // returns towards 1 with a 0.25 s time constant.
    const double from = 8.1;
    const double to = 8.35;
    const double before = 1.0 - factor[at(from)];
    const double after = 1.0 - factor[at(to)];
    ASSERT_GT(before, 0.02);
    // A gap that shrinks as exp(-t / T) gives T = t / ln(before / after). The factor moves only at
    // analyses, and 0.25 s holds 23 or 24 of them, so the result lies between about 0.244 and
    // 0.255; the tolerance covers this.
    EXPECT_NEAR((to - from) / std::log(before / after), 0.25, 0.015);
    EXPECT_EQ(out.back(), 1.0);
}

TEST(BreathSensitivity, OffsetCeilingAndAdaptiveFlag) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto x = noise(4.0, -0.8);
    const auto a = pushAll(s, x);
    const double fallen = a.back();
    ASSERT_LT(fallen, 0.95);
    const float frame[2] = {0.01f, -0.01f};
    // Must be read after the push it is compared with, since that push may run an analysis first.
    // The 4 s of noise are exactly 375 hops, so the next push does.
    const auto factor = [&s] { return static_cast<double>(s.quantizedFactor()) / 200.0; };
    double v = s.push(frame, 1.0, 20.0, true);
    EXPECT_EQ(v, std::min(1.0, factor() + 0.01 * 20.0));
    v = s.push(frame, 1.0, -20.0, true);
    EXPECT_EQ(v, factor() + 0.01 * -20.0);
    v = s.push(frame, 1.0, 500.0, true);
    // The offset is in hundredths and limited to 20 either way, so 500 acts as 20 and adds 0.2.
    EXPECT_EQ(v, std::min(1.0, factor() + 0.01 * 20.0));
    v = s.push(frame, 0.5, 0.0, true);
    EXPECT_EQ(v, std::min(0.5, factor()));
    EXPECT_LT(std::fabs(factor() - fallen), 0.011);
    // Switching the flag resets the factor at once; without adaptation the
    // ceiling comes back and the factor stays 1.
    EXPECT_EQ(s.push(frame, 0.7, 0.0, false), 0.7);
    EXPECT_EQ(s.factor(), 1.0);
    const auto off = pushAll(s, x, 0.7, 0.0, false);
    for (double v : off) {
        ASSERT_EQ(v, 0.7);
    }
    EXPECT_EQ(s.factor(), 1.0);
    // Turning adaptation back on starts from 1 again instead of the value reached before it was
    // switched off.
    EXPECT_EQ(s.push(frame, 1.0, 0.0, true), 1.0);
}

TEST(BreathSensitivity, SanitisesArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BreathSensitivity unprepared;
    // The offset is added after the ceiling is applied, so 0.5 + 0.01 * 10 = 0.6 may exceed the
    // ceiling. Without prepare the factor stays 1 and the arguments still count.
    EXPECT_EQ(unprepared.push(nullptr, 0.5, 10.0, true), 0.6);
    // A NaN ceiling is read as 1 and a NaN offset as 0.
    EXPECT_EQ(unprepared.push(nullptr, nan, nan, true), 1.0);
    BreathSensitivity s;
    s.prepare(nan);
    EXPECT_EQ(s.fftSize(), 2048);
    const float frame[2] = {std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(s.push(frame, 2.0, 0.0, true), 1.0);
    // A negative ceiling becomes 0, and the sum is held at 0 again when the offset would push it
    // lower.
    EXPECT_EQ(s.push(frame, -1.0, 0.0, true), 0.0);
    EXPECT_EQ(s.push(frame, -1.0, -20.0, true), 0.0);
    EXPECT_EQ(s.push(frame, 1.0, -20.0, true), 0.8);
    EXPECT_EQ(s.push(frame, std::numeric_limits<double>::infinity(), 0.0, true), 1.0);
    // Huge and non-finite samples never break the estimate.
    std::vector<float> wild(static_cast<std::size_t>(2 * kRate));
    test::Noise n(4);
    for (auto& v : wild) {
        const double u = n.uniform();
        // 3e38 is just below the largest float, so the cast stays finite while the samples are far
        // beyond normal audio.
        v = u > 0.8 ? std::numeric_limits<float>::infinity() : static_cast<float>(3e38 * u);
    }
    for (double v : pushAll(s, wild)) {
        ASSERT_TRUE(v >= 0.0 && v <= 1.0);
    }
    s.reset();
    EXPECT_EQ(s.factor(), 1.0);
    EXPECT_EQ(s.quantizedFactor(), 200);
}

TEST(BreathSensitivity, InputAnalyzerEdgeCases) {
    sensitivity_detail::InputAnalyzer a;
    a.prepare(kRate, 2048);
    // A 2048-point transform of real input has 2048 / 2 + 1 = 1025 distinct bins.
    std::vector<double> spectrum(1025, 0.0);
    auto f = a.analyze(spectrum);
    EXPECT_EQ(f.score, 1.0);
    EXPECT_EQ(f.bandPower, 0.0);
    EXPECT_EQ(f.flatness, 0.0);
    // A flat spectrum: perfectly flat, no harmonic evidence, all power in the bands.
    std::fill(spectrum.begin(), spectrum.end(), 1.0);
    f = a.analyze(spectrum);
    EXPECT_NEAR(f.flatness, 1.0, 1e-12);
    EXPECT_EQ(f.harmonicEvidence, 0.0);
    // The bands cover bins 3 to 427, which is 425 bins. At 23.44 Hz per bin that is roughly 70 Hz
    // to 10 kHz.
    EXPECT_EQ(f.bandFraction, 425.0 / 1025.0);
    EXPECT_NEAR(f.bandPower, (1.0 * (427 - 3 + 1)) / (2048.0 * 2048.0), 1e-15);
    // Power below 80 Hz only: no band power, no signal.
    std::fill(spectrum.begin(), spectrum.end(), 0.0);
    // Bin 1 lies at 23.4 Hz, under the first band bin, so even a large value there must not count
    // as signal.
    spectrum[1] = 1e6;
    f = a.analyze(spectrum);
    EXPECT_EQ(f.bandPower, 0.0);
    EXPECT_EQ(f.score, 1.0);
}

TEST(BreathSensitivity, InputAnalyzerMatchesThePlainVersion) {
    for (double fs : {8000.0, 44100.0, 48000.0, 96000.0}) {
        int n = 8;
        // Gives the smallest power of two that spans 35 ms: 512 at 8 kHz, 2048 at 44.1 and 48 kHz,
        // 4096 at 96 kHz.
        while (n < 0.035 * fs) {
            n *= 2;
        }
        sensitivity_detail::InputAnalyzer a;
        a.prepare(fs, n);
        const test::plain::InputAnalyzer p(fs, n);
        test::Noise noise(static_cast<std::uint64_t>(fs));
        for (int round = 0; round < 24; ++round) {
            // Noise spectra over a wide range of levels, some tilted, some with
            // a comb of harmonics, a few silent.
            const double level = std::pow(10.0, 1.5 * round - 22.0);
            // The level grows from 1e-22 in round 0 to about 3e12 in round 23, so both near-silent
            // and huge spectra occur.
            std::vector<double> spectrum(static_cast<std::size_t>(n / 2 + 1));
            for (std::size_t k = 0; k < spectrum.size(); ++k) {
                const double u = noise.uniform();
                double v = u * u * level;
                if (round % 3 == 1) {
                    v /= 1.0 + static_cast<double>(k);
                }
                if (round % 4 == 2 && k % 9 == 0) {
                    v *= 400.0;
                }
                // Rounds 7, 15 and 23 are silent. The tilt and the comb overlap in rounds 10 and
                // 22.
                spectrum[k] = round % 8 == 7 ? 0.0 : v;
            }
            const auto f = a.analyze(spectrum);
            const auto g = p.analyze(spectrum);
            EXPECT_EQ(f.bandPower, g.bandPower) << fs << " " << round;
            EXPECT_EQ(f.bandFraction, g.bandFraction) << fs << " " << round;
            EXPECT_EQ(f.score, g.score) << fs << " " << round;
            EXPECT_EQ(f.templateMatch, g.templateMatch) << fs << " " << round;
            EXPECT_EQ(f.harmonicEvidence, g.harmonicEvidence) << fs << " " << round;
            EXPECT_EQ(f.flatness, g.flatness) << fs << " " << round;
            EXPECT_EQ(f.bandShape, g.shape) << fs << " " << round;
        }
    }
}

// The estimator written out plainly: one std::complex transform per channel
// and the plain input analysis.
class LiteralSensitivity {
public:
    // The sizes are fixed, not derived from fs, so the comparison holds only at rates where the
    // estimator also uses 2048 and 512, as at kRate. Running state is not cleared, so this is
    // meant for a new object.
    void prepare(double fs) {
        n_ = 2048;
        hop_ = 512;
        d_ = hop_ / fs;
        l_.assign(n_, 0.0);
        r_.assign(n_, 0.0);
        win_.resize(n_);
        for (int i = 0; i < n_; ++i) {
            win_[i] = (4.0 / 3.0) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n_));
        }
        an_ = test::plain::InputAnalyzer(fs, n_);
    }
    double push(const float* frame, bool adaptive) {
        // Only the factor is reset by a switch. Levels, flux and timers go on, so adaptation can
        // resume without another second of waiting.
        if (adaptive != last_) {
            factor_ = 1.0;
            q_ = 200;
            last_ = adaptive;
        }
        // Runs before the new frame is stored: the window ends with the previous sample, and the
        // result already applies to the value returned for this one.
        if (count_ >= static_cast<std::uint64_t>(n_) && count_ % hop_ == 0) {
            update(adaptive);
        }
        const auto clean = [](float v) {
            return std::isfinite(v) ? std::clamp(static_cast<double>(v), -1e6, 1e6) : 0.0;
        };
        l_[pos_] = frame ? clean(frame[0]) : 0.0;
        r_[pos_] = frame ? clean(frame[1]) : 0.0;
        // After the step pos_ is both the next slot to write and the oldest sample, which update
        // uses as the start of the window.
        pos_ = (pos_ + 1) % n_;
        ++count_;
        return adaptive && q_ <= 199 ? std::min(q_ / 200.0, 1.0) : 1.0;
    }

    // One analysis now, wherever the ring stands; the quantized factor / 200.
    double analyse(bool adaptive) {
        // Counts as a full hop of time in the timers and smoothing, although no samples were
        // added.
        update(adaptive);
        return q_ / 200.0;
    }

private:
    // A smooth step from 0 at a to 1 at b with level ends: S(0.635, 0.55, 0.72) is 0.5, since
    // 0.635 is halfway.
    static double S(double x, double a, double b) {
        const double u = std::clamp((x - a) / (b - a), 0.0, 1.0);
        return u * u * (3.0 - 2.0 * u);
    }
    void update(bool adaptive) {
        std::vector<double> power(n_ / 2 + 1, 0.0);
        for (const auto* ring : {&l_, &r_}) {
            std::vector<std::complex<double>> x(n_);
            for (int i = 0; i < n_; ++i) {
                x[i] = {(*ring)[(pos_ + i) % n_] * win_[i], 0.0};
            }
            test::plain::fft(x, false);
            for (int k = 0; k <= n_ / 2; ++k) {
                // Taking the larger channel per bin lets a sound in one channel count in full, and
                // opposite phases cannot cancel as they would in a sum.
                power[k] =
                    std::max(power[k], x[k].real() * x[k].real() + x[k].imag() * x[k].imag());
            }
        }
        const auto f = an_.analyze(power);
        const double g = f.bandPower;
        double target = 1.0;
        // The negated form makes a NaN power count as silence. Once silence passes 0.5 s, at the
        // 47th analysis in a row, the state is cleared, and a new second of signal is needed
        // before the target can leave 1.
        if (!(g > 1e-20 && f.bandFraction > 1e-6)) {
            silence_ += d_;
            if (silence_ > 0.5) {
                started_ = havePrev_ = false;
                noise_ = ref_ = peak_ = flux_ = active_ = 0.0;
            }
        } else {
            silence_ = 0.0;
            if (started_) {
                // The peak drops slowly, over 1.5 s, while the reference follows falls within 0.1
                // s and climbs only by a factor e in 6 s. The reference thus stays near the quiet
                // level between louder sounds.
                peak_ = std::max(peak_ * std::exp(-d_ / 1.5), g);
                ref_ = ref_ > g ? g + (ref_ - g) * std::exp(-d_ / 0.1)
                                : std::min(ref_ * std::exp(d_ / 6.0), g);
            } else {
                peak_ = ref_ = g;
                started_ = true;
            }
            double flux = 0.0;
            if (havePrev_) {
                for (int j = 0; j < 17; ++j) {
                    flux += std::fabs(f.shape[j] - prev_[j]);
                }
                flux = flux / 17;
            }
            prev_ = f.shape;
            havePrev_ = true;
            flux_ = flux + (flux_ - flux) * std::exp(-d_ / 0.2);
            const double steady = 1.0 - S(flux_, 0.35, 1.1);
            const bool noisy =
                steady > 0.8 &&
                S(f.flatness, 0.025, 0.14) * (1.0 - S(f.harmonicEvidence, 0.25, 0.65)) > 0.5;
            // Noisy time is lost twice as fast as it is gained, so brief noisy stretches in speech
            // do not add up. Beyond 0.6 s the reference is drawn up to the present level, which
            // brings the peak ratio down for lasting noise.
            noise_ = noisy ? noise_ + d_ : std::max(0.0, noise_ - 2 * d_);
            if (noise_ > 0.6 && g > ref_) {
                ref_ = g + (ref_ - g) * std::exp(-d_);
            }
            const double ratio = 10.0 * std::log10(std::max(peak_, 1e-40) / std::max(ref_, 1e-40));
            active_ += d_;
            if (active_ >= 1.0) {
                const double s = f.score;
                // The factors multiply, so one that is zero keeps the target at 1: a score outside
                // 0.55 to 0.98, or a peak 16 dB or more over the reference. Unsteady sound only
                // weakens the result, to 0.35 at the least.
                const double noisiness = (0.65 * steady + 0.35) * S(s, 0.55, 0.72) *
                                         (1.0 - S(s, 0.88, 0.98)) * (1.0 - S(ratio, 6.0, 16.0));
                double b = 1.0;
                if (noisiness > 0.0) {
                    // For scores of 1.13 and up the difference is zero or negative; the 1e-12
                    // keeps the logarithm defined and the clamp then gives 1.
                    b = std::clamp(
                        0.5 - std::log10(std::max(1e-12, 1.13 / std::max(0.5, s) - 1) / 0.6), 0.2,
                        1.0);
                }
                // Noisiness blends between no change and b: with b = 0.6 and noisiness 0.5 the
                // target is 0.8.
                target = 1.0 - (1.0 - b) * noisiness;
            }
        }
        if (adaptive) {
            // Falls with a time constant of 0.18 s and rises with 0.25 s.
            factor_ = target + (factor_ - target) *
                                   (factor_ > target ? std::exp(-d_ / 0.18) : std::exp(-4 * d_));
        } else {
            factor_ = 1.0;
        }
        q_ = static_cast<int>(std::clamp(std::floor(factor_ * 200 + 0.5), 0.0, 200.0));
    }

    int n_ = 0, hop_ = 0, pos_ = 0, q_ = 200;
    double d_ = 0.0;
    std::uint64_t count_ = 0;
    std::vector<double> l_, r_, win_;
    test::plain::InputAnalyzer an_;
    std::array<double, 17> prev_{};
    // ref_ and peak_ are band powers, while active_, silence_ and noise_ are seconds, advanced by
    // d_ at each analysis.
    double ref_ = 0.0, peak_ = 0.0, flux_ = 0.0, active_ = 0.0, silence_ = 0.0, noise_ = 0.0;
    double factor_ = 1.0;
    bool started_ = false, havePrev_ = false, last_ = false;
};

// The estimator and its literal version, both prepared at kRate.
struct FastAndLiteral {
    FastAndLiteral() {
        fast.prepare(kRate);
        slow.prepare(kRate);
    }
    BreathSensitivity fast;
    LiteralSensitivity slow;
};

TEST(BreathSensitivity, MatchesTheLiteralAlgorithm) {
    // Noise that comes and goes, a voice, and a pause long enough to restart.
    std::vector<float> x(static_cast<std::size_t>(9 * kRate), 0.0f);
    std::vector<float> y(x.size(), 0.0f);
    const auto at = [](double t) { return static_cast<std::size_t>(t * kRate); };
    test::addBreathNoise(x, 0, at(3.0), 0.05, 1, -0.8);
    test::addBreathNoise(y, 0, at(3.0), 0.04, 2, -0.6);
    test::addVoice(x, at(3.0), at(4.0), 150.0, 0.1, kRate);
    // The gap from 4.0 to 4.8 s is exact silence and longer than 0.5 s, so both versions clear
    // their state and start anew here.
    test::addBreathNoise(x, at(4.8), at(9.0), 0.02, 3, 0.0);
    test::addBreathNoise(y, at(4.8), at(9.0), 0.02, 4, -0.3);
    FastAndLiteral pair;
    auto& [fast, slow] = pair;
    double lowest = 1.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float frame[2] = {x[i], y[i]};
        // Adaptation is off for 0.2 s in the middle of noise, which covers the factor reset in
        // both directions.
        const bool adaptive = i < at(8.0) || i > at(8.2);
        const double a = fast.push(frame, 1.0, 0.0, adaptive);
        const double b = slow.push(frame, adaptive);
        ASSERT_EQ(a, b) << i;
        lowest = std::min(lowest, a);
    }
    // Two estimators stuck at 1 would also agree, so the signal must have lowered the value at
    // some point.
    EXPECT_LT(lowest, 0.95);
}

TEST(BreathSensitivity, MatchesTheLiteralAlgorithmOnWildSamples) {
    // Silence with samples that are not finite, which must count as 0, then
    // steady noise with those and huge samples, which the clamp must hold.
    const float inf = std::numeric_limits<float>::infinity();
    const float wild[] = {
        std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -3e38f, 1.5e6f, -1.5e6f, -0.0f};
    const std::size_t silence = static_cast<std::size_t>(3 * kRate);
    std::vector<float> x(silence + static_cast<std::size_t>(4 * kRate), 0.0f);
    test::addBreathNoise(x, silence, x.size(), 0.05, 5, -0.7);
    FastAndLiteral pair;
    auto& [fast, slow] = pair;
    test::Noise pick(6);
    for (std::size_t i = 0; i < x.size(); ++i) {
        float frame[2] = {x[i], 0.5f * x[i]};
        if (pick.uniform() > 0.996) {
            // During the silent part only the first three entries are used, the ones that are not
            // finite; a huge finite sample would be real signal there. One channel is hit at a
            // time.
            frame[i % 2] = wild[i < silence ? i % 3 : i % std::size(wild)];
        }
        const double a = fast.push(frame, 1.0, 0.0, true);
        ASSERT_EQ(a, slow.push(frame, true)) << i;
        if (i < silence) {
            ASSERT_EQ(a, 1.0) << i;
        }
    }
}

TEST(BreathSensitivity, UpdateBetweenHopsMatchesTheLiteralAlgorithm) {
    // Analyses asked for directly, with the ring at positions that are not
    // multiples of the hop, besides the ones push makes.
    std::vector<float> x(static_cast<std::size_t>(4 * kRate), 0.0f);
    std::vector<float> y(x.size(), 0.0f);
    test::addBreathNoise(x, 0, x.size(), 0.05, 10, -0.8);
    test::addBreathNoise(y, 0, x.size(), 0.04, 11, -0.5);
    FastAndLiteral pair;
    auto& [fast, slow] = pair;
    double lowest = 1.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float frame[2] = {x[i], y[i]};
        ASSERT_EQ(fast.push(frame, 1.0, 0.0, true), slow.push(frame, true)) << i;
        // Waits until the ring is full. Since 311 is odd, its multiples drift across the positions
        // within a hop.
        if (i > 2048 && i % 311 == 0) {
            const double a = fast.update(true);
            ASSERT_EQ(a, slow.analyse(true)) << i;
            lowest = std::min(lowest, a);
        }
    }
    EXPECT_LT(lowest, 0.95);
}

TEST(BreathSensitivity, PushRunMatchesPushOneByOne) {
    // Runs of every length across the analyses, with samples that are not finite, changing
    // arguments and the adaptive flag switched now and then.
    std::vector<float> x(static_cast<std::size_t>(5 * kRate), 0.0f);
    std::vector<float> y(x.size(), 0.0f);
    test::addBreathNoise(x, 0, x.size(), 0.05, 7, -0.7);
    test::addBreathNoise(y, 0, x.size(), 0.03, 8, -0.2);
    test::Noise pick(9);
    for (std::size_t i = 0; i < x.size(); i += 997) {
        x[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                          : std::numeric_limits<float>::infinity();
    }
    for (const bool prepared : {true, false}) {
        BreathSensitivity one;
        BreathSensitivity run;
        if (prepared) {
            one.prepare(kRate);
            run.prepare(kRate);
        }
        std::vector<double> out(x.size());
        std::size_t at = 0;
        int runs = 0;
        int lowest = 200;
        while (at < x.size()) {
            const std::size_t count =
                std::min(x.size() - at, static_cast<std::size_t>(1 + 750 * (pick.uniform() + 1.0)));
            // The periods 7, 11 and 13 share no factor, so changes of ceiling, offset and flag
            // fall together in varying combinations.
            const double ceiling = runs % 7 == 3 ? 0.7 : 1.0;
            const double offset = runs % 11 == 5 ? -5.0 : 0.0;
            const bool adaptive = runs % 13 != 6;
            run.pushRun(x.data() + at, y.data() + at, static_cast<int>(count), ceiling, offset,
                        adaptive, out.data() + at);
            for (std::size_t k = at; k < at + count; ++k) {
                const float frame[2] = {x[k], y[k]};
                ASSERT_EQ(out[k], one.push(frame, ceiling, offset, adaptive)) << k;
            }
            at += count;
            ++runs;
            lowest = std::min(lowest, one.quantizedFactor());
        }
        EXPECT_EQ(run.factor(), one.factor());
        EXPECT_EQ(run.quantizedFactor(), one.quantizedFactor());
        // The prepared pair must have dropped below 190 / 200 = 0.95, while the unprepared pair
        // must still be at 200.
        EXPECT_EQ(lowest < 190, prepared) << lowest;
    }
}

TEST(BreathSensitivity, PushIsRealtimeSafe) {
    BreathSensitivity s;
    s.prepare(kRate);
    const auto x = noise(1.5, -0.5);
    double last = 0.0;
    // The input and output buffers are created before the probe, so only the estimator's own
    // allocations are counted.
    std::vector<double> out(x.size());
    const auto report = test::probeRealtime([&] {
        // 1.5 s takes in 137 analyses, more than the 94 needed before the target is computed, so
        // that path is probed as well.
        for (float v : x) {
            const float frame[2] = {v, v};
            last = s.push(frame, 1.0, 0.0, true);
        }
        s.pushRun(x.data(), x.data(), static_cast<int>(x.size()), 1.0, 0.0, true, out.data());
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_TRUE(report.noSystemCalls);
    EXPECT_LE(last, 1.0);
    EXPECT_LE(out.back(), 1.0);
}

} // namespace
} // namespace zel::vocalbox
