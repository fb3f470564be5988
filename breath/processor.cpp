#include "breath/processor.h"

#include "dsp/analysis_frame.h"
#include "dsp/lanes.h"
#include "dsp/sanitise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zel::breath {

namespace {

// The output from the delayed input, the removal and the breath signal under
// the listen and bypass switches.
double mix(double dry, double rem, double br, double listen, double bypass) {
    double y;
    if (listen == 1.0) {
        y = br;
    } else {
        const double wet = dry - rem;
        y = wet + listen * (br - wet);
    }
    return bypass == 1.0 ? dry : y + bypass * (dry - y);
}

} // namespace

Params Processor::sanitize(const Params& params) {
    Params p = params;
    if (p.mode != 1) {
        p.mode = 0;
    }
    p.level = std::isfinite(p.level) ? std::clamp(p.level, -100.0, 0.0) : -30.0;
    p.sensitivity = std::isfinite(p.sensitivity) ? std::clamp(p.sensitivity, 0.0, 1.0) : 0.6;
    return p;
}

void Processor::prepare(double sampleRate, int channels) {
    channels_ = 0;
    const dsp::AnalysisFrame frame = dsp::analysisFrame(sampleRate);
    const double fs = frame.sampleRate;
    const int ch = channels < 2 ? 1 : 2;
    const int n = frame.length;
    sampleRate_ = fs;
    fftSize_ = n;
    hop_ = n / 4;
    latency_ = n + 48 * hop_ - 1;
    ringLength_ = 16 * n;

    const std::size_t ring = static_cast<std::size_t>(ringLength_);
    const std::size_t size = static_cast<std::size_t>(n);
    for (int c = 0; c < 2; ++c) {
        input_[c].assign(ring, 0.0);
        removal_[c].assign(size, 0.0);
        breath_[c].assign(size, 0.0);
    }
    spectra_.assign(4 * size, 0.0);
    windowed_.assign(2 * size, 0.0);
    weights_.assign(size, 0.0);
    analysisWindow_.assign(size, 0.0);
    synthesisWindow_.assign(size, 0.0);
    windowProduct_.assign(size, 0.0);
    mask_.assign(size / 2 + 1, 0.0);
    for (std::size_t i = 0; i < size; ++i) {
        const double h = dsp::hannAt(i, n);
        analysisWindow_[i] = (4.0 / 3.0) * h;
        synthesisWindow_[i] = 0.5 * h;
        windowProduct_[i] = analysisWindow_[i] * synthesisWindow_[i];
    }
    fft_.prepare(n);

    firstBin_ = frequencyBin(300.0, n, fs);
    endBin_ = frequencyBin(5000.0, n, fs);
    const double maskDiv = static_cast<double>(std::max(1, firstBin_));
    for (std::size_t k = 0; k < mask_.size(); ++k) {
        mask_[k] = std::min(1.0, static_cast<double>(k) / maskDiv);
    }
    taperEnd_ = static_cast<int>(mask_.size());
    while (taperEnd_ > 0 && mask_[static_cast<std::size_t>(taperEnd_ - 1)] == 1.0) {
        --taperEnd_;
    }

    levelAttack_ = std::exp(-(static_cast<double>(hop_) / (0.02 * fs)));
    levelRelease_ = std::exp(-(static_cast<double>(hop_) / (0.1 * fs)));
    switchRate_ = std::exp(-(1.0 / (0.004 * fs)));

    analyzer_.prepare(fs, n, hop_);
    channels_ = ch;
    reset();
}

void Processor::reset() {
    for (int c = 0; c < 2; ++c) {
        std::fill(input_[c].begin(), input_[c].end(), 0.0);
        std::fill(removal_[c].begin(), removal_[c].end(), 0.0);
        std::fill(breath_[c].begin(), breath_[c].end(), 0.0);
    }
    std::fill(weights_.begin(), weights_.end(), 0.0);
    analyzer_.reset();
    tracker_.reset();
    sampleCounter_ = 0;
    breathLevel_ = 0.0;
    bypassSwitch_ = 0.0;
    listenSwitch_ = 0.0;
    breathWeight_ = 0.0;
    primed_ = false;
}

