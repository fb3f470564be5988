// Plain, unoptimised restatements of the gap expander and the extra breath
// gain, step by step, for holding the real classes to the same numbers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/common/signals.h"

namespace zel::test::literal {

// Maps 0..1 onto 0..1 with zero slope at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5. Callers
// clamp first, because the cubic leaves the range outside it; 2 would give -4.
inline double smooth(double u) {
    return u * u * (3.0 - 2.0 * u);
}

// Recursive state for one stereo stream. prepare() must come before push(), since the default
// rates of zero freeze the followers. push() then runs once per frame and calls pitch() at each
// analysis interval.
struct Gap {
    // Decimated, low-passed history of each channel. position is the next slot to write, so once
    // fill reaches 320 it is also the oldest sample.
    double ring[2][320] = {};
    double energy[2] = {};
    double lowPass[2] = {};
    int position = 0;
    int fill = 0;
    int decimationCounter = 0;
    int decimationFactor = 1;
    int analysisCounter = 0;
    int analysisInterval = 1;
    int holdCounter = 0;
    int voiceHold = 1;
    int onsetHold = 1;
    int gapCounter = 0;
    double fs = 0.0;
    double ringRate = 0.0;
    double energyRate = 0.0;
    double lowPassRate = 0.0;
    double voiceFall = 0.0;
    double backgroundRise = 0.0;
    double backgroundFall = 0.0;
    // Voice and background are levels in dB. Their values count only once the matching flag below
    // is set, and the flags stay set until reset().
    double voice = -100.0;
    double background = -100.0;
    double periodicity = 0.0;
    double applied = 0.0;
    double average = 0.0;
    double averageRate = 0.0;
    double fast = 0.0;
    double slow = 0.0;
    bool voiceKnown = false;
    bool backgroundKnown = false;

    void prepare(double rate) {
        fs = rate;
        // Brings the ring rate near 8 kHz: 48000 gives factor 6 and 8000 Hz, while 44100 also
        // gives 6 and so 7350 Hz. The lower bound of 1 keeps the counter comparison in push()
        // reachable.
        decimationFactor = static_cast<int>(std::max(1L, std::lround(fs / 8000.0)));
        ringRate = fs / decimationFactor;
        analysisInterval = static_cast<int>(std::max(1L, std::lround(0.005 * fs)));
        voiceHold = static_cast<int>(std::max(1L, std::lround(0.035 * fs)));
        onsetHold = static_cast<int>(std::max(1L, std::lround(0.08 * fs)));
        // One-pole coefficient for a time constant of 3 ms; the other exponential rates follow the
        // same form.
        energyRate = 1.0 - std::exp(-1.0 / (0.003 * fs));
        lowPassRate = 1.0 - std::exp(-2.0 * std::numbers::pi * 3000.0 / fs);
        // A linear fall in dB, 3 dB per second, unlike the exponential followers around it.
        voiceFall = 3.0 / fs;
        backgroundRise = 1.0 / (0.45 * fs);
        backgroundFall = 1.0 / (0.08 * fs);
        averageRate = 1.0 - std::exp(-1.0 / (0.05 * fs));
        fast = 1.0 - std::exp(-1.0 / (0.0005 * fs));
        slow = 1.0 - std::exp(-1.0 / (0.045 * fs));
        reset();
    }

    // Clears the signal state but keeps the rates and intervals, so a new stream at the same rate
    // needs no second prepare().
    void reset() {
        for (auto& q : ring) {
            std::fill(std::begin(q), std::end(q), 0.0);
        }
        energy[0] = energy[1] = lowPass[0] = lowPass[1] = 0.0;
        position = fill = decimationCounter = analysisCounter = holdCounter = gapCounter = 0;
        periodicity = applied = average = 0.0;
        voice = background = -100.0;
        voiceKnown = backgroundKnown = false;
    }

