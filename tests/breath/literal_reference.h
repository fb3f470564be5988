// A plain, unoptimised breath detector written straight from the algorithm,
// with std::complex buffers, the recurrence FFT and the plain frame analysis
// and decision search. The tests compare the optimised Processor against it
// sample by sample.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "breath/processor.h"
#include "tests/breath/plain_analysis.h"

namespace zel::test::literal {

// Call prepare() before process(); until then ch_ is 0 and process() returns at once. Each sample
// enters a ring, each hop runs frame(), which adds detected breath into output rings, and
// process() reads those rings latency_ samples behind the input.
class Detector {
public:
    void prepare(double fs, int channels) {
        fs_ = std::clamp(std::isfinite(fs) ? fs : 48000.0, 8000.0, 192000.0);
        ch_ = channels < 2 ? 1 : 2;
        n_ = 8;
        // Picks the smallest power of two that spans 35 ms: at 48 kHz that is 1680 samples, so n_
        // becomes 2048 and hop_ 512.
        while (n_ < 0.035 * fs_) {
            n_ *= 2;
        }
        hop_ = n_ / 4;
        // The decision comes 48 hops after a frame, and a frame is complete on its last sample,
        // hence the -1. At 48 kHz this is 2048 + 24576 - 1 = 26623 samples.
        latency_ = n_ + 48 * hop_ - 1;
        // The delayed frame reaches back n_ + 48 hops, or 13 n_, so a ring of 16 n_ still holds
        // its input.
        r_ = 16 * n_;
        for (int c = 0; c < 2; ++c) {
            input_[c].assign(r_, 0.0);
            removal_[c].assign(r_, 0.0);
            breath_[c].assign(r_, 0.0);
            spectra_[c].assign(n_, {0.0, 0.0});
        }
        weights_.assign(r_, 0.0);
        aw_.resize(n_);
        sw_.resize(n_);
        for (int i = 0; i < n_; ++i) {
            const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n_);
            // The squared Hann shape sums to 1.5 over four overlapping frames, and 4/3 x 0.5 x 1.5
            // = 1, so analysis and synthesis together give back the original level.
            aw_[i] = (4.0 / 3.0) * h;
            sw_[i] = 0.5 * h;
        }
        first_ = bin(300.0);
        end_ = bin(5000.0);
        mask_.resize(n_ / 2 + 1);
        for (int k = 0; k <= n_ / 2; ++k) {
            // Fades out the rumble below 300 Hz linearly: with first_ = 13, bin 6 keeps 6/13 of
            // its amplitude and bin 0 nothing.
            mask_[k] = std::min(1.0, static_cast<double>(k) / std::max(1, first_));
        }
        // attack_ and release_ are applied once per hop, rate_ once per sample.
        attack_ = std::exp(-hop_ / (0.02 * fs_));
        release_ = std::exp(-hop_ / (0.1 * fs_));
        rate_ = std::exp(-1.0 / (0.004 * fs_));
        analyzer_ = plain::Analyzer(fs_, n_, hop_);
        reset();
    }
    void reset() {
        for (int c = 0; c < 2; ++c) {
            std::fill(input_[c].begin(), input_[c].end(), 0.0);
            std::fill(removal_[c].begin(), removal_[c].end(), 0.0);
            std::fill(breath_[c].begin(), breath_[c].end(), 0.0);
        }
        std::fill(weights_.begin(), weights_.end(), 0.0);
        analyzer_.average = 0.0;
        tracker_ = plain::Tracker{};
        counter_ = 0;
        level_ = bypass_ = listen_ = weight_ = 0.0;
        primed_ = false;
    }
    int latency() const { return latency_; }
    double breathWeight() const { return weight_; }

