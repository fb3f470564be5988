// A plain, unoptimised rumble stage kept next to the tests: every sum and
// formula written out in the order of the algorithm, to check that the
// shipped stage gives the same numbers bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zel::test {

// process cleans each sample, lets inspect update filters, energies and rings, then reads
// detected_ and pitch_ back to steer the high-pass. Every 50 ring writes inspect calls analyse,
// which alone can turn detected_ on. Regrouping a sum or factoring a formula can change the last
// bit and break the comparison.
class RumbleReference {
public:
    static constexpr int kLen = 512;
    struct Section {
        double s1 = 0.0;
        double s2 = 0.0;
    };
    using Ring = double[2][kLen];

    void prepare(double rate) {
        // NaN and infinity fall back to 48 kHz; clamp alone would let NaN through.
        fs_ = std::isfinite(rate) ? std::clamp(rate, 8000.0, 192000.0) : 48000.0;
        // Input samples per ring write. Flooring keeps the ring rate ar_ between 1000 and 1125 Hz:
        // 44100 gives 44 and 1002.27 Hz, 48000 gives 48 and 1000 Hz.
        dec_ = std::max(1, static_cast<int>(std::floor(fs_ / 1000.0)));
        ar_ = fs_ / dec_;
        const double pi = std::numbers::pi;
        // The tangent compensates for frequency warping, so each corner lands exactly where stated
        // at any rate.
        g_[0] = std::tan(pi * 42.0 / fs_);
        g_[1] = std::tan(pi * 5.0 / fs_);
        g_[2] = std::tan(pi * 220.0 / fs_);
        g_[3] = std::tan(pi * 45.0 / fs_);
        // One-pole coefficients for time constants of 0.18, 0.02, 0.3 and 0.45 s. The last glides
        // the cutoff, the others smooth energies.
        c_[0] = std::exp(-1.0 / (0.18 * fs_));
        c_[1] = std::exp(-1.0 / (0.02 * fs_));
        c_[2] = std::exp(-1.0 / (0.3 * fs_));
        c_[3] = std::exp(-1.0 / (0.45 * fs_));
        fadeLen_ = std::max(1, static_cast<int>(std::ceil(0.25 * fs_)));
        clear();
    }

    // Returns to idle but keeps everything that prepare derived from the rate.
    void clear() {
        for (auto& filter : f_) {
            for (auto& chan : filter) {
                chan[0] = {};
                chan[1] = {};
            }
        }
        for (auto& chan : main_) {
            for (auto& s : chan) {
                s = {};
            }
        }
        for (Ring* ring : {&ringL220_, &ringV_, &ringR_}) {
            std::fill(&(*ring)[0][0], &(*ring)[0][0] + 2 * kLen, 0.0);
        }
        rs_ = rf_ = vs_ = ff_ = fsl_ = 0.0;
        score_ = hold_ = release_ = pitch_ = cutoff_ = 0.0;
        decCount_ = pos_ = fill_ = analysisCount_ = fadePos_ = 0;
        detected_ = active_ = fading_ = false;
    }

    RumbleReference() { prepare(48000.0); }