    // Returns the attenuation in dB, from 0 to 36. The order matters: levels and ring are updated
    // before the pitch analysis, and voice and background before the threshold that depends on
    // them.
    double push(const std::array<float, 2>& frame) {
        double x[2];
        for (int c = 0; c < 2; ++c) {
            const double v = frame[c];
            // A non-finite value would stay in the recursive followers for good, so it counts as
            // silence. The clamp bounds the square at 1e24.
            x[c] = std::isfinite(v) ? std::clamp(v, -1e12, 1e12) : 0.0;
            energy[c] = energy[c] + (x[c] * x[c] - energy[c]) * energyRate;
            lowPass[c] = lowPass[c] + (x[c] - lowPass[c]) * lowPassRate;
        }
        // The louder channel sets one level for both, so the result is a single attenuation for
        // the frame.
        const double e = std::max(std::max(energy[0], 0.0), energy[1]);
        decimationCounter += 1;
        if (decimationCounter == decimationFactor) {
            decimationCounter = 0;
            ring[0][position] = lowPass[0];
            ring[1][position] = lowPass[1];
            position = (position + 1) % 320;
            fill = std::min(fill + 1, 320);
        }
        const double t = 10.0 * std::log10(std::max(e, 1e-30));
        average = average + (e - average) * averageRate;
        // Level of the 3 ms energy above its 50 ms average, in dB. It is near 0 for a steady
        // signal and jumps at an onset; the floors avoid a zero in the division and the logarithm.
        const double rise = 10.0 * std::log10(std::max(e, 1e-30) / std::max(average, 1e-30));
        analysisCounter += 1;
        // Between analyses periodicity keeps its last value, so the voicing decision moves in
        // steps of about 5 ms.
        if (analysisCounter == analysisInterval) {
            analysisCounter = 0;
            pitch();
        }
        // Voicing runs from 0 at a periodicity of 0.6 to 1 at 0.83. The test against 0.45 below is
        // therefore met from about 0.707.
        const double v = smooth(std::clamp((periodicity - 0.6) / (0.83 - 0.6), 0.0, 1.0));
        if (t > -105.0 && v > 0.45) {
            if (!voiceKnown) {
                voiceKnown = true;
                voice = t;
            } else {
                // Louder voiced frames lift the level at once; otherwise it sinks slowly, so short
                // pauses hardly move the reference.
                voice = std::max(voice - voiceFall, t);
            }
        } else {
            voice = std::max(voice - voiceFall, -105.0);
        }
        // Keeps the voice reference at least 18 dB above the background: voice -30 and background
        // -40 give -22.
        const double vr = backgroundKnown ? std::max(voice, background + 18.0) : voice;
        if (voiceKnown && t > -100.0 && t < vr - 9.0 && periodicity < 0.45) {
            gapCounter = std::min(gapCounter + 1, static_cast<int>(fs));
            // Background is learned only after more than 80 ms of unbroken gap, at 48000 Hz from
            // frame 3841 on. The cap at one second of frames keeps the counter from overflowing.
            if (gapCounter > static_cast<int>(0.08 * fs)) {
                if (!backgroundKnown) {
                    backgroundKnown = true;
                    background = t;
                } else {
                    // Follows a quieter gap faster (0.08 s) than a louder one (0.45 s).
                    background = background + (t - background) * (background > t ? backgroundFall
                                                                                 : backgroundRise);
                }
            }
        } else {
            gapCounter = 0;
        }
        double b = -100.0;
        if (voiceKnown) {
            // The threshold sits 9 dB above the background but stays between 12 and 9 dB below the
            // reference. With voice -30, background -60 gives -42 and background -50 gives -41.
            b = std::min(std::max(backgroundKnown ? background + 9.0 : -100.0, vr - 12.0),
                         vr - 9.0);
        }
        if (holdCounter > 0) {
            // Counting down before rearming lets a frame that triggers the hold start it at full
            // length.
            holdCounter -= 1;
        }
        if (v > 0.45 || t > b + 3.0) {
            // Taking the maximum means a short voice hold never cuts a longer onset hold short.
            holdCounter = std::max(holdCounter, voiceHold);
        } else if (rise > 4.0 && t > -100.0) {
            holdCounter = std::max(holdCounter, onsetHold);
        }
        const double delta = b - t;
        double d = 0.0;
        if (delta <= -3.0) {
            d = 0.0;
        } else if (delta >= 3.0) {
            d = delta;
        } else {
            // Quadratic knee joining both straight parts: 0 at delta -3, 0.75 at 0 and 3 at +3,
            // where it meets d = delta.
            d = (delta + 3.0) * (delta + 3.0) / 12.0;
        }
        if (holdCounter != 0 || !voiceKnown) {
            return 0.0;
        }
        // Each dB below the threshold costs 3 dB, up to 36: with v at 0, delta 4 gives 12 and
        // delta 12 reaches the cap. Rising voicing fades it out.
        return (1.0 - v) * std::min(3.0 * d, 36.0);
    }

