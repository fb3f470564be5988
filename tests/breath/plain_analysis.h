// The transform, frame analysis, decision search and input analysis written
// out plainly, independently of the library's own helpers, so the tests can
// check the library against them number for number.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace zel::test::plain {

// Running twiddle, started at 1 in every block and multiplied by the step
// after each butterfly.
inline void fft(std::vector<std::complex<double>>& x, bool inverse) {
    using C = std::complex<double>;
    // The product is written out so that its four multiplications and two additions happen in a
    // fixed form. The bit-for-bit comparison depends on the rounding of exactly these operations,
    // so regrouping them can change the last bit.
    const auto mul = [](C a, C b) {
        return C(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
    };
    // The length must be a power of two, because the reordering and the doubling block lengths
    // below both assume it. Lengths 0 and 1 are returned unchanged.
    const std::size_t n = x.size();
    if (n < 2) {
        return;
    }
    // Bit-reversal reordering: j follows m with its bits mirrored, by adding one from the top bit
    // downwards and carrying to the right. For n = 8, m = 1, 2, 3 gives j = 4, 2, 6.
    std::size_t j = 0;
    for (std::size_t m = 1; m < n; ++m) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Each pair is met twice, once from either side, so swapping only when m < j keeps the
        // second meeting from undoing the first. For n = 8 this swaps 1 with 4 and 3 with 6.
        if (m < j) {
            std::swap(x[m], x[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        const C step = std::exp(C(0.0, (inverse ? 2.0 : -2.0) * std::numbers::pi / len));
        for (std::size_t a = 0; a < n; a += len) {
            C w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const C u = x[a + k];
                // Both inputs are read before either output is stored, since the butterfly
                // overwrites the same two slots.
                const C v = mul(x[a + k + len / 2], w);
                x[a + k] = C(u.real() + v.real(), u.imag() + v.imag());
                x[a + k + len / 2] = C(u.real() - v.real(), u.imag() - v.imag());
                w = mul(w, step);
            }
        }
    }
    // Only the inverse is divided by n, so a forward transform followed by an inverse one gives
    // back the input up to rounding.
    if (inverse) {
        for (auto& v : x) {
            v = C(v.real() / n, v.imag() / n);
        }
    }
}

// Nearest bin to a frequency, with halves rounded up and the result held within 0 to n / 2. For
// 300 Hz, n = 2048 and 48000 Hz, 12.8 + 0.5 is floored to 13. For 5000 Hz, n = 512 and 8000 Hz,
// the raw 320 is clamped to 256.
inline int bin(double f, int n, double fs) {
    const double b = std::floor(f * n / fs + 0.5);
    return static_cast<int>(std::clamp(b, 0.0, static_cast<double>(n / 2)));
}

// Seventeen adjoining bands and two cosine weightings that reduce a floor spectrum to two shape
// numbers. The tables depend only on the frame length and the rate, so they are built once.
struct Bands {
    std::array<int, 18> edges{};
    std::array<double, 17> t1{}, t2{};

    Bands() = default;
    Bands(int n, double fs) {
        const double ln400 = 5.991464547107982;
        const double fmax = std::min(10000.0, fs / 2);
        for (int k = 0; k <= 17; ++k) {
            // The edges are evenly spaced in log(f + 100). At k = 0 the formula gives 400 - 100 =
            // 300 Hz, and at k = 17 it gives fmax, which is half the rate when that is below 10000
            // Hz.
            const double f =
                std::exp(ln400 + (static_cast<double>(k) / 17) * (std::log(fmax + 100) - ln400)) -
                100;
            edges[k] = bin(f, n, fs);
        }
        for (int k = 0; k <= 16; ++k) {
            // Halving the two end weights makes each table sum to zero up to rounding. A gain on
            // the whole spectrum adds the same constant to every log and so cancels out of c1 and
            // c2, apart from the effect of the small offset in shape().
            const double w = (k == 0 || k == 16) ? 0.5 : 1.0;
            t1[k] = w * std::cos(std::numbers::pi * k / 16) / 16;
            t2[k] = w * std::cos(2 * std::numbers::pi * k / 16) / 16;
        }
    }

    void shape(const std::vector<double>& floor, double& c1, double& c2) const {
        c1 = 0.0;
        c2 = 0.0;
        for (int j = 0; j < 17; ++j) {
            double sum = 0.0;
            // The upper edge is excluded, so neighbouring bands share no bin. At short frames two
            // edges can coincide, which leaves the band empty; the 1e-9 below then keeps its
            // logarithm finite.
            for (int k = edges[j]; k < edges[j + 1]; ++k) {
                sum += floor[k];
            }
            const double e = sum + 1e-9;
            c1 += t1[j] * std::log(e);
            c2 += t2[j] * std::log(e);
        }
    }
};

// Peaks, valleys, prominence, harmonic energy, sharpness and the floor lines.
inline void peaks(const std::vector<double>& p, std::vector<double>& floor, int b100, int b4000,
                  int b300, int b5000, double& harmonic, double& sharpness) {
    const int bins = static_cast<int>(p.size());
    std::vector<int> at;
    for (int k = 1; k <= bins - 2; ++k) {
        // Both comparisons are strict, so a plateau, an end bin or a bin beside a NaN is not a
        // peak.
        if (p[k] > p[k - 1] && p[k] > p[k + 1]) {
            at.push_back(k);
        }
    }
    // Without any peak the middle bin stands in, so the loop below still has one stretch to
    // measure and at[0] exists.
    if (at.empty()) {
        at.push_back(bins / 2);
    }
    const auto lowest = [&](int from, int to) {
        int m = from;
        for (int k = from; k <= to; ++k) {
            // Strict comparison keeps the leftmost of equal minima. The choice matters because the
            // valley positions bound the sums and the floor lines.
            if (p[k] < p[m]) {
                m = k;
            }
        }
        return m;
    };
    harmonic = 0.0;
    sharpness = 0.0;
    int l = lowest(0, at[0]);
    for (std::size_t i = 0; i < at.size(); ++i) {
        const int pk = at[i];
        // After the last peak, bins takes the place of the next peak, so the valley search runs up
        // to the final bin.
        const int q = i + 1 < at.size() ? at[i + 1] : bins;
        const int r = lowest(pk, q - 1);
        double height = p[l];
        for (int k = l; k <= r; ++k) {
            height = p[k] > height ? p[k] : height;
        }
        // Prominence is the highest power in the stretch over the sum of its two valleys: 32
        // between valleys of 1 and 1 gives 16, which just passes. Two zero valleys give 0 instead
        // of a division by zero, so such a peak is not treated as prominent.
        const double prominence = p[l] + p[r] > 0 ? height / (p[l] + p[r]) : 0.0;
        if (prominence >= 16) {
            // The peak's own bin decides whether it counts, but the whole stretch from valley to
            // valley is summed, even where it reaches outside the range.
            if (b300 <= pk && pk <= b5000 && r >= l) {
                double sum = 0.0;
                for (int k = l; k <= r; ++k) {
                    sum += p[k];
                }
                harmonic += sum;
            }
            if (b100 <= pk && pk <= b4000) {
                // The fifth root compresses the prominence, so a peak of prominence 32 adds 2.
                sharpness += std::pow(prominence, 0.2);
            }
            if (l < r) {
                for (int j = 0; j <= r - l; ++j) {
                    // A prominent peak is replaced by the straight line between its valleys: from
                    // 1 at bin 4 to 3 at bin 8, bin 6 becomes 2. Other bins are not written, so
                    // the caller must pass floor in as a copy of p.
                    floor[l + j] = p[l] + ((p[r] - p[l]) * j) / (r - l);
                }
            }
        }
        // The right valley becomes the left valley of the next peak, so neighbouring stretches
        // share that bin.
        l = r;
    }
}

// Turns one frame's spectra into a score and a switching weight. The running power average carries
// over between calls, so frames must be given in order, and a new signal needs a new object.
struct Analyzer {
    struct Result {
        double c1, c2, harmonicRatio, sharpness, floorSum, powerSum, switchWeight, score;
    };

    Analyzer() = default;
    // The rate gives the power average a time constant of two seconds whatever the hop: 512
    // samples at 48000 Hz give 1 - exp(-0.00533), about 0.0053 per frame.
    Analyzer(double fs, int n, int hop)
        : bands(n, fs), n(n), b100(bin(100, n, fs)), b4000(bin(4000, n, fs)), b300(bin(300, n, fs)),
          b5000(bin(5000, n, fs)), rate(1 - std::exp(-hop / (2 * fs))) {}

    Result analyze(const std::array<std::vector<std::complex<double>>, 2>& x, int channels) {
        const auto power = [](std::complex<double> v) {
            return v.real() * v.real() + v.imag() * v.imag();
        };
        std::vector<double> p(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            p[k] = power(x[0][k]);
            // Two channels are joined by the larger power in each bin, not by their sum. The
            // second spectrum is not read for one channel.
            if (channels == 2) {
                p[k] = std::max(p[k], power(x[1][k]));
            }
        }
        std::vector<double> floor = p;
        Result r{};
        double harmonic = 0.0;
        peaks(p, floor, b100, b4000, b300, b5000, harmonic, r.sharpness);
        r.floorSum = 0.0;
        r.powerSum = 0.0;
        for (int k = b300; k <= b5000; ++k) {
            r.floorSum += floor[k];
        }
        for (int k = b300; k <= b5000; ++k) {
            r.powerSum += p[k];
        }
        r.harmonicRatio = harmonic / (r.floorSum + 1e-12);
        bands.shape(floor, r.c1, r.c2);
        // The average starts at zero and takes in the current frame before it is used below, so
        // even the first frame with power has something to be compared with.
        average = average + (r.powerSum - average) * rate;
        if (average < 1e-36) {
            average = 0.0;
        }
        // The weight lies between 0.5 and 2.5. A frame at the average level reaches the cap and
        // gets 2.5; one with a hundredth of the average power gets 0.5 + 4 * 0.1 = 0.9, which
        // makes switching cheaper in a dip.
        r.switchWeight = 0.5 + 4 * std::min(0.5, std::sqrt(r.powerSum / (average + 1e-36)));
        if (r.powerSum <= 1e-9) {
            r.score = 1;
        } else {
            // u and v are the scaled distances of the shape from the point (-0.0625, -0.40625).
            // There w is 1, and it falls towards 0 further away.
            const double u = (r.c1 + 0.0625) / 0.9375;
            const double v = (r.c2 + 0.40625) / 0.625;
            const double w = std::exp(-(u * u + v * v));
            const double a = std::clamp((0.3 * r.sharpness + r.harmonicRatio - 2) * 0.25, 0.0, 1.0);
            // The score runs from 0 for a matching shape without harmonic evidence to 1.5 for full
            // evidence, where w cancels out. With no match and no evidence it is 1.
            r.score = (1 - w) + (w + 0.5) * a;
        }
        return r;
    }

    Bands bands;
    int n = 0, b100 = 0, b4000 = 0, b300 = 0, b5000 = 0;
    double rate = 0.0;
    double average = 0.0;
};

// Finds the cheapest sequence of two states over a sliding window of up to 48 frames. State 0
// costs cost * score and state 1 costs 1 - score, so low scores favour state 0. push() reports
// whether the oldest frame in the window is in state 0.
struct Tracker {
    std::vector<double> score, weight, cost;
    std::array<std::uint8_t, 48> decision{};
    bool full = false;
    std::uint8_t carried = 0;

    bool push(double s, double w, double sensitivity) {
        if (score.size() == 48) {
            // The oldest frame is about to leave, and decision[1] from the previous push belongs
            // to the frame that now becomes the oldest. It has to be saved before the search
            // overwrites the array.
            carried = decision[1];
            full = true;
            score.erase(score.begin());
            weight.erase(weight.begin());
            cost.erase(cost.begin());
        }
        score.push_back(s);
        weight.push_back(w);
        // Higher sensitivity makes state 0 cheaper: 0 gives about 1.90, 0.5 gives 0.6 and 1 gives
        // about 0.19. Each frame keeps the cost it was pushed with.
        cost.push_back(0.6 * std::pow(10.0, (10 - 20 * sensitivity) / 20));
        const int count = static_cast<int>(score.size());
        const double inf = std::numeric_limits<double>::infinity();
        double a = cost[0] * score[0];
        double b = 1 - score[0];
        // Once frames have been dropped, the path must start in the carried state, so the other
        // start costs infinity. The new search then cannot contradict the decision already made
        // for that frame.
        if (full) {
            (carried == 0 ? b : a) = inf;
        }
        std::array<std::uint8_t, 48> fromA{}, fromB{};
        for (int k = 1; k < count; ++k) {
            const double t = 2 * weight[k];
            // A switch must be strictly cheaper than staying, so ties keep the state. fromA and
            // fromB record which state at k - 1 led to each choice.
            const double a1 = b + t < a ? b + t : a;
            fromA[k] = b + t < a ? 1 : 0;
            const double b1 = b < a + t ? b : a + t;
            fromB[k] = b < a + t ? 1 : 0;
            a = a1 + cost[k] * score[k];
            b = b1 + (1 - score[k]);
            // Only the difference between the two costs matters, so the smaller one is taken off
            // both to stop them growing along the window.
            const double m = std::min(a, b);
            a -= m;
            b -= m;
        }
        decision[count - 1] = b < a ? 1 : 0;
        // Walks back from the cheaper final state, with a tie going to state 0, and rewrites every
        // decision in the window. A new frame can therefore change earlier ones.
        for (int k = count - 1; k >= 1; --k) {
            decision[k - 1] = decision[k] == 0 ? fromA[k] : fromB[k];
        }
        return decision[0] == 0;
    }
};

// Judges a single power spectrum with the same shape and peak measures as Analyzer, but keeps no
// state between calls, so the order of calls does not matter.
struct InputAnalyzer {
    struct Result {
        double bandPower = 0, bandFraction = 0, score = 1, templateMatch = 0, harmonicEvidence = 0,
               flatness = 0;
        std::array<double, 17> shape{};
    };

    InputAnalyzer() = default;
    InputAnalyzer(double fs, int n)
        : bands(n, fs), n(n), b100(bin(100, n, fs)), b4000(bin(4000, n, fs)), b300(bin(300, n, fs)),
          b5000(bin(5000, n, fs)), b80(bin(80, n, fs)), b10000(bin(10000, n, fs)),
          b8000(bin(8000, n, fs)) {}

    Result analyze(const std::vector<double>& s) const {
        Result r;
        const double n2 = static_cast<double>(n) * n;
        double band = 0.0, total = 0.0;
        for (int k = b80; k <= b10000; ++k) {
            band += s[k];
        }
        for (int k = 0; k <= n / 2; ++k) {
            total += s[k];
        }
        r.bandPower = band / n2;
        r.bandFraction = band / std::max(total, 1e-40);
        // Input that is too quiet, or almost wholly outside the 80 to 10000 Hz band, returns early
        // with score 1. The power and fraction are already set; the other fields keep their zeros.
        if (r.bandPower <= 1e-20 || r.bandFraction <= 1e-6) {
            return r;
        }
        double voice = 0.0;
        for (int k = b300; k <= b5000; ++k) {
            voice += s[k];
        }
        std::vector<double> p(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            // Scales the spectrum so that the 300 to 5000 Hz range sums to 0.01 * n2. The fixed
            // small offsets further down then weigh the same at any input level.
            p[k] = ((s[k] * 0.01) * n2) / std::max(voice, 1e-40);
        }
        std::array<double, 17> b{};
        double bSum = 0.0;
        for (int j = 0; j < 17; ++j) {
            for (int k = bands.edges[j]; k < bands.edges[j + 1]; ++k) {
                b[j] += p[k];
            }
        }
        for (int j = 0; j < 17; ++j) {
            bSum += b[j];
        }
        for (int j = 0; j < 17; ++j) {
            r.shape[j] = std::log(b[j] / std::max(bSum, 1e-40) + 1e-12);
        }
        double logs = 0.0, sum = 0.0;
        for (int k = b300; k <= b8000; ++k) {
            logs += std::log(p[k] + 1e-18);
            sum += p[k];
        }
        const double count = b8000 - b300 + 1;
        // Geometric mean over arithmetic mean: close to 1 when all bins are equal and near 0 when
        // a few bins hold most of the power.
        r.flatness = std::exp(logs / count) / std::max(sum / count, 1e-18);
        std::vector<double> floor = p;
        double harmonic = 0.0, sharpness = 0.0;
        peaks(p, floor, b100, b4000, b300, b5000, harmonic, sharpness);
        double floorSum = 0.0;
        for (int k = b300; k <= b5000; ++k) {
            floorSum += floor[k];
        }
        floorSum = floorSum + 1e-12;
        double c1 = 0.0, c2 = 0.0;
        bands.shape(floor, c1, c2);
        const double u = (c1 + 0.0625) / 0.9375;
        const double v = (c2 + 0.40625) / 0.625;
        r.templateMatch = std::exp(-(u * u + v * v));
        r.harmonicEvidence =
            std::clamp((0.3 * sharpness + harmonic / floorSum - 2) * 0.25, 0.0, 1.0);
        r.score = (1 - r.templateMatch) + (r.templateMatch + 0.5) * r.harmonicEvidence;
        return r;
    }

    Bands bands;
    int n = 0, b100 = 0, b4000 = 0, b300 = 0, b5000 = 0, b80 = 0, b10000 = 0, b8000 = 0;
};

} // namespace zel::test::plain