void Processor::loadFrame(long long start, int channels) {
    const long long n = fftSize_;
    const long long mask = ringLength_ - 1;
    // Positions with stored input: 0 <= s <= counter and counter - s < R.
    const long long lo = std::max({start, sampleCounter_ - ringLength_ + 1, 0LL});
    const long long hi = std::min(start + n - 1, sampleCounter_);
    const long long from = std::clamp(lo - start, 0LL, n);
    const long long to = std::clamp(hi - start + 1, from, n);
    // First the windowed samples of both channels in input order (straight
    // runs through the rings, which the caches fetch well even when cold),
    // then moved into the transform's bit-reversed order.
    double* windowed = windowed_.data();
    const double* window = analysisWindow_.data();
    const double* left = input_[0].data();
    const double* right = channels > 1 ? input_[1].data() : nullptr;
    const dsp::lanes::V2 none = dsp::lanes::zero();
    for (long long j = 0; j < from; ++j) {
        dsp::lanes::store(windowed + 2 * j, none);
    }
    // Each product is x * w of one sample, as one lane pair (left, right)
    // would give it; without a right channel its lane is 0 * 0, +0.
    const auto one = [&](long long j, long long slot) {
        const dsp::lanes::V2 x = dsp::lanes::make(left[slot], right != nullptr ? right[slot] : 0.0);
        const dsp::lanes::V2 w = dsp::lanes::make(window[j], right != nullptr ? window[j] : 0.0);
        dsp::lanes::store(windowed + 2 * j, dsp::lanes::mul(x, w));
    };
    for (long long j = from; j < to;) {
        // A run that does not wrap the ring, two samples of each channel at a time.
        const long long slot = (start + j) & mask;
        const long long end = std::min(to, j + (ringLength_ - slot));
        const long long shift = slot - j;
        for (; j + 1 < end; j += 2) {
            const dsp::lanes::V2 w = dsp::lanes::load(window + j);
            const dsp::lanes::V2 l = dsp::lanes::mul(dsp::lanes::load(left + j + shift), w);
            const dsp::lanes::V2 r =
                right != nullptr ? dsp::lanes::mul(dsp::lanes::load(right + j + shift), w) : none;
            dsp::lanes::store(windowed + 2 * j,
                              dsp::lanes::make(dsp::lanes::lane0(l), dsp::lanes::lane0(r)));
            dsp::lanes::store(windowed + 2 * j + 2,
                              dsp::lanes::make(dsp::lanes::lane1(l), dsp::lanes::lane1(r)));
        }
        if (j < end) {
            one(j, j + shift);
            ++j;
        }
    }
    for (long long j = to; j < n; ++j) {
        dsp::lanes::store(windowed + 2 * j, none);
    }
    // The permutation is its own inverse, so element k of the buffer is input
    // element order[k]: the writes run in order.
    double* buf = spectra_.data();
    const int* order = fft_.reversed();
    for (long long k = 0; k < n; ++k) {
        double* element = buf + 4 * k;
        dsp::lanes::store(element, dsp::lanes::load(windowed + 2 * order[k]));
        dsp::lanes::store(element + 2, none);
    }
}