    void process(const float* const* in, float* const* out, int count, double strength) {
        if (count <= 0) {
            return;
        }
        if (!std::isfinite(strength)) {
            strength = 0.0;
        }
        strength = std::clamp(strength, 0.0, 1.0);
        // Strength 0.5 gives 44 * (1 - 0.0625) = 41.25 Hz; strength 1 gives 44 Hz.
        const double cap = 44.0 * (1.0 - std::pow(1.0 - strength, 4.0));
        for (int i = 0; i < count; ++i) {
            float x[2];
            for (int ch = 0; ch < 2; ++ch) {
                const float v = (in && in[ch]) ? in[ch][i] : 0.0f;
                x[ch] = std::isfinite(v) ? v : 0.0f;
            }
            // Runs before the target is chosen, so a detection made on this sample already acts on
            // it.
            inspect(x[0], x[1]);
            double target = detected_ ? cap : 0.0;
            // Keeps the cutoff below the voice: a 55 Hz pitch allows 39.6 Hz, under the 41.25 Hz
            // cap, while at 60 Hz the limit of 43.2 Hz no longer matters.
            if (pitch_ >= 53.0) {
                target = std::min(0.72 * pitch_, target);
            }
            if (!active_ && target > 0.01) {
                active_ = true;
                cutoff_ = 0.0;
            }
            // The cutoff is frozen during a fade, and a started fade runs to its end even if
            // rumble is detected again.
            if (active_ && !fading_) {
                cutoff_ = c_[3] * cutoff_ + (1.0 - c_[3]) * target;
                if (target == 0.0 && cutoff_ < 2.0) {
                    fading_ = true;
                    fadePos_ = 0;
                }
            }
            double mix = 1.0;
            if (fading_) {
                mix = 0.5 * (1.0 + std::cos(std::numbers::pi * fadePos_ / fadeLen_));
            }
            float y[2] = {x[0], x[1]};
            if (active_) {
                const double g = std::tan(std::numbers::pi * std::max(cutoff_, 1e-9) / fs_);
                // Damping of three second-order sections in series. Their product is 1.414, so the
                // gain at the cutoff is 1 / 1.414, or 3 dB down.
                const double k[3] = {1.9318516525781346, 1.414213562373094, 0.5176380902050414};
                for (int ch = 0; ch < 2; ++ch) {
                    double hp = x[ch];
                    for (int s = 0; s < 3; ++s) {
                        hp = section(main_[ch][s], hp, g, k[s], true);
                    }
                    double v = static_cast<double>(x[ch]) + (hp - x[ch]) * mix;
                    if (!std::isfinite(v)) {
                        v = 0.0;
                    }
                    // Clamped while still double, because converting a value beyond the float
                    // range is undefined.
                    v = std::clamp(v, -3.4028234663852886e+38, 3.4028234663852886e+38);
                    y[ch] = static_cast<float>(v);
                }
            }
            for (int ch = 0; ch < 2; ++ch) {
                if (out && out[ch]) {
                    out[ch][i] = y[ch];
                }
            }
            // Counted after the output is written, so the fade covers exactly fadeLen_ samples.
            // Clearing the sections lets the next engagement start from rest.
            if (fading_ && ++fadePos_ >= fadeLen_) {
                active_ = false;
                fading_ = false;
                cutoff_ = 0.0;
                for (auto& chan : main_) {
                    for (auto& s : chan) {
                        s = {};
                    }
                }
            }
        }
    }

    bool active() const { return active_; }
    bool detected() const { return detected_; }

private:
    // One state-variable section; the low-pass or the high-pass output.
    static double section(Section& f, double x, double g, double k, bool high) {
        // Trapezoidal state-variable filter: y1 is the band-pass and y2 the low-pass output, and
        // the high-pass is what remains of x. Both memories advance on every call, so call it once
        // per sample and section.
        const double a = 1.0 / (1.0 + g * (g + k));
        const double w = x - f.s2;
        const double y1 = a * f.s1 + a * g * w;
        const double y2 = f.s2 + a * g * f.s1 + a * g * g * w;
        f.s1 = 2.0 * y1 - f.s1;
        f.s2 = 2.0 * y2 - f.s2;
        // Flushes a decaying tail before it reaches slow denormal numbers.
        if (std::abs(f.s1) < 1e-25) {
            f.s1 = 0.0;
        }
        if (std::abs(f.s2) < 1e-25) {
            f.s2 = 0.0;
        }
        return high ? x - k * y1 - y2 : y2;
    }

    static double fourth(Section* f, double x, double g, bool high) {
        const double y = section(f[0], x, g, 1.8477590650225735, high);
        return section(f[1], y, g, 0.7653668647301792, high);
    }

