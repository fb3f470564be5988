#include "breath/power_peaks.h"

#include "dsp/lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace zel::breath {

int frequencyBin(double f, int fftSize, double sampleRate) {
    const double b = std::floor(f * static_cast<double>(fftSize) / sampleRate + 0.5);
    const int top = fftSize / 2;
    if (!(b > 0.0)) {
        return 0;
    }
    if (b >= static_cast<double>(top)) {
        return top;
    }
    return static_cast<int>(b);
}

std::array<int, 18> shapeBandEdges(int fftSize, double sampleRate) {
    std::array<int, 18> edges{};
    const double fmax = std::min(10000.0, sampleRate / 2.0);
    const double ln400 = std::log(400.0);
    const double span = std::log(fmax + 100.0) - ln400;
    for (int k = 0; k <= 17; ++k) {
        const double f = std::exp(ln400 + (static_cast<double>(k) / 17.0) * span) - 100.0;
        edges[static_cast<std::size_t>(k)] = frequencyBin(f, fftSize, sampleRate);
    }
    return edges;
}

void shapeTables(std::array<double, 17>& t1, std::array<double, 17>& t2) {
    for (int k = 0; k <= 16; ++k) {
        const double w = (k == 0 || k == 16) ? 0.5 : 1.0;
        const double kd = static_cast<double>(k);
        t1[static_cast<std::size_t>(k)] = w * std::cos(std::numbers::pi * kd / 16.0) / 16.0;
        t2[static_cast<std::size_t>(k)] = w * std::cos(2.0 * std::numbers::pi * kd / 16.0) / 16.0;
    }
}

void ShapeBands::prepare(int fftSize, double sampleRate) {
    edges = shapeBandEdges(fftSize, sampleRate);
    shapeTables(t1, t2);
}

PeakBins peakBins(int fftSize, double sampleRate) {
    PeakBins bins;
    bins.lowSharp = frequencyBin(100.0, fftSize, sampleRate);
    bins.highSharp = frequencyBin(4000.0, fftSize, sampleRate);
    bins.lowHarm = frequencyBin(300.0, fftSize, sampleRate);
    bins.highHarm = frequencyBin(5000.0, fftSize, sampleRate);
    return bins;
}

namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// Harmonic energy, sharpness and the floor line of a peak at p between its
// valleys left and right whose prominence is at least 16.
void addProminentPeak(const double* power, double* floor, int left, int p, int right,
                      double prominence, const PeakBins& range, PeakSums& sums) {
    if (range.lowHarm <= p && p <= range.highHarm && right >= left) {
        double energy = 0.0;
        for (int k = left; k <= right; ++k) {
            energy += power[k];
        }
        sums.harmonicEnergy += energy;
    }
    if (range.lowSharp <= p && p <= range.highSharp) {
        sums.sharpness += std::pow(prominence, 0.2);
    }
    if (left < right) {
        const double pl = power[left];
        const double rise = power[right] - pl;
        const double width = static_cast<double>(right - left);
        for (int j = 0; j <= right - left; ++j) {
            floor[left + j] = pl + rise * static_cast<double>(j) / width;
        }
    }
}

// The search for any spectrum: plateaus and ties included.
PeakSums flattenAnyPeaks(const double* power, double* floor, int* peaks, int bins,
                         const PeakBins& range) {
    PeakSums sums;
    int peakCount = 0;
    // Written without a branch: the comparisons on a noisy spectrum are
    // unpredictable. peaks[peakCount] is overwritten until a peak is kept.
    for (int k = 1; k <= bins - 2; ++k) {
        peaks[peakCount] = k;
        const bool rises = power[k] > power[k - 1];
        const bool falls = power[k] > power[k + 1];
        peakCount += static_cast<int>(rises & falls);
    }
    if (peakCount == 0) {
        peaks[peakCount++] = bins / 2;
    }

    // Lowest bin of the minimum over [from, to].
    auto valley = [power](int from, int to) {
        int at = from;
        double least = power[from];
        for (int k = from + 1; k <= to; ++k) {
            if (power[k] < least) {
                least = power[k];
                at = k;
            }
        }
        return at;
    };

    int left = valley(0, peaks[0]);
    for (int i = 0; i < peakCount; ++i) {
        const int p = peaks[i];
        const int next = i + 1 < peakCount ? peaks[i + 1] : bins;
        const int right = valley(p, next - 1);
        double height = power[left];
        for (int k = left + 1; k <= right; ++k) {
            height = std::max(height, power[k]);
        }
        const double base = power[left] + power[right];
        const double prominence = base > 0.0 ? height / base : 0.0;
        if (prominence >= 16.0) {
            addProminentPeak(power, floor, left, p, right, prominence, range, sums);
        }
        left = right;
    }
    return sums;
}

} // namespace