void Processor::analyzeFrame(long long start, int channels, const Params& params) {
    if (channels_ < 1) {
        return;
    }
    // Positions this far out can only come from a malformed call.
    constexpr long long kFar = 1LL << 60;
    if (start < -kFar || start > kFar) {
        return;
    }
    const int ch = std::clamp(channels, 1, channels_);
    const Params p = sanitize(params);
    const int n = fftSize_;

    loadFrame(start, ch);
    fft_.transformPairReordered(spectra_.data(), false);
    const detail::AcousticAnalyzer::Features features = analyzer_.analyzePair(spectra_.data(), ch);
    const bool isBreath = tracker_.push(features.score, features.switchWeight, p.sensitivity);

    const long long d = start - 48LL * hop_;
    if (d < -static_cast<long long>(n)) {
        return;
    }
    if (!(isBreath && p.sensitivity > 0.0)) {
        breathLevel_ = 0.0;
        return;
    }

    loadFrame(d, ch);
    fft_.transformPairReordered(spectra_.data(), false);
    double* buf = spectra_.data();

    double power = 0.0;
    for (int k = firstBin_; k < endBin_; ++k) {
        const double re = buf[4 * k];
        const double im = buf[4 * k + 2];
        power += re * re + im * im;
    }
    const double lvl = std::sqrt(power) / static_cast<double>(n);
    breathLevel_ = lvl + (breathLevel_ - lvl) * (lvl > breathLevel_ ? levelAttack_ : levelRelease_);

    double g = p.level <= -100.0 ? 0.0 : std::pow(10.0, p.level / 20.0);
    if (p.mode == 1) {
        g = breathLevel_ > 0.0 ? std::min(1.0, std::pow(0.1 * g / breathLevel_, 0.75)) : 1.0;
    }

    // Taper below the first bin, on both halves of the spectrum. Bins from
    // taperEnd_ on have a mask of exactly 1, which leaves them as they are.
    const int half = n / 2;
    const int taperEnd = std::min(taperEnd_, half);
    for (int c = 0; c < 2; ++c) {
        buf[c] *= mask_[0];
        buf[2 + c] *= mask_[0];
        for (int k = 1; k < taperEnd; ++k) {
            const double m = mask_[static_cast<std::size_t>(k)];
            buf[4 * k + c] *= m;
            buf[4 * k + 2 + c] *= m;
            buf[4 * (n - k) + c] *= m;
            buf[4 * (n - k) + 2 + c] *= m;
        }
        if (taperEnd_ > half) {
            buf[4 * half + c] *= mask_[static_cast<std::size_t>(half)];
            buf[4 * half + 2 + c] *= mask_[static_cast<std::size_t>(half)];
        }
    }
    fft_.transformPair(buf, true);

    // The frame wraps the pending rings once: sample j goes to slot
    // first + j, then (past the end) to slot first + j - n.
    const int first = static_cast<int>(d & (n - 1));
    const double removalGain = 1.0 - g;
    const double* synthesis = synthesisWindow_.data();
    const double* product = windowProduct_.data();
    double* weight = weights_.data();
    for (int c = 0; c < ch; ++c) {
        const double* frame = buf + c;
        for (int part = 0; part < 2; ++part) {
            const int from = part == 0 ? 0 : n - first;
            const int to = part == 0 ? n - first : n;
            const int shift = part == 0 ? first : first - n;
            double* br = breath_[c].data();
            double* rem = removal_[c].data();
            // Two samples at a time, each lane the sample's own arithmetic.
            const dsp::lanes::V2 gain = dsp::lanes::splat(removalGain);
            int j = from;
            for (; j + 1 < to; j += 2) {
                const dsp::lanes::V2 t =
                    dsp::lanes::mul(dsp::lanes::make(frame[4 * j], frame[4 * j + 4]),
                                    dsp::lanes::load(synthesis + j));
                double* b = br + j + shift;
                double* r = rem + j + shift;
                dsp::lanes::store(b, dsp::lanes::add(dsp::lanes::load(b), t));
                dsp::lanes::store(r,
                                  dsp::lanes::add(dsp::lanes::load(r), dsp::lanes::mul(gain, t)));
            }
            for (; j < to; ++j) {
                const double t = frame[4 * j] * synthesis[j];
                br[j + shift] += t;
                rem[j + shift] += removalGain * t;
            }
        }
    }
    const auto addProduct = [&](int from, int to, int shift) {
        int j = from;
        for (; j + 1 < to; j += 2) {
            double* w = weight + j + shift;
            dsp::lanes::store(w,
                              dsp::lanes::add(dsp::lanes::load(w), dsp::lanes::load(product + j)));
        }
        for (; j < to; ++j) {
            weight[j + shift] += product[j];
        }
    };
    addProduct(0, n - first, first);
    addProduct(n - first, n, first - n);
}