    void inspect(double xL, double xR) {
        const double x[2] = {xL, xR};
        double l42[2];
        double l5[2];
        double l220[2];
        double b[2];
        for (int ch = 0; ch < 2; ++ch) {
            l42[ch] = fourth(f_[0][ch], x[ch], g_[0], false);
            l5[ch] = fourth(f_[1][ch], x[ch], g_[1], false);
            l220[ch] = fourth(f_[2][ch], x[ch], g_[2], false);
            // Fed by the 220 Hz low-pass, not by x, which makes b a band from 45 to 220 Hz.
            b[ch] = fourth(f_[3][ch], l220[ch], g_[3], true);
        }
        const double er =
            0.5 * ((l42[0] - l5[0]) * (l42[0] - l5[0]) + (l42[1] - l5[1]) * (l42[1] - l5[1]));
        const double ev = 0.5 * (b[0] * b[0] + b[1] * b[1]);
        const double ef = 0.5 * (xL * xL + xR * xR);
        rs_ = c_[0] * rs_ + (1.0 - c_[0]) * er;
        rf_ = c_[1] * rf_ + (1.0 - c_[1]) * er;
        vs_ = c_[0] * vs_ + (1.0 - c_[0]) * ev;
        ff_ = c_[1] * ff_ + (1.0 - c_[1]) * ef;
        fsl_ = c_[2] * fsl_ + (1.0 - c_[2]) * ef;
        // An onset: fast full-band energy above four times the slow one discards the evidence and
        // blocks more for 0.25 s. A steady signal starting from silence also triggers it, for
        // roughly its first 85 ms.
        if (ff_ > 1e-8 && ff_ > 4.0 * fsl_) {
            score_ = 0.0;
            hold_ = 0.25;
        }
        hold_ = std::max(0.0, hold_ - 1.0 / fs_);
        decCount_ += 1;
        if (decCount_ == dec_) {
            decCount_ = 0;
            for (int ch = 0; ch < 2; ++ch) {
                ringL220_[ch][pos_] = l220[ch];
                ringV_[ch][pos_] = b[ch];
                ringR_[ch][pos_] = l42[ch] - l5[ch];
            }
            // Once the rings are full, pos_ is the oldest entry as well as the next to be
            // overwritten.
            pos_ = (pos_ + 1) % kLen;
            fill_ = std::min(fill_ + 1, kLen);
            analysisCount_ += 1;
            if (analysisCount_ == 50) {
                analysisCount_ = 0;
                analyse();
            }
        }
    }

    std::pair<double, double> pitch(const Ring& ring, double minFrequency) const {
        const int lagMin = std::max(2, static_cast<int>(ar_ / 180.0));
        // The cap of 52 keeps lagMax + 1 inside r. At 1000 Hz and a 20 Hz minimum the search
        // covers lags 5 to 50.
        const int lagMax = std::min(52, static_cast<int>(std::ceil(ar_ / minFrequency)));
        if (lagMin > lagMax) {
            return {0.0, 0.0};
        }
        double r[64] = {};
        for (int lag = lagMin - 1; lag <= lagMax + 1; ++lag) {
            double s = 0.0;
            double e0 = 0.0;
            double e1 = 0.0;
            for (int ch = 0; ch < 2; ++ch) {
                // Starts at the oldest entry and stops where n + lag reaches the newest, so no
                // product pairs samples across the seam.
                for (int n = 0; n <= 511 - lag; ++n) {
                    const double x0 = ring[ch][(pos_ + n) % kLen];
                    const double x1 = ring[ch][(pos_ + n + lag) % kLen];
                    s += x0 * x1;
                    e0 += x0 * x0;
                    e1 += x1 * x1;
                }
            }
            r[lag] = s / std::sqrt(std::max(e0 * e1, 1e-30));
        }
        for (int lag = lagMin; lag <= lagMax; ++lag) {
            // The first peak wins, which gives the shortest period. The loop above fills one extra
            // lag on each side for these neighbours.
            if (r[lag] >= 0.84 && r[lag - 1] <= r[lag] && r[lag + 1] < r[lag]) {
                const double d = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
                double delta = 0.0;
                if (std::abs(d) > 1e-12) {
                    // Parabola through three points: 0.90, 0.98 and 0.94 around lag 10 give delta
                    // = 0.167, so 98.4 Hz at a 1000 Hz ring rate.
                    delta = std::clamp(0.5 * (r[lag - 1] - r[lag + 1]) / d, -0.5, 0.5);
                }
                return {ar_ / (lag + delta), r[lag]};
            }
        }
        return {0.0, 0.0};
    }