    // Finds the strongest normalised autocorrelation peak in the pitch range. Until the ring is
    // full, 1920 frames at 48000 Hz, periodicity stays as it was.
    void pitch() {
        if (fill < 320) {
            return;
        }
        bool any = false;
        double best = 0.0;
        for (int c = 0; c < 2; ++c) {
            const double* q = ring[c];
            double sum = 0.0;
            for (int n = 0; n < 320; ++n) {
                sum += q[(position + n) % 320];
            }
            const double mean = sum / 320;
            double var = 0.0;
            for (int n = 0; n < 320; ++n) {
                const double a = q[(position + n) % 320] - mean;
                var += a * a;
            }
            // A nearly constant channel has no usable correlation and is left out; if both are,
            // periodicity becomes 0.
            if (var < 1e-18) {
                continue;
            }
            // Lags for 650 down to 65 Hz: a ring rate of 8000 gives 12 to 123.
            const int lagMin = std::max(2, static_cast<int>(ringRate / 650.0));
            const int lagMax = std::min(145, static_cast<int>(ringRate / 65.0));
            double r[320] = {};
            // One extra lag on either side, because the peak test below reads both neighbours.
            for (int lag = lagMin - 1; lag <= lagMax + 1 && lag <= 319; ++lag) {
                double ab = 0.0, aa = 0.0, bb = 0.0;
                for (int n = 0; n < 320 - lag; ++n) {
                    const double a = q[(position + n) % 320] - mean;
                    const double b = q[(position + n + lag) % 320] - mean;
                    ab += a * b;
                    aa += a * a;
                    bb += b * b;
                }
                // Dividing by the energy of both windows makes the score independent of loudness
                // and of the shrinking overlap.
                r[lag] = aa * bb > 1e-30 ? ab / std::sqrt(aa * bb) : 0.0;
            }
            double score = 0.0;
            for (int lag = lagMin; lag <= lagMax; ++lag) {
                // Only local peaks count, so the high correlation sloping down from lag zero does
                // not pass for pitch.
                if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) {
                    score = std::max(score, r[lag]);
                }
            }
            best = any ? std::max(best, score) : score;
            any = true;
        }
        periodicity = any ? best : 0.0;
    }
};

// Attenuates a frame by a smoothed amount in dB. rates() must run first, or all followers stay at
// zero.
struct ExtraGain {
    double lp1[2] = {}, lp2[2] = {}, low[2] = {}, full[2] = {}, fastE[2] = {}, slowE[2] = {};
    double lowPassRate = 0.0, energyRate = 0.0, fastRate = 0.0, slowRate = 0.0;
    double riseRate = 0.0, fallRate = 0.0;
    double w = 0.0;
    double a = 0.0;

    void rates(double rate) {
        const double xs[6] = {2.0 * std::numbers::pi * 350.0 / rate,
                              1.0 / (0.010 * rate),
                              1.0 / (0.002 * rate),
                              1.0 / (0.050 * rate),
                              1.0 / (0.004 * rate),
                              1.0 / (0.020 * rate)};
        double* dst[6] = {&lowPassRate, &energyRate, &fastRate, &slowRate, &riseRate, &fallRate};
        for (int i = 0; i < 6; ++i) {
            *dst[i] = 1.0 - std::exp(-xs[i]);
        }
    }

    // Returns the share of the extra attenuation allowed, 1 for all and 0 for none. It advances
    // the followers, so it must run exactly once per frame; process() already calls it.
    double protect(const std::array<float, 2>& frame) {
        double onset[2] = {0.0, 0.0};
        double share[2] = {0.0, 0.0};
        for (int c = 0; c < 2; ++c) {
            double x = frame[c];
            if (!std::isfinite(x)) {
                x = 0.0;
            }
            lp1[c] = lp1[c] + (x - lp1[c]) * lowPassRate;
            lp2[c] = lp2[c] + (lp1[c] - lp2[c]) * lowPassRate;
            low[c] = low[c] + (lp2[c] * lp2[c] - low[c]) * energyRate;
            full[c] = full[c] + (x * x - full[c]) * energyRate;
            fastE[c] = fastE[c] + (x * x - fastE[c]) * fastRate;
            slowE[c] = slowE[c] + (x * x - slowE[c]) * slowRate;
            if (full[c] > 1e-24) {
                share[c] = low[c] / full[c];
                // Ratio of the 2 ms to the 50 ms level in amplitude. An onset needs both a crest
                // above 1.8 and a low-band share above 0.03.
                const double crest = std::sqrt(fastE[c] / std::max(slowE[c], 1e-24));
                onset[c] = smooth(std::clamp((share[c] - 0.03) / 0.09, 0.0, 1.0)) *
                           smooth(std::clamp((crest - 1.8) / 1.2, 0.0, 1.0));
            }
        }
        const double o = std::max(onset[0], onset[1]);
        const double s = std::max(share[0], share[1]);
        // A share of 0.08 or less leaves full allowance, 0.165 half and 0.25 none, each reduced
        // further by an onset.
        return (1.0 - o) * (1.0 - smooth(std::clamp((s - 0.08) / (0.25 - 0.08), 0.0, 1.0)));
    }

