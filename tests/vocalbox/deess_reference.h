// A plain, unoptimised de-esser kept next to the tests: the algorithm written
// out sample by sample, to check the shipped stage's numbers bit for bit.
#pragma once

#include <algorithm>
#include <numbers>

#include <array>
#include <cmath>

namespace zel::test {

// Lowers harsh high-frequency energy in a stereo signal with two cutting bands whose depth follows
// a detector, one sample at a time. prepare turns the sample rate into coefficients, smoothing
// factors and counts, then calls reset; until it has run, process only copies input to output. For
// each sample process filters both channels, updates shared level measures, derives one gain and
// applies it to both. updatePeriodicity reads the rings that process fills at a reduced rate, and
// its result holds until the next update. State carries over between calls, so block boundaries do
// not affect the result.
class DeessReference {
public:
    // The furthest look-back is a window of 120 entries at a lag of 112, which is 232, so 256
    // covers it.
    static constexpr int kRingLength = 256;

    // One second-order section, transposed direct form II.
    struct Biquad {
        double b0 = 0.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double z1 = 0.0;
        double z2 = 0.0;

        // The output uses the old z1, and the new z1 uses the old z2, so these updates must stay
        // in this order.
        double tick(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            // Stops a filter fed with silence from decaying on into subnormal numbers. The flush
            // alters bits, so the threshold is part of the result.
            if (std::abs(z1) < 1e-30) {
                z1 = 0.0;
            }
            if (std::abs(z2) < 1e-30) {
                z2 = 0.0;
            }
            return y;
        }
        void reset() {
            z1 = 0.0;
            z2 = 0.0;
        }
    };

    void prepare(double sampleRate, int maxBlock);
    void reset();

    // Two channels of `count` samples; in place allowed; null pointers read as
    // silence and null outputs are not written.
    void process(const float* const* in, float* const* out, int count, double strength);

    // Recomputes the periodicity from the rings.
    void updatePeriodicity();

    static void butter(Biquad& q, double frequency, double sampleRate, double damping,
                       bool highPass);
    static void bandpass(Biquad& section, double frequency, double sampleRate, double q);

    int latency() const { return 0; }
    int tail() const { return 0; }

    // Observers.
    bool prepared() const { return prepared_; }
    double sampleRate() const { return sampleRate_; }
    double gain() const { return gain_; }
    double periodicity() const { return periodicity_; }
    int holdCounter() const { return holdCounter_; }
    int holdLength() const { return holdLength_; }
    int decimation() const { return decimation_; }

private:
    struct Channel {
        std::array<Biquad, 2> low{};
        std::array<Biquad, 2> sibHigh{};
        std::array<Biquad, 2> sibLow{};
        std::array<Biquad, 2> air{};
        Biquad voice{};
        Biquad cut1{};
        Biquad cut2{};
        std::array<double, kRingLength> ring{};
    };