    static double smooth(double u) { return u * u * (3.0 - 2.0 * u); }
    static double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

    void analyse() {
        if (fill_ < kLen) {
            return;
        }
        const double dt = 50.0 / ar_;
        const double fA = pitch(ringL220_, 20.0).first;
        const double fB = pitch(ringV_, 40.0).first;
        const auto [fR, cR] = pitch(ringR_, 20.0);
        pitch_ = fB;
        // fA > 0 must be tested before the division by it.
        const bool coherent = cR >= 0.995 && fA > 0.0 && std::abs(fR / fA - 1.0) < 0.05;
        bool tone = coherent && 39.0 <= fA && fA < 53.0;
        if (coherent && 20.0 <= fA && fA < 39.0) {
            // Scales rs_ by the filters' power responses to predict what a lone sine at fA would
            // leave in the voice band. At 30 Hz the limit is about 6 % of rs_; more than that
            // means a voice shares the period.
            tone = vs_ >
                   1.5 * rs_ * (1.0 + std::pow(fA / 42.0, 8.0)) /
                           ((1.0 + std::pow(45.0 / fA, 8.0)) * (1.0 + std::pow(fA / 220.0, 8.0))) +
                       1e-9;
        }
        if (fA >= 53.0 && (pitch_ == 0.0 || pitch_ > fA)) {
            pitch_ = fA;
        }
        double leak = 0.0;
        if (53.0 <= pitch_ && pitch_ <= 180.0) {
            const double p = pitch_;
            // The reverse estimate: voice energy spilling into the rumble band, about 0.14 * vs_
            // at 55 Hz but only 0.0002 * vs_ at 125 Hz.
            leak = 1.15 * vs_ * (1.0 + std::pow(45.0 / p, 8.0)) * (1.0 + std::pow(p / 220.0, 8.0)) /
                   (1.0 + std::pow(p / 42.0, 8.0));
        }
        const double excess = std::max(rs_ - leak, 0.0);
        const double ratio = excess / std::max(vs_, 1e-20);
        const double u1 = clamp01((std::sqrt(excess) - 0.001) / 0.003);
        const double u2 = clamp01((ratio - 0.035) / (0.15 - 0.035));
        const double m = smooth(u1) * smooth(u2);
        // Evidence grows in real time and drains twice as fast. With both ramps at one half, m is
        // 0.5 * 0.5 = 0.25, which is not yet enough.
        const double step =
            (m > 0.25 && !tone && hold_ <= 0.0 && rf_ > 0.25 * rs_) ? dt : -2.0 * dt;
        score_ = std::clamp(score_ + step, 0.0, 1.5);
        if (tone) {
            detected_ = false;
            release_ = 0.0;
            score_ = 0.0;
        } else if (detected_) {
            // Holding on needs far less than engaging. Whenever release_ drains, score_ drains
            // too, so a new detection has to earn its 0.8 s again.
            if (excess > 1e-6 && m > 0.03) {
                release_ = 2.0;
            } else {
                release_ = std::max(0.0, release_ - dt);
                if (release_ == 0.0) {
                    detected_ = false;
                }
            }
        } else if (score_ >= 0.8) {
            detected_ = true;
            release_ = 2.0;
        }
    }

    // Indexed by filter, channel, section; main_ is indexed by channel, section.
    Section f_[4][2][2] = {};
    Section main_[2][3] = {};
    Ring ringL220_ = {};
    Ring ringV_ = {};
    Ring ringR_ = {};
    double fs_ = 48000.0;
    double ar_ = 1000.0;
    double g_[4] = {};
    double c_[4] = {};
    double rs_ = 0.0, rf_ = 0.0, vs_ = 0.0, ff_ = 0.0, fsl_ = 0.0;
    double score_ = 0.0, hold_ = 0.0, release_ = 0.0, pitch_ = 0.0, cutoff_ = 0.0;
    int dec_ = 48;
    int decCount_ = 0, pos_ = 0, fill_ = 0, analysisCount_ = 0, fadePos_ = 0, fadeLen_ = 12000;
    bool detected_ = false, active_ = false, fading_ = false;
};

} // namespace zel::test
