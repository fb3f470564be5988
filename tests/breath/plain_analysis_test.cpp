// The library's transform, frame analysis and decision search against the
// plain versions, bit for bit, on varied frames and rates.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "breath/acoustic_analyzer.h"
#include "breath/decision_tracker.h"
#include "breath/fft.h"
#include "breath/power_peaks.h"
#include "tests/breath/breath_signals.h"
#include "tests/breath/plain_analysis.h"

#include "tests/common/bit_exact.h"

namespace zel::breath::detail {
namespace {

using Complex = std::complex<double>;
using Spectra = std::array<std::vector<Complex>, 2>;

// Smallest power of two, at least 8, that covers 35 ms: 1680 samples at 48000 Hz give 2048, and
// 280 samples at 8000 Hz give 512. The transform needs the power of two.
int frameLength(double fs) {
    int n = 8;
    while (n < 0.035 * fs) {
        n *= 2;
    }
    return n;
}

// Frame kinds: breath noise, voiced tone, tone plus noise, white noise,
// silence, a lone click.
std::vector<float> frameSignal(int kind, int n, double fs, std::uint64_t seed) {
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    // Kind 4 has no case of its own: it reaches the default and keeps the zeros set above. The
    // seed has an effect only for the kinds that contain noise.
    switch (kind) {
    case 0:
        test::addBreathNoise(x, 0, x.size(), 0.05, seed);
        break;
    case 1:
        test::addVoice(x, 0, x.size(), 160.0, 0.2, fs);
        break;
    case 2:
        test::addVoice(x, 0, x.size(), 220.0, 0.05, fs);
        test::addBreathNoise(x, 0, x.size(), 0.02, seed, 0.3);
        break;
    case 3:
        x = test::whiteNoise(1e-3, x.size(), seed);
        break;
    case 5:
        x[static_cast<std::size_t>(n / 3)] = 0.5f;
        break;
    default:
        break;
    }
    return x;
}

TEST(BreathPlain, TransformMatchesBitForBit) {
    // Length 2 is a single butterfly, while the longer sizes let rounding build up in the running
    // twiddle, where a different order of operations would show.
    for (int n : {2, 4, 8, 64, 2048, 4096}) {
        test::Noise noise(static_cast<std::uint64_t>(n));
        std::vector<Complex> x(static_cast<std::size_t>(n));
        for (auto& v : x) {
            // A negative second draw stores -0.0 as the imaginary part. It equals 0.0 under ==, so
            // only a comparison of bits can notice a lost sign.
            v = {noise.uniform() * 1e3, noise.uniform() < 0.0 ? -0.0 : noise.uniform()};
        }
        for (bool inverse : {false, true}) {
            // Both transforms work in place, so each gets its own copy of the same input.
            auto a = x;
            auto b = x;
            fft(a, inverse);
            test::plain::fft(b, inverse);
            for (std::size_t i = 0; i < x.size(); ++i) {
                ASSERT_TRUE(test::sameBits(a[i].real(), b[i].real())) << n << " " << i;
                ASSERT_TRUE(test::sameBits(a[i].imag(), b[i].imag())) << n << " " << i;
            }
        }
    }
}

TEST(BreathPlain, AnalyzerMatchesOverFramesAndRates) {
    for (double fs : {8000.0, 44100.0, 48000.0, 96000.0}) {
        const int n = frameLength(fs);
        // Both analyzers live through all rounds of one rate, so their power averages build up
        // over the same 36 frames. A difference in the average would carry into later rounds.
        AcousticAnalyzer a;
        a.prepare(fs, n, n / 4);
        test::plain::Analyzer p(fs, n, n / 4);
        for (int round = 0; round < 36; ++round) {
            Spectra s;
            for (int c = 0; c < 2; ++c) {
                // The second channel is two kinds ahead of the first, so the louder channel can
                // change from bin to bin. Each round and channel has its own seed.
                const auto x = frameSignal((round + 2 * c) % 6, n, fs,
                                           static_cast<std::uint64_t>(round * 2 + c + 1));
                s[c].resize(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) {
                    // Hann window sampled at half steps, which makes it symmetric and keeps its
                    // end values above zero.
                    const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
                    s[c][static_cast<std::size_t>(i)] = {
                        x[static_cast<std::size_t>(i)] * ((4.0 / 3.0) * h), 0.0};
                }
                // Both analyzers are fed from the plain transform, so a mismatch below points to
                // the analysis and not to the library's fft.
                test::plain::fft(s[c], false);
            }
            // Every third round is analysed as mono although the second spectrum is filled. An
            // analyzer that read it anyway would give different numbers from the plain one.
            const int channels = round % 3 == 0 ? 1 : 2;
            const auto f = a.analyze(s, channels);
            const auto g = p.analyze(s, channels);
            EXPECT_TRUE(test::sameBits(f.shape[0], g.c1)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.shape[1], g.c2)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.harmonicRatio, g.harmonicRatio)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.sharpness, g.sharpness)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.floorSum, g.floorSum)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.powerSum, g.powerSum)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.switchWeight, g.switchWeight)) << fs << " " << round;
            EXPECT_TRUE(test::sameBits(f.score, g.score)) << fs << " " << round;
            // The average is state and not part of the frame result, so it is compared separately;
            // the capped switching weight alone could hide a difference in it.
            EXPECT_TRUE(test::sameBits(a.powerAverage(), p.average)) << fs << " " << round;
        }
    }
}