    // Filters and rings are kept per channel; the measures below are shared, so both channels get
    // the same gain.
    std::array<Channel, 2> ch_{};
    double sampleRate_ = 48000.0;
    double envFast_ = 0.0;
    double envSlow_ = 0.0;
    double peakDecay_ = 0.0;
    double attack_ = 0.0;
    double release_ = 0.0;
    double lowEnv_ = 0.0;
    double voiceEnv_ = 0.0;
    double sibEnv_ = 0.0;
    double airEnv_ = 0.0;
    double inFast_ = 0.0;
    double inSlow_ = 0.0;
    double lowPeak_ = 0.0;
    double sibPeak_ = 0.0;
    double periodicity_ = 0.0;
    double gain_ = 1.0;
    int decimation_ = 1;
    int decimationCounter_ = 0;
    // Slot for the next ring entry; once process has advanced it, the newest entry lies one step
    // behind.
    int ringPos_ = 0;
    int ringFill_ = 0;
    int periodicityCounter_ = 0;
    int holdCounter_ = 0;
    int holdLength_ = 1;
    bool sibilantDominant_ = false;
    bool transient_ = false;
    bool prepared_ = false;
};

namespace deess_reference_detail {

constexpr double kPi = std::numbers::pi;
// Butterworth 4th order: the lighter-damped section runs first.
constexpr double kDampFirst = 0.7653668647301796;
// The pair equals 2 sin(pi/8) and 2 cos(pi/8). Only both sections together give the fourth-order
// response, 3 dB down at the corner.
constexpr double kDampSecond = 1.8477590650225735;

inline double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
// Cubic ease with zero slope at both ends, for inputs already in 0..1: 0.25 gives 0.0625 * 2.5 =
// 0.15625.
inline double smooth(double u) {
    return u * u * (3.0 - 2.0 * u);
}

} // namespace deess_reference_detail

inline void DeessReference::butter(Biquad& q, double frequency, double sampleRate, double damping,
                                   bool highPass) {
    // Bilinear transform with the corner prewarped, so it lands on the requested frequency. The
    // corner must stay below half the sample rate, because the tangent turns negative beyond it.
    const double t = std::tan(deess_reference_detail::kPi * frequency / sampleRate);
    const double n = 1.0 / (1.0 + damping * t + t * t);
    if (highPass) {
        q.b0 = n;
        q.b1 = -2.0 * n;
        q.b2 = n;
    } else {
        q.b0 = t * t * n;
        q.b1 = 2.0 * (t * t) * n;
        q.b2 = t * t * n;
    }
    q.a1 = 2.0 * (t * t - 1.0) * n;
    q.a2 = (1.0 - damping * t + t * t) * n;
}

inline void DeessReference::bandpass(Biquad& section, double frequency, double sampleRate,
                                     double q) {
    const double w = 2.0 * deess_reference_detail::kPi * frequency / sampleRate;
    // Scaling b0 and b2 by alpha gives unit gain and no phase shift at the centre, which process
    // relies on when it adds a scaled copy of the band to the signal.
    const double alpha = std::sin(w) / (2.0 * q);
    const double n = 1.0 / (1.0 + alpha);
    section.b0 = alpha * n;
    section.b1 = 0.0;
    section.b2 = -alpha * n;
    section.a1 = -2.0 * std::cos(w) * n;
    section.a2 = (1.0 - alpha) * n;
}

inline void DeessReference::prepare(double sampleRate, int /*maxBlock*/) {
    const double fs = (std::isfinite(sampleRate) && sampleRate >= 22050.0 && sampleRate <= 192000.0)
                          ? sampleRate
                          : 48000.0;
    sampleRate_ = fs;
    // Below 26 kHz the corner scales with the rate to stay under half of it: at 22050 Hz it is
    // about 9329 Hz, against a limit of 11025.
    const double airHz = 11000.0 * std::min(fs / 26000.0, 1.0);
    for (Channel& c : ch_) {
        butter(c.low[0], 1200.0, fs, deess_reference_detail::kDampFirst, false);
        butter(c.low[1], 1200.0, fs, deess_reference_detail::kDampSecond, false);
        butter(c.sibHigh[0], 3500.0, fs, deess_reference_detail::kDampFirst, true);
        butter(c.sibHigh[1], 3500.0, fs, deess_reference_detail::kDampSecond, true);
        butter(c.sibLow[0], 9500.0, fs, deess_reference_detail::kDampFirst, false);
        butter(c.sibLow[1], 9500.0, fs, deess_reference_detail::kDampSecond, false);
        butter(c.air[0], airHz, fs, deess_reference_detail::kDampFirst, true);
        butter(c.air[1], airHz, fs, deess_reference_detail::kDampSecond, true);
        bandpass(c.voice, 2200.0, fs, 0.8);
        bandpass(c.cut1, 5000.0, fs, 1.7);
        bandpass(c.cut2, 7500.0, fs, 1.7);
    }
    // One-pole factors from time constants: 4 ms at 48 kHz is 192 samples, so each step closes
    // about 0.52 % of the distance. peakDecay_ is the multiplier itself, not one minus it.
    envFast_ = 1.0 - std::exp(-1.0 / (0.004 * fs));
    envSlow_ = 1.0 - std::exp(-1.0 / (0.03 * fs));
    peakDecay_ = std::exp(-1.0 / (0.002 * fs));
    attack_ = 1.0 - std::exp(-1.0 / (0.001 * fs));
    release_ = 1.0 - std::exp(-1.0 / (0.045 * fs));
    // Brings the ring rate near 8 kHz: 48000 gives 6 and exactly 8000 Hz, while 44100 gives 5.51,
    // rounded to 6, and 7350 Hz.
    decimation_ = static_cast<int>(std::max(1L, std::lround(fs / 8000.0)));
    holdLength_ = static_cast<int>(std::max(1L, std::lround(0.003 * fs)));
    prepared_ = true;
    reset();
}

// Clears history but keeps coefficients, counts derived from the rate and the prepared flag. The
// sections are listed by hand, so one added to Channel must be added here too.
inline void DeessReference::reset() {
    for (Channel& c : ch_) {
        for (Biquad* q : {&c.low[0], &c.low[1], &c.sibHigh[0], &c.sibHigh[1], &c.sibLow[0],
                          &c.sibLow[1], &c.air[0], &c.air[1], &c.voice, &c.cut1, &c.cut2}) {
            q->reset();
        }
        c.ring.fill(0.0);
    }
    lowEnv_ = 0.0;
    voiceEnv_ = 0.0;
    sibEnv_ = 0.0;
    airEnv_ = 0.0;
    inFast_ = 0.0;
    inSlow_ = 0.0;
    lowPeak_ = 0.0;
    sibPeak_ = 0.0;
    periodicity_ = 0.0;
    gain_ = 1.0;
    decimationCounter_ = 0;
    ringPos_ = 0;
    ringFill_ = 0;
    periodicityCounter_ = 0;
    holdCounter_ = 0;
    sibilantDominant_ = false;
    transient_ = false;
}

inline void DeessReference::updatePeriodicity() {
    // The longest lag reads back 232 entries; with fewer, the correlation would include the zeros
    // left by reset.
    if (ringFill_ < 232) {
        periodicity_ = 0.0;
        return;
    }
    const double rate = sampleRate_ / decimation_;
    const int lagMin = std::max(1, static_cast<int>(rate / 420.0));
    // Lags cover pitches from 75 to 420 Hz: 19 to 106 at a ring rate of 8000 Hz. At 27000 Hz the
    // ring rate is 9000, and the cap cuts 120 to 112 to keep within the 232 entries.
    const int lagMax = std::min(112, static_cast<int>(rate / 75.0));
    auto at = [this](const std::array<double, kRingLength>& ring, int offset) {
        int k = ringPos_ - offset;
        while (k < 0) {
            k += kRingLength;
        }
        return ring[k];
    };
    double best = 0.0;
    for (const Channel& c : ch_) {
        double e = 0.0;
        for (int j = 1; j <= 120; ++j) {
            const double w = at(c.ring, j);
            e += w * w;
        }
        double score = 0.0;
        // A window with practically no energy scores zero, as a correlation of near silence would
        // say nothing.
        if (!(e < 1e-24)) {
            bool tried = false;
            double rho = 0.0;
            for (int lag = lagMin; lag <= lagMax; lag += 2) {
                double el = 0.0;
                double x = 0.0;
                for (int j = 1; j <= 120; ++j) {
                    const double v = at(c.ring, j + lag);
                    el += v * v;
                    x += v * at(c.ring, j);
                }
                // Normalised correlation, so loudness cancels out. The tiny term keeps the root
                // above zero when the lagged window is silent, and r is then 0.
                const double r = x / std::sqrt(e * el + 1e-24 * 1e-24);
                if (!tried || r > rho) {
                    rho = r;
                }
                tried = true;
            }
            score = tried ? deess_reference_detail::clamp01(rho) : 0.0;
        }
        best = std::max(best, score);
    }
    periodicity_ = best;
}

inline void DeessReference::process(const float* const* in, float* const* out, int count,
                                    double strength) {
    // This must come before the clamp, which would let a NaN through and turn infinity into full
    // strength.
    if (!std::isfinite(strength)) {
        strength = 0.0;
    }
    strength = std::clamp(strength, 0.0, 1.0);
    if (count <= 0) {
        return;
    }
    const float* inCh[2] = {in ? in[0] : nullptr, in ? in[1] : nullptr};
    float* outCh[2] = {out ? out[0] : nullptr, out ? out[1] : nullptr};

    for (int i = 0; i < count; ++i) {
        float raw[2];
        double x[2];
        double lo[2];
        double sib[2];
        double air[2];
        double bp[2];
        for (int k = 0; k < 2; ++k) {
            // raw keeps the exact input for the bypass paths, while x replaces non-finite values
            // with 0 so they cannot lodge in the recursive filters. Both inputs are read before
            // either output is written, which allows in-place use.
            raw[k] = inCh[k] ? inCh[k][i] : 0.0f;
            x[k] = std::isfinite(raw[k]) ? static_cast<double>(raw[k]) : 0.0;
        }
        if (!prepared_) {
            for (int k = 0; k < 2; ++k) {
                if (outCh[k]) {
                    outCh[k][i] = raw[k];
                }
            }
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            Channel& c = ch_[k];
            lo[k] = c.low[1].tick(c.low[0].tick(x[k]));
            sib[k] = c.sibLow[1].tick(c.sibLow[0].tick(c.sibHigh[1].tick(c.sibHigh[0].tick(x[k]))));
            air[k] = c.air[1].tick(c.air[0].tick(x[k]));
            bp[k] = c.voice.tick(x[k]);
            if (decimationCounter_ == 0) {
                c.ring[ringPos_] = 0.5 * bp[k] + lo[k];
            }
        }
        // The louder channel counts for each band, so sibilance on one side alone is still
        // detected.
        const double in2 = std::max(x[0] * x[0], x[1] * x[1]);
        const double lo2 = std::max(lo[0] * lo[0], lo[1] * lo[1]);
        const double bp2 = std::max(bp[0] * bp[0], bp[1] * bp[1]);
        const double sib2 = std::max(sib[0] * sib[0], sib[1] * sib[1]);
        const double air2 = std::max(air[0] * air[0], air[1] * air[1]);
        const double loAbs = std::max(std::abs(lo[0]), std::abs(lo[1]));
        const double sibAbs = std::max(std::abs(sib[0]), std::abs(sib[1]));

        // The position advances only after both channels have written the same slot, keeping the
        // two rings aligned.
        if (decimationCounter_ == 0) {
            ringPos_ = (ringPos_ + 1) % kRingLength;
            ringFill_ = std::min(ringFill_ + 1, kRingLength);
            // Updates on every 32nd ring write. After a reset the 224th write still finds too few
            // entries, so the 256th gives the first real value, about 32 ms in at 48 kHz.
            if (periodicityCounter_ == 31) {
                periodicityCounter_ = 0;
                updatePeriodicity();
            } else {
                ++periodicityCounter_;
            }
        }
        decimationCounter_ = decimationCounter_ + 1;
        if (decimationCounter_ >= decimation_) {
            decimationCounter_ = 0;
        }

        lowPeak_ = std::max(peakDecay_ * lowPeak_, loAbs);
        sibPeak_ = std::max(peakDecay_ * sibPeak_, sibAbs);

        lowEnv_ = lowEnv_ + (lo2 - lowEnv_) * envFast_;
        voiceEnv_ = voiceEnv_ + (bp2 - voiceEnv_) * envFast_;
        sibEnv_ = sibEnv_ + (sib2 - sibEnv_) * envFast_;
        airEnv_ = airEnv_ + (air2 - airEnv_) * envFast_;
        inFast_ = inFast_ + (in2 - inFast_) * envFast_;
        inSlow_ = inSlow_ + (in2 - inSlow_) * envSlow_;

        // Hysteresis: with a low peak of 1.0, a sibilant peak of 0.8 keeps the previous decision,
        // which prevents flicker near equality.
        if (sibPeak_ > lowPeak_) {
            sibilantDominant_ = true;
        } else if (sibPeak_ < 0.707 * lowPeak_) {
            sibilantDominant_ = false;
        }

        const double h =
            deess_reference_detail::clamp01((sibEnv_ / (inFast_ + 1e-24) - 0.15) / 0.4);
        // Square root of a power ratio, hence an amplitude ratio. g opens between 0.75 and 2.0, l
        // between 1.5 and 4.0.
        const double r = std::sqrt(sibEnv_ / (lowEnv_ + 0.5 * voiceEnv_ + 1e-24));
        const double l = deess_reference_detail::clamp01((r - 1.5) / 2.5);
        const double g = deess_reference_detail::clamp01((r - 0.75) / 1.25);
        const double f =
            deess_reference_detail::clamp01((sibEnv_ / (sibEnv_ + airEnv_ + 1e-24) - 0.2) / 0.45);
        const double p = deess_reference_detail::clamp01((periodicity_ - 0.45) / 0.45);

        // 64 in power is 8 in amplitude. The slow envelope has barely moved at an onset, so sound
        // after silence also counts as a transient.
        const bool transient = in2 > 64.0 * (inSlow_ + 1e-24) || inFast_ > 4.0 * (inSlow_ + 1e-24);
        // Only the rising edge starts the hold; a transient state that lasts does not restart it.
        if (transient && !transient_) {
            holdCounter_ = holdLength_;
        }
        transient_ = transient;

        double e = 0.0;
        if (holdCounter_ > 0) {
            holdCounter_ -= 1;
        } else {
            // A product, so one closed factor stops the cut. Strong periodicity leaves 5 % of it,
            // unless l is fully open, which lifts that protection.
            e = deess_reference_detail::smooth(f) * deess_reference_detail::smooth(g) *
                deess_reference_detail::smooth(h) * (sibilantDominant_ ? 1.0 : 0.0) *
                (1.0 - 0.95 * deess_reference_detail::smooth(p) *
                           (1.0 - deess_reference_detail::smooth(l)));
        }

        // Full detection at strength 0.5 asks for -6 dB, a gain of about 0.501; no detection gives
        // exactly 1.
        const double target = strength == 0.0 ? 1.0 : std::pow(10.0, -12.0 * strength * e / 20.0);
        const double rate = gain_ > target ? attack_ : release_;
        gain_ = gain_ + (target - gain_) * rate;
        if (strength == 0.0) {
            gain_ = 1.0;
        }

        for (int k = 0; k < 2; ++k) {
            Channel& c = ch_[k];
            // At its centre the band passes unchanged, so the sum there is the signal times gain_.
            // Both filters run even at unity gain, to keep their states current for the next cut.
            const double u = x[k] + (gain_ - 1.0) * c.cut1.tick(x[k]);
            const double y = u + (gain_ - 1.0) * c.cut2.tick(u);
            if (outCh[k]) {
                outCh[k][i] = strength > 0.0 ? static_cast<float>(y) : raw[k];
            }
        }
    }
}

} // namespace zel::test