    // frame only drives the detection; the gain is applied in place to l and r, which may come
    // from another moment of the signal.
    void process(const std::array<float, 2>& frame, double weight, double extraDb, float& l,
                 float& r) {
        const double allowance = protect(frame);
        if (!std::isfinite(weight)) {
            weight = 0.0;
        }
        const double s = smooth(std::clamp((weight - 0.05) / (0.85 - 0.05), 0.0, 1.0));
        // Approaches a higher target with a 4 ms time constant and a lower one with 20 ms.
        w = w + (s - w) * (s > w ? riseRate : fallRate);
        if (std::abs(w) < 1e-30) {
            w = 0.0;
        }
        if (!std::isfinite(extraDb)) {
            // Infinity becomes 0 here rather than reaching the clamp, which would turn it into 53.
            extraDb = 0.0;
        }
        const double target = allowance * std::clamp(extraDb, 0.0, 53.0) * w;
        a = a + (target - a) * (target > a ? riseRate : fallRate);
        if (a < 1e-8 && target == 0.0) {
            // Ends the decaying tail at exact zero, so that l and r then pass through untouched.
            a = 0.0;
        }
        if (a != 0.0) {
            const double g = std::pow(10.0, -a / 20.0);
            l = static_cast<float>(static_cast<double>(l) * g);
            r = static_cast<float>(static_cast<double>(r) * g);
        }
    }
};

using Frame = std::array<float, 2>;

// Phrases of a harmonic voice with gaps of quiet noise, breath-like bursts,
// sudden onsets, a stretch of silence and a few hostile samples.
inline std::vector<Frame> phrases(double rate, double seconds, std::uint64_t seed) {
    const auto count = static_cast<std::size_t>(rate * seconds);
    std::vector<Frame> out(count);
    zel::test::Noise noise(seed);
    double phase = 0.0;
    double breath = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Five segment kinds of 0.29 s repeat every 1.45 s, so three seconds cover each kind at
        // least twice.
        const int segment = static_cast<int>(t / 0.29);
        const double within = t - 0.29 * segment;
        double l = 0.0;
        double r = 0.0;
        switch (segment % 5) {
        case 0:
        case 2: { // voiced, fundamental and level change per phrase
            const double f0 = 110.0 + 37.0 * (segment % 4);
            // The phase accumulates across segments, so a change of fundamental does not reset it.
            phase += 2.0 * std::numbers::pi * f0 / rate;
            double v = 0.0;
            for (int h = 1; h <= 5; ++h) {
                v += std::sin(h * phase) / h;
            }
            const double level = segment % 3 == 0 ? 0.15 : 0.04;
            l = level * v + 1e-4 * noise.uniform();
            r = 0.9 * level * v + 1e-4 * noise.uniform();
            break;
        }
        case 1: // a quiet gap
            l = 1e-3 * noise.uniform();
            r = 1.2e-3 * noise.uniform();
            break;
        case 3: { // breath-like: filtered noise swelling and dying
            const double env = std::sin(std::numbers::pi * within / 0.29);
            breath = breath + (noise.uniform() - breath) * 0.3;
            l = 0.02 * env * breath;
            r = 0.018 * env * breath;
            break;
        }
        default: // silence, then a sudden loud onset
            if (within > 0.2) {
                l = 0.3 * noise.uniform();
                r = 0.3 * noise.uniform();
            }
            break;
        }
        out[i] = {static_cast<float>(l), static_cast<float>(r)};
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bound i + 1 < count leaves room for the pair. 1e30 is finite and so passes the
    // finiteness checks, testing large values as well.
    for (std::size_t i = 1000; i + 1 < count; i += 15013) {
        out[i] = {nan, inf};
        out[i + 1] = {-inf, 1e30f};
    }
    return out;
}

} // namespace zel::test::literal