// Spectra for the peak search: noisy ones take the turning-point pass, ties
// and plateaus the general search; both must give the plain results.
std::vector<double> peakSpectrum(const std::string& kind, int bins, std::uint64_t seed) {
    test::Noise noise(seed);
    std::vector<double> p(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        const double u = 0.5 * (noise.uniform() + 1.0);
        // Every 23rd bin, starting at 7, is raised 400 times, so prominent peaks stand among many
        // small ones.
        const double tone = k % 23 == 7 ? 400.0 : 1.0;
        p[static_cast<std::size_t>(k)] = tone * u * u;
    }
    if (kind == "plateaus") {
        // Makes bins k + 1 and k + 2 equal in every group of nine. Neither of two equal neighbours
        // can pass a strict peak test.
        for (int k = 0; k + 2 < bins; k += 9) {
            p[static_cast<std::size_t>(k + 1)] = p[static_cast<std::size_t>(k + 2)];
        }
    } else if (kind == "coarse") {
        for (double& v : p) {
            // Rounding to quarters yields many equal neighbours and also exact zeros, so tied
            // valleys and zero valley sums can occur.
            v = std::round(4.0 * v) / 4.0;
        }
    } else if (kind == "silence") {
        std::fill(p.begin(), p.end(), 0.0);
    } else if (kind == "rising") {
        // A strictly rising spectrum has no inner peak, so the search must fall back to the middle
        // bin.
        for (int k = 0; k < bins; ++k) {
            p[static_cast<std::size_t>(k)] = k;
        }
    } else if (kind == "valleyAtEnds") {
        // Zeros in the first and last bin put the outermost valleys on the edges of the array.
        p.front() = 0.0;
        p.back() = 0.0;
    } else if (kind == "peakAtEnds") {
        // The end bins are the highest values but cannot be peaks themselves. They can still set
        // the height of a stretch whose valley lies on the edge.
        p.front() = 1e6;
        p.back() = 1e6;
    } else if (kind == "nearSixteen") {
        // Peaks between valleys of 1 whose prominence sits at the
        // threshold and around the bound that skips the division.
        const double ratios[] = {15.98, 15.99, 15.995, 16.0 - 1e-15, 16.0, 16.0 + 1e-15};
        // Each group of four reads 1, 1.75, 2r, 1.25, and the next group starts at 1 again. The
        // peak 2r over the valley sum 1 + 1 gives a prominence of r: for r = 15.98 that is 31.96 /
        // 2, just short of 16.
        for (int k = 0; k < bins; ++k) {
            const int phase = k % 4;
            const double r = ratios[static_cast<std::size_t>((k / 4) % 6)];
            p[static_cast<std::size_t>(k)] = phase == 0   ? 1.0
                                             : phase == 2 ? 2.0 * r
                                                          : 2.0 - 0.25 * phase;
        }
    } else if (kind == "nan") {
        // Every ordering comparison with NaN is false, so neither this bin nor its neighbours
        // count as peaks. Both searches must treat that the same way.
        p[static_cast<std::size_t>(bins / 3)] = std::nan("");
    }
    return p;
}