    void process(const float* const* in, float* const* out, int channels, int count,
                 breath::Params p) {
        if (channels < 1 || count < 1 || channels > ch_) {
            return;
        }
        if (p.mode != 1) {
            p.mode = 0;
        }
        p.level = std::isfinite(p.level) ? std::clamp(p.level, -100.0, 0.0) : -30.0;
        p.sensitivity = std::isfinite(p.sensitivity) ? std::clamp(p.sensitivity, 0.0, 1.0) : 0.6;
        // The first call takes the switches without a fade and analyses one frame of silence just
        // before sample 0, which starts the tracker's sequence.
        if (!primed_) {
            bypass_ = p.bypass ? 1.0 : 0.0;
            listen_ = p.listen ? 1.0 : 0.0;
            frame(-n_, channels, p);
            primed_ = true;
        }
        for (int i = 0; i < count; ++i) {
            const long long e = counter_;
            for (int c = 0; c < channels; ++c) {
                double x = (in && in[c]) ? in[c][i] : 0.0;
                if (!std::isfinite(x)) {
                    x = 0.0;
                }
                x = std::clamp(x, -1e12, 1e12);
                input_[c][mod(e)] = x;
            }
            // This must run before the output below: the frame finished now starts its synthesis
            // at sample o and is the last one to add to it.
            if ((e + 1) % hop_ == 0) {
                frame(e + 1 - n_, channels, p);
            }
            const long long o = e - latency_;
            const double bt = p.bypass ? 1.0 : 0.0;
            const double lt = p.listen ? 1.0 : 0.0;
            bypass_ = rate_ * (bypass_ - bt) + bt;
            listen_ = rate_ * (listen_ - lt) + lt;
            for (int c = 0; c < channels; ++c) {
                const double dry = o < 0 ? 0.0 : input_[c][mod(o)];
                const double rem = o < 0 ? 0.0 : removal_[c][mod(o)];
                const double br = o < 0 ? 0.0 : breath_[c][mod(o)];
                // Removing rem from the dry signal leaves breath at its reduced gain. The exact
                // comparisons with 1 return the breath or dry signal free of rounding from the
                // blend.
                const double y = listen_ == 1.0 ? br : (dry - rem) + listen_ * (br - (dry - rem));
                const double v = bypass_ == 1.0 ? dry : y + bypass_ * (dry - y);
                if (out && out[c]) {
                    out[c][i] = static_cast<float>(v);
                }
                // Slots are cleared even while o is negative, because early frames write before
                // sample 0 and the ring comes round to the same slots again.
                removal_[c][mod(o)] = 0.0;
                breath_[c][mod(o)] = 0.0;
            }
            weight_ = std::clamp(o < 0 ? 0.0 : weights_[mod(o)], 0.0, 1.0);
            weights_[mod(o)] = 0.0;
            counter_ += 1;
        }
    }

private:
    int bin(double f) const {
        return std::clamp(static_cast<int>(std::floor(f * n_ / fs_ + 0.5)), 0, n_ / 2);
    }
    // The second remainder brings negative positions into range: with r_ = 32768, -1 maps to
    // 32767.
    std::size_t mod(long long s) const { return static_cast<std::size_t>(((s % r_) + r_) % r_); }
    double x(int c, long long s) const {
        // Positions before the start, or already overwritten in the ring, read as silence.
        if (s >= 0 && s <= counter_ && counter_ - s < r_) {
            return input_[c][mod(s)];
        }
        return 0.0;
    }
    void load(long long start, int channels) {
        for (int c = 0; c < channels; ++c) {
            for (int j = 0; j < n_; ++j) {
                spectra_[c][j] = {x(c, start + j) * aw_[j], 0.0};
            }
            plain::fft(spectra_[c], false);
        }
    }
    void frame(long long start, int channels, const breath::Params& p) {
        load(start, channels);
        const auto f = analyzer_.analyze(spectra_, channels);
        const bool isBreath = tracker_.push(f.score, f.switchWeight, p.sensitivity);
        // The tracker's answer is about the frame 48 hops back. On the 49th push d first reaches
        // -n_, the silent priming frame; earlier pushes only fill the tracker.
        const long long d = start - 48LL * hop_;
        if (d < -n_) {
            return;
        }
        if (!(isBreath && p.sensitivity > 0)) {
            level_ = 0.0;
            return;
        }
        // Reuses spectra_, so the analysis of the newer frame has to be finished by now.
        load(d, channels);
        double sum = 0.0;
        for (int k = first_; k < end_; ++k) {
            sum += spectra_[0][k].real() * spectra_[0][k].real() +
                   spectra_[0][k].imag() * spectra_[0][k].imag();
        }
        // The level comes from the first channel alone, and the gain derived from it applies to
        // every channel.
        const double lvl = std::sqrt(sum) / n_;
        level_ = lvl + (level_ - lvl) * (lvl > level_ ? attack_ : release_);
        double g = p.level <= -100.0 ? 0.0 : std::pow(10.0, p.level / 20.0);
        if (p.mode == 1) {
            // Louder breaths are cut more. With p.level at -20 dB, g is 0.1 and the target 0.01,
            // so a level of 0.16 gives 0.0625^0.75 = 0.125, while levels at or below 0.01 stay
            // untouched.
            g = level_ > 0.0 ? std::min(1.0, std::pow(0.1 * g / level_, 0.75)) : 1.0;
        }
        for (int c = 0; c < channels; ++c) {
            auto& X = spectra_[c];
            X[0] *= mask_[0];
            for (int k = 1; k < n_ / 2; ++k) {
                X[k] *= mask_[k];
                // The mirrored bin gets the same factor, so the spectrum stays symmetric and the
                // inverse is real apart from rounding.
                X[n_ - k] *= mask_[k];
            }
            X[n_ / 2] *= mask_[n_ / 2];
            plain::fft(X, true);
            for (int j = 0; j < n_; ++j) {
                const double t = X[j].real() * sw_[j];
                breath_[c][mod(d + j)] += t;
                removal_[c][mod(d + j)] += (1.0 - g) * t;
            }
        }
        for (int j = 0; j < n_; ++j) {
            // Sums to 1 where all four overlapping frames are breath and to less at the edges of a
            // breath.
            weights_[mod(d + j)] += aw_[j] * sw_[j];
        }
    }

    std::array<std::vector<double>, 2> input_, removal_, breath_;
    std::array<std::vector<std::complex<double>>, 2> spectra_;
    std::vector<double> weights_, aw_, sw_, mask_;
    plain::Analyzer analyzer_;
    plain::Tracker tracker_;
    double fs_ = 0.0;
    int ch_ = 0, n_ = 0, hop_ = 0, latency_ = 0, r_ = 0, first_ = 0, end_ = 0;
    // Index of the sample being processed; it advances only after that sample's output is written.
    long long counter_ = 0;
    double level_ = 0.0, attack_ = 0.0, release_ = 0.0, rate_ = 0.0;
    double bypass_ = 0.0, listen_ = 0.0, weight_ = 0.0;
    bool primed_ = false;
};

} // namespace zel::test::literal