PeakSums flattenPeaks(const double* power, double* floor, int* peaks, int bins,
                      const PeakBins& range) {
    if (bins < 3) {
        return flattenAnyPeaks(power, floor, peaks, bins, range);
    }
    // When no two neighbouring bins compare equal (no ties, no NaN), the
    // spectrum alternates strictly between rising and falling runs, so its
    // turning points alternate valley, peak, valley, ..., valley: the valleys
    // around a peak are the unique minima the general search finds, and the
    // peak itself is the unique maximum between them. One pass lists the
    // turning points in order (valleys at the ends included); a tie sends the
    // spectrum to the general search.
    int* turns = peaks;
    int count = 0;
    int peakCount = 0;
    bool tie = false;
    // Bit b of a word is bin k = base + b. rises: power[k + 1] > power[k];
    // drops: power[k + 1] < power[k]. Past the last bin the spectrum counts as
    // rising, before bin 0 as dropping, so the end bins read as valleys when
    // they are below their neighbour.
    const int last = bins - 1;
    std::uint64_t rosePrev = 0; // rises of bin base - 1
    std::uint64_t dropPrev = 1;
    for (int base = 0; base < bins; base += 64) {
        std::uint64_t rises = 0;
        std::uint64_t drops = 0;
        if (base + 64 <= last) {
            // Bits of bins at + 0 ... at + 7, shifted by constants.
            const auto eight = [](const double* at, std::uint64_t& rose, std::uint64_t& dropped) {
                unsigned up = 0;
                unsigned down = 0;
                const auto pair = [&](int offset) {
                    const dsp::lanes::V2 here = dsp::lanes::load(at + offset);
                    const dsp::lanes::V2 next = dsp::lanes::load(at + offset + 1);
                    up |= static_cast<unsigned>(dsp::lanes::lessBits(here, next)) << offset;
                    down |= static_cast<unsigned>(dsp::lanes::lessBits(next, here)) << offset;
                };
                pair(0);
                pair(2);
                pair(4);
                pair(6);
                rose = up;
                dropped = down;
            };
            for (int b = 0; b < 64; b += 8) {
                std::uint64_t rose = 0;
                std::uint64_t dropped = 0;
                eight(power + base + b, rose, dropped);
                rises |= rose << b;
                drops |= dropped << b;
            }
            tie |= (rises | drops) != ~std::uint64_t{0};
        } else {
            for (int b = 0; b < 64 && base + b < last; ++b) {
                const double here = power[base + b];
                const double next = power[base + b + 1];
                rises |= static_cast<std::uint64_t>(here < next) << b;
                drops |= static_cast<std::uint64_t>(next < here) << b;
                tie |= !(here < next) && !(next < here);
            }
            if (last - base < 64) {
                rises |= std::uint64_t{1} << (last - base);
            }
        }
        const std::uint64_t peakBits = ((rises << 1) | rosePrev) & drops;
        std::uint64_t turnBits = peakBits | (((drops << 1) | dropPrev) & rises);
        rosePrev = rises >> 63;
        dropPrev = drops >> 63;
        peakCount += std::popcount(peakBits);
        while (turnBits != 0) {
            turns[count++] = base + std::countr_zero(turnBits);
            turnBits &= turnBits - 1;
        }
    }
    if (tie || peakCount == 0 || count != 2 * peakCount + 1) {
        return flattenAnyPeaks(power, floor, peaks, bins, range);
    }

    // 64 peaks at a time: a cheap bound rules most out, then the rest get
    // the exact test in order. A height below fl(base * kSurelyBelow), with
    // that product a normal number, makes height / base less than
    // kSurelyBelow * (1 + 2^-53) < 16 - 2^-50, a quotient that cannot round
    // up to 16.
    constexpr double kSurelyBelow = 15.99;
    PeakSums sums;
    for (int first = 0; first < peakCount; first += 64) {
        const int chunk = std::min(64, peakCount - first);
        std::uint64_t open = 0;
        for (int b = 0; b < chunk; ++b) {
            const int* at = turns + 2 * (first + b);
            const double bound = (power[at[0]] + power[at[2]]) * kSurelyBelow;
            const bool ruledOut = power[at[1]] < bound && bound >= kSmallestNormal;
            open |= static_cast<std::uint64_t>(!ruledOut) << b;
        }
        while (open != 0) {
            const int b = std::countr_zero(open);
            open &= open - 1;
            const int* at = turns + 2 * (first + b);
            const double base = power[at[0]] + power[at[2]];
            const double prominence = base > 0.0 ? power[at[1]] / base : 0.0;
            if (prominence >= 16.0) {
                addProminentPeak(power, floor, at[0], at[1], at[2], prominence, range, sums);
            }
        }
    }
    return sums;
}

void floorShape(const double* floor, const std::array<int, 18>& edges,
                const std::array<double, 17>& t1, const std::array<double, 17>& t2, double& c1,
                double& c2) {
    c1 = 0.0;
    c2 = 0.0;
    for (std::size_t j = 0; j < 17; ++j) {
        double energy = 0.0;
        for (int k = edges[j]; k < edges[j + 1]; ++k) {
            energy += floor[k];
        }
        const double e = energy + 1e-9;
        const double logE = std::log(e);
        c1 += t1[j] * logE;
        c2 += t2[j] * logE;
    }
}

} // namespace zel::breath