TEST(BreathPlain, PeakSearchMatchesOnEveryShape) {
    const std::vector<std::string> kinds = {"noise",      "plateaus",    "coarse",
                                            "silence",    "rising",      "valleyAtEnds",
                                            "peakAtEnds", "nearSixteen", "nan"};
    for (const std::string& kind : kinds) {
        // Three bins leave a single inner bin, the least that can hold a peak. 64, 65 and 66 step
        // across a power of two, where a search working in groups of bins would change its
        // handling of the rest.
        for (int bins : {3, 4, 64, 65, 66, 129, 513, 1025}) {
            const std::vector<double> p =
                peakSpectrum(kind, bins, static_cast<std::uint64_t>(bins));
            // The limits scale with the size so that both ranges fit every spectrum: 1025 bins
            // give 25, 512, 102 and 683, while 3 bins give 0, 1, 0 and 2.
            const PeakBins range{bins / 40, bins / 2, bins / 10, (2 * bins) / 3};
            // The floor begins as a copy of the spectrum on both sides, because only the stretches
            // under prominent peaks are rewritten.
            std::vector<double> floor = p;
            std::vector<int> peaks(static_cast<std::size_t>(bins));
            const PeakSums sums = flattenPeaks(p.data(), floor.data(), peaks.data(), bins, range);
            std::vector<double> want = p;
            double harmonic = 0.0;
            double sharpness = 0.0;
            test::plain::peaks(p, want, range.lowSharp, range.highSharp, range.lowHarm,
                               range.highHarm, harmonic, sharpness);
            EXPECT_TRUE(test::sameBits(sums.harmonicEnergy, harmonic)) << kind << " " << bins;
            EXPECT_TRUE(test::sameBits(sums.sharpness, sharpness)) << kind << " " << bins;
            EXPECT_TRUE(test::sameSamples(floor, want)) << kind << " " << bins;
        }
    }
}

TEST(BreathPlain, TrackerMatchesIncludingTies) {
    for (int run = 0; run < 4; ++run) {
        test::Noise noise(static_cast<std::uint64_t>(40 + run));
        DecisionTracker t;
        test::plain::Tracker p;
        // 300 pushes go far beyond the 48-frame window, so the last 252 drop a frame and start
        // from the carried decision.
        for (int i = 0; i < 300; ++i) {
            const double u = 0.5 * (noise.uniform() + 1.0);
            double score = 1.5 * u;
            double weight = 0.5 + (noise.uniform() + 1.0);
            double sensitivity = 0.5 * (noise.uniform() + 1.0);
            // Run 0 keeps the continuous random values, where ties are unlikely. Run 1 replaces
            // the score with runs of 11 frames, short enough for several switches to fall inside
            // one window.
            if (run == 1) {
                // Runs of breath-like and voiced frames.
                score = (i / 11) % 2 == 0 ? 0.2 : 1.2;
            } else if (run >= 2) {
                // Coarse values, so equal costs occur.
                score = std::round(4.0 * u) / 4.0;
                // The weight becomes a multiple of 0.5 and can be 0, which makes a switch free.
                // Whether a tie then stays or switches depends on the strict comparisons.
                weight = 0.5 * std::round(2.0 * (noise.uniform() + 1.0));
                // Run 2 holds the cost factor at 0.6; run 3 moves between sensitivities 0, 0.5 and
                // 1, so frames with different costs share a window.
                sensitivity = run == 2 ? 0.5 : std::round(noise.uniform() + 1.0) / 2.0;
            }
            ASSERT_EQ(t.push(score, weight, sensitivity), p.push(score, weight, sensitivity))
                << run << " " << i;
            // The whole window is compared after every push, since a new frame may rewrite earlier
            // decisions without changing the returned one. Entries past count() are not in use
            // yet.
            for (int k = 0; k < t.count(); ++k) {
                ASSERT_EQ(t.decisions()[static_cast<std::size_t>(k)],
                          p.decision[static_cast<std::size_t>(k)])
                    << run << " " << i << " " << k;
            }
            ASSERT_EQ(t.carried(), p.carried);
            ASSERT_EQ(t.full(), p.full);
        }
    }
}

} // namespace
} // namespace zel::breath::detail