void Processor::process(const float* const* in, float* const* out, int channels, int count,
                        const Params& params, double* weights) {
    if (channels < 1 || count < 1 || channels_ < 1 || channels > channels_) {
        return;
    }
    const Params p = sanitize(params);
    const double bypassTarget = p.bypass ? 1.0 : 0.0;
    const double listenTarget = p.listen ? 1.0 : 0.0;
    if (!primed_) {
        bypassSwitch_ = bypassTarget;
        listenSwitch_ = listenTarget;
        analyzeFrame(-static_cast<long long>(fftSize_), channels, p);
        primed_ = true;
    }

    const long long ringMask = ringLength_ - 1;
    const long long pendingMask = fftSize_ - 1;
    const long long hopMask = hop_ - 1;
    const long long start = static_cast<long long>(fftSize_) - 1;
    // The running state stays in locals (stores through the output pointers
    // could otherwise alias it) and goes back to the members where
    // analyzeFrame() reads it and at the end.
    double bypass = bypassSwitch_;
    double listen = listenSwitch_;
    double weight = breathWeight_;
    // Once a switch holds its target's bits it keeps them: rate * (+0) + target.
    const auto settled = [&] {
        return std::bit_cast<std::uint64_t>(bypass) == std::bit_cast<std::uint64_t>(bypassTarget) &&
               std::bit_cast<std::uint64_t>(listen) == std::bit_cast<std::uint64_t>(listenTarget);
    };
    bool still = settled();

    // Output of sample i at position e, one at a time.
    const auto emitOne = [&](int i, long long e) {
        const long long o = e - latency_;
        if (!still) {
            bypass = switchRate_ * (bypass - bypassTarget) + bypassTarget;
            listen = switchRate_ * (listen - listenTarget) + listenTarget;
            still = settled();
        }
        const std::size_t outSlot = static_cast<std::size_t>(o & ringMask);
        const std::size_t pendingSlot = static_cast<std::size_t>(o & pendingMask);
        const bool valid = o >= 0;
        for (int c = 0; c < channels; ++c) {
            const double dry = valid ? input_[c][outSlot] : 0.0;
            const double rem = valid ? removal_[c][pendingSlot] : 0.0;
            const double br = valid ? breath_[c][pendingSlot] : 0.0;
            const double value = mix(dry, rem, br, listen, bypass);
            float* dst = out != nullptr ? out[c] : nullptr;
            if (dst != nullptr) {
                dst[i] = static_cast<float>(value);
            }
            removal_[c][pendingSlot] = 0.0;
            breath_[c][pendingSlot] = 0.0;
        }
        const double w = valid ? weights_[pendingSlot] : 0.0;
        weight = std::clamp(w, 0.0, 1.0);
        if (weights != nullptr) {
            weights[i] = weight;
        }
        weights_[pendingSlot] = 0.0;
    };

    // Outputs of samples i ... i + m - 1 at positions from e: the same
    // arithmetic as emitOne, run by run, once the switches hold still and the
    // positions are past the start; each run stops where a ring wraps.
    const auto emit = [&](int i, int m, long long e) {
        while (m > 0 && (!still || e - latency_ < 0)) {
            emitOne(i, e);
            ++i;
            ++e;
            --m;
        }
        while (m > 0) {
            const long long o = e - latency_;
            const long long outSlot = o & ringMask;
            const long long pendingSlot = o & pendingMask;
            const int run =
                static_cast<int>(std::min({static_cast<long long>(m), ringLength_ - outSlot,
                                           static_cast<long long>(fftSize_) - pendingSlot}));
            for (int c = 0; c < channels; ++c) {
                const double* dry = input_[c].data() + outSlot;
                double* rem = removal_[c].data() + pendingSlot;
                double* br = breath_[c].data() + pendingSlot;
                float* dst = out != nullptr && out[c] != nullptr ? out[c] + i : nullptr;
                int s = 0;
                if (dst != nullptr) {
                    // mix() on two samples at once, lane by lane.
                    const dsp::lanes::V2 listenLanes = dsp::lanes::splat(listen);
                    const dsp::lanes::V2 bypassLanes = dsp::lanes::splat(bypass);
                    for (; s + 1 < run; s += 2) {
                        const dsp::lanes::V2 d = dsp::lanes::load(dry + s);
                        dsp::lanes::V2 y = dsp::lanes::load(br + s);
                        if (listen != 1.0) {
                            const dsp::lanes::V2 wet =
                                dsp::lanes::sub(d, dsp::lanes::load(rem + s));
                            y = dsp::lanes::add(
                                wet, dsp::lanes::mul(listenLanes, dsp::lanes::sub(y, wet)));
                        }
                        const dsp::lanes::V2 value =
                            bypass == 1.0
                                ? d
                                : dsp::lanes::add(
                                      y, dsp::lanes::mul(bypassLanes, dsp::lanes::sub(d, y)));
                        dst[s] = static_cast<float>(dsp::lanes::lane0(value));
                        dst[s + 1] = static_cast<float>(dsp::lanes::lane1(value));
                    }
                    for (; s < run; ++s) {
                        dst[s] = static_cast<float>(mix(dry[s], rem[s], br[s], listen, bypass));
                    }
                }
                std::fill(rem, rem + run, 0.0);
                std::fill(br, br + run, 0.0);
            }
            double* pending = weights_.data() + pendingSlot;
            for (int s = 0; s < run; ++s) {
                weight = std::clamp(pending[s], 0.0, 1.0);
                if (weights != nullptr) {
                    weights[i + s] = weight;
                }
            }
            std::fill(pending, pending + run, 0.0);
            i += run;
            e += run;
            m -= run;
        }
    };

    long long e = sampleCounter_;
    for (int i = 0; i < count;) {
        // Up to and including the next sample that completes a frame (hop
        // positions divide the ring, so the run's inputs do not wrap it).
        const int toFrame = static_cast<int>((hopMask - (e & hopMask)) + 1);
        const int m = std::min(toFrame, count - i);
        const bool frameDone = m == toFrame;
        const std::size_t inSlot = static_cast<std::size_t>(e & ringMask);
        for (int c = 0; c < channels; ++c) {
            const float* src = in != nullptr ? in[c] : nullptr;
            double* dst = input_[c].data() + inSlot;
            if (src == nullptr) {
                std::fill(dst, dst + m, 0.0);
                continue;
            }
            // Samples within the limit are their own sanitised value; a run
            // with any other is done again sample by sample.
            bool within = true;
            for (int s = 0; s < m; ++s) {
                const double x = src[i + s];
                within &= std::fabs(x) <= dsp::kSampleLimit;
                dst[s] = x;
            }
            if (!within) {
                for (int s = 0; s < m; ++s) {
                    dst[s] = dsp::sanitise(src[i + s]);
                }
            }
        }
        if (frameDone) {
            // The frame's removal goes in after the outputs before it.
            emit(i, m - 1, e);
            const long long last = e + m - 1;
            sampleCounter_ = last;
            analyzeFrame(last - start, channels, p);
            emitOne(i + m - 1, last);
        } else {
            emit(i, m, e);
        }
        i += m;
        e += m;
    }
    sampleCounter_ = e;
    bypassSwitch_ = bypass;
    listenSwitch_ = listen;
    breathWeight_ = weight;
}

} // namespace zel::breath
