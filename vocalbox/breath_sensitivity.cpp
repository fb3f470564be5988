#include "vocalbox/breath_sensitivity.h"

#include "dsp/analysis_frame.h"
#include "dsp/lanes.h"
#include "dsp/sanitise.h"
#include "dsp/smoothstep.h"

#include <algorithm>
#include <cmath>

namespace zel::vocalbox {

namespace {

// Both samples as the ring holds them: not finite is 0, the rest within +-1e6.
inline dsp::lanes::V2 sanitised(float left, float right) {
    return dsp::lanes::make(dsp::sanitise(static_cast<double>(left), 1e6),
                            dsp::sanitise(static_cast<double>(right), 1e6));
}

} // namespace

double sensitivity_detail::floorSensitivity(double score) {
    // The quotient by 0.6 sits inside the logarithm.
    return std::clamp(0.5 - std::log10(std::max(1e-12, 1.13 / std::max(0.5, score) - 1.0) / 0.6),
                      0.2, 1.0);
}

void BreathSensitivity::prepare(double sampleRate) {
    prepared_ = false;
    const dsp::AnalysisFrame frame = dsp::analysisFrame(sampleRate);
    const double fs = frame.sampleRate;
    const int n = frame.length;
    sampleRate_ = fs;
    fftSize_ = n;
    hop_ = n / 4;
    const std::size_t size = static_cast<std::size_t>(n);
    ring_.assign(2 * size, 0.0);
    reversedWindow_.assign(size, 0.0);
    spectrum_.assign(size / 2 + 1, 0.0);
    fftBuffer_.assign(4 * size, 0.0);
    fft_.prepare(n);
    for (std::size_t k = 0; k < size; ++k) {
        const std::size_t i = static_cast<std::size_t>(fft_.reversed()[k]);
        reversedWindow_[k] = (4.0 / 3.0) * dsp::hannAt(i, n);
    }
    analyzer_.prepare(fs, n);

    const double d = static_cast<double>(hop_) / fs;
    hopDuration_ = d;
    referenceFall_ = std::exp(-d / 0.1);
    referenceRiseLimit_ = std::exp(d / 6.0);
    peakDecay_ = std::exp(-d / 1.5);
    fluxSmoothing_ = std::exp(-d / 0.2);
    noisePull_ = std::exp(-d);
    factorFall_ = std::exp(-d / 0.18);
    factorRise_ = std::exp(-4.0 * d);
    prepared_ = true;
    reset();
}

void BreathSensitivity::reset() {
    std::fill(ring_.begin(), ring_.end(), 0.0);
    sampleCounter_ = 0;
    ringPosition_ = 0;
    previousBands_.fill(0.0);
    referenceLevel_ = 0.0;
    peakLevel_ = 0.0;
    flux_ = 0.0;
    activeTime_ = 0.0;
    silenceTime_ = 0.0;
    noiseTime_ = 0.0;
    factor_ = 1.0;
    quantizedFactor_ = 200;
    steppedFactor_ = 1.0;
    started_ = false;
    havePrevious_ = false;
    lastAdaptive_ = false;
}

double BreathSensitivity::push(const float* frame, double ceiling, double offsetPercent,
                               bool adaptive) {
    ceiling = std::isfinite(ceiling) ? std::clamp(ceiling, 0.0, 1.0) : 1.0;
    offsetPercent = std::isfinite(offsetPercent) ? std::clamp(offsetPercent, -20.0, 20.0) : 0.0;
    if (adaptive != lastAdaptive_) {
        factor_ = 1.0;
        quantizedFactor_ = 200;
        steppedFactor_ = 1.0;
        lastAdaptive_ = adaptive;
    }
    if (prepared_) {
        const std::uint64_t n = static_cast<std::uint64_t>(fftSize_);
        // The hop is a power of two (N/4), so the mask is the remainder.
        const std::uint64_t hopMask = static_cast<std::uint64_t>(hop_) - 1;
        if (sampleCounter_ >= n && (sampleCounter_ & hopMask) == 0) {
            update(adaptive);
        }
        const dsp::lanes::V2 x =
            frame == nullptr ? dsp::lanes::zero() : sanitised(frame[0], frame[1]);
        const std::size_t at = static_cast<std::size_t>(fft_.reversed()[ringPosition_]);
        dsp::lanes::store(ring_.data() + 2 * at, x);
        ringPosition_ = ringPosition_ + 1 == fftSize_ ? 0 : ringPosition_ + 1;
        sampleCounter_ += 1;
    }
    double sensitivity = ceiling;
    if (adaptive && quantizedFactor_ <= 199) {
        sensitivity = std::min(steppedFactor_, ceiling);
    }
    if (offsetPercent != 0.0) {
        sensitivity = std::clamp(sensitivity + 0.01 * offsetPercent, 0.0, 1.0);
    }
    return sensitivity;
}

void BreathSensitivity::pushRun(const float* left, const float* right, int count, double ceiling,
                                double offsetPercent, bool adaptive, double* out) {
    int i = 0;
    while (i < count) {
        const float frame[2] = {left[i], right[i]};
        const double value = push(frame, ceiling, offsetPercent, adaptive);
        out[i++] = value;
        // Until the next analysis each push only stores its sample and
        // returns this value: the arguments are the same, and only an
        // analysis or a change of the adaptive flag moves the factor.
        int end = count;
        if (prepared_) {
            const std::uint64_t n = static_cast<std::uint64_t>(fftSize_);
            const std::uint64_t hopMask = static_cast<std::uint64_t>(hop_) - 1;
            const std::uint64_t next = std::max(n, (sampleCounter_ + hopMask) & ~hopMask);
            end =
                static_cast<int>(std::min(static_cast<std::uint64_t>(count),
                                          static_cast<std::uint64_t>(i) + (next - sampleCounter_)));
            int position = ringPosition_;
            double* ring = ring_.data();
            const int* order = fft_.reversed();
            for (int k = i; k < end; ++k) {
                dsp::lanes::store(ring + 2 * order[position], sanitised(left[k], right[k]));
                position = position + 1 == fftSize_ ? 0 : position + 1;
            }
            ringPosition_ = position;
            sampleCounter_ += static_cast<std::uint64_t>(end - i);
        }
        std::fill(out + i, out + end, value);
        i = end;
    }
}

double BreathSensitivity::update(bool adaptive) {
    if (!prepared_) {
        return static_cast<double>(quantizedFactor_) / 200.0;
    }
    const std::size_t n = static_cast<std::size_t>(fftSize_);
    const std::size_t bins = n / 2 + 1;
    const std::size_t pos = static_cast<std::size_t>(ringPosition_);
    // Loaded straight into the transform's bit-reversed order. The
    // permutation is its own inverse, so element k of the buffer is input
    // element order[k], ring slot (position + order[k]) mod N, kept at pair
    // order[slot]: the writes and the window run in order.
    double* buf = fftBuffer_.data();
    const int* order = fft_.reversed();
    const double* ring = ring_.data();
    const double* window = reversedWindow_.data();
    const dsp::lanes::V2 none = dsp::lanes::zero();
    const auto load = [&](std::size_t k, std::size_t at) {
        double* element = buf + 4 * k;
        const dsp::lanes::V2 x = dsp::lanes::load(ring + 2 * at);
        dsp::lanes::store(element, dsp::lanes::mul(x, dsp::lanes::splat(window[k])));
        dsp::lanes::store(element + 2, none);
    };
    const std::size_t quarter = n / 4;
    if (pos % quarter == 0) {
        // As at every hop: adding p·N/4 to order[k] changes only its top two
        // bits, which are k's two low bits reversed, so order[slot] is k with
        // its two low bits c mapped to rev2((rev2(c) + p) mod 4).
        const std::size_t p = pos / quarter;
        std::array<std::size_t, 4> low{};
        for (std::size_t c = 0; c < 4; ++c) {
            const auto rev2 = [](std::size_t v) { return ((v & 1) << 1) | (v >> 1); };
            low[c] = rev2((rev2(c) + p) & 3);
        }
        for (std::size_t k = 0; k < n; k += 4) {
            for (std::size_t c = 0; c < 4; ++c) {
                load(k + c, k + low[c]);
            }
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            // The ring is the transform's length, a power of two.
            const std::size_t slot = (pos + static_cast<std::size_t>(order[k])) & (n - 1);
            load(k, static_cast<std::size_t>(order[slot]));
        }
    }
    fft_.transformPairReordered(buf, false);
    // Two bins at a time: each lane is one bin's re·re + im·im of one
    // channel, then max(max(0, left), right) as std::max has it.
    double* power = spectrum_.data();
    std::size_t k = 0;
    for (; k + 1 < bins; k += 2) {
        const double* x = buf + 4 * k;
        const dsp::lanes::V2 re0 = dsp::lanes::load(x);
        const dsp::lanes::V2 im0 = dsp::lanes::load(x + 2);
        const dsp::lanes::V2 re1 = dsp::lanes::load(x + 4);
        const dsp::lanes::V2 im1 = dsp::lanes::load(x + 6);
        const dsp::lanes::V2 p0 =
            dsp::lanes::add(dsp::lanes::mul(re0, re0), dsp::lanes::mul(im0, im0));
        const dsp::lanes::V2 p1 =
            dsp::lanes::add(dsp::lanes::mul(re1, re1), dsp::lanes::mul(im1, im1));
        const dsp::lanes::V2 left = dsp::lanes::make(dsp::lanes::lane0(p0), dsp::lanes::lane0(p1));
        const dsp::lanes::V2 right = dsp::lanes::make(dsp::lanes::lane1(p0), dsp::lanes::lane1(p1));
        dsp::lanes::store(power + k, dsp::lanes::max(dsp::lanes::max(none, left), right));
    }
    for (; k < bins; ++k) {
        const double* x = buf + 4 * k;
        const double pl = x[0] * x[0] + x[2] * x[2];
        const double pr = x[1] * x[1] + x[3] * x[3];
        power[k] = std::max(std::max(0.0, pl), pr);
    }

    // The flatness and the harmonic measures are costly and count only on
    // some frames (below), so they are measured only there.
    sensitivity_detail::InputAnalyzer::Features features;
    const bool signal = analyzer_.measureShape(spectrum_, features);
    const double g = features.bandPower;
    const double d = hopDuration_;
    double target = 1.0;
    if (!signal) {
        silenceTime_ += d;
        if (silenceTime_ > 0.5) {
            started_ = false;
            havePrevious_ = false;
            noiseTime_ = 0.0;
            referenceLevel_ = 0.0;
            peakLevel_ = 0.0;
            flux_ = 0.0;
            activeTime_ = 0.0;
        }
    } else {
        silenceTime_ = 0.0;
        if (started_) {
            peakLevel_ = std::max(peakLevel_ * peakDecay_, g);
            if (referenceLevel_ > g) {
                referenceLevel_ = g + (referenceLevel_ - g) * referenceFall_;
            } else {
                referenceLevel_ = std::min(referenceLevel_ * referenceRiseLimit_, g);
            }
        } else {
            peakLevel_ = g;
            referenceLevel_ = g;
            started_ = true;
        }

        double rawFlux = 0.0;
        if (havePrevious_) {
            double sum = 0.0;
            for (std::size_t j = 0; j < 17; ++j) {
                sum += std::fabs(features.bandShape[j] - previousBands_[j]);
            }
            rawFlux = sum / 17.0;
        }
        previousBands_ = features.bandShape;
        havePrevious_ = true;
        flux_ = rawFlux + (flux_ - rawFlux) * fluxSmoothing_;
        const double steadiness = 1.0 - dsp::smoothstepSpan(flux_, 0.35, 1.1 - 0.35);

        // A noise frame needs S(flatness) > 0.5: the other factor, 1 - S(h)
        // with S(h) >= 0, is at most 1, and a product by a factor in [0, 1]
        // never rounds above the other operand. The flatness counts only for
        // a steady frame, the harmonic evidence only past both tests.
        bool noiseFrame = false;
        bool harmonicsMeasured = false;
        if (steadiness > 0.8) {
            const double flat = dsp::smoothstepSpan(analyzer_.flatness(), 0.025, 0.14 - 0.025);
            if (flat > 0.5) {
                analyzer_.measureHarmonics(features);
                harmonicsMeasured = true;
                noiseFrame =
                    flat * (1.0 - dsp::smoothstepSpan(features.harmonicEvidence, 0.25, 0.4)) > 0.5;
            }
        }
        noiseTime_ = noiseFrame ? noiseTime_ + d : std::max(0.0, noiseTime_ - 2.0 * d);
        if (noiseTime_ > 0.6 && g > referenceLevel_) {
            referenceLevel_ = g + (referenceLevel_ - g) * noisePull_;
        }

        activeTime_ += d;
        if (activeTime_ >= 1.0) {
            const double ratio =
                10.0 * std::log10(std::max(peakLevel_, 1e-40) / std::max(referenceLevel_, 1e-40));
            const double below = 1.0 - dsp::smoothstepSpan(ratio, 6.0, 10.0);
            // With the ratio at 16 dB or more the noisiness is a product of
            // finite non-negative factors and +0, so +0, and the target 1:
            // the score is not needed.
            if (below != 0.0) {
                if (!harmonicsMeasured) {
                    analyzer_.measureHarmonics(features);
                }
                const double s = features.score;
                const double noisiness = (0.65 * steadiness + 0.35) *
                                         dsp::smoothstepSpan(s, 0.55, 0.72 - 0.55) *
                                         (1.0 - dsp::smoothstepSpan(s, 0.88, 0.98 - 0.88)) * below;
                double floorSensitivity = 1.0;
                if (noisiness > 0.0) {
                    floorSensitivity = sensitivity_detail::floorSensitivity(s);
                }
                target = 1.0 - (1.0 - floorSensitivity) * noisiness;
            }
        }
    }

    if (adaptive) {
        factor_ = target + (factor_ - target) * (factor_ > target ? factorFall_ : factorRise_);
    } else {
        factor_ = 1.0;
    }
    quantizedFactor_ = static_cast<int>(std::clamp(std::floor(factor_ * 200.0 + 0.5), 0.0, 200.0));
    steppedFactor_ = static_cast<double>(quantizedFactor_) / 200.0;
    return steppedFactor_;
}

} // namespace zel::vocalbox
