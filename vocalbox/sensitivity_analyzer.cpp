/*
 * Turns one power spectrum into level, band shape, flatness and harmonicity features. prepare
 * sizes the buffers and fixes the bin limits, and has to come first, as an empty buffer makes
 * every spectrum count as no signal. measureShape scales the spectrum by its own voice-range
 * energy and leaves the result in spectrum_, which flatness and measureHarmonics then read, so
 * both need a measureShape that returned true before them.
 */
#include "vocalbox/sensitivity_analyzer.h"

#include <algorithm>
#include <cmath>

#include "dsp/fft.h"
#include "dsp/lanes.h"

namespace zel::vocalbox::sensitivity_detail {

void fft(std::vector<std::complex<double>>& x) {
    dsp::fft(x, false);
}

void InputAnalyzer::prepare(double sampleRate, int fftSize) {
    using breath::frequencyBin;
    fftSize_ = fftSize;
    const std::size_t bins = static_cast<std::size_t>(fftSize / 2 + 1);
    spectrum_.assign(bins, 0.0);
    floor_.assign(bins, 0.0);
    peaks_.assign(bins, 0);
    bands_.prepare(fftSize, sampleRate);
    peakBins_ = breath::peakBins(fftSize, sampleRate);
    bin80_ = frequencyBin(80.0, fftSize, sampleRate);
    bin10000_ = frequencyBin(10000.0, fftSize, sampleRate);
    bin8000_ = frequencyBin(8000.0, fftSize, sampleRate);
}

InputAnalyzer::Features InputAnalyzer::analyze(const std::vector<double>& spectrum) {
    Features f;
    // Without a signal the score stays at its default of 1, and the flatness and harmonic fields
    // stay at 0.
    if (measureShape(spectrum, f)) {
        f.flatness = flatness();
        measureHarmonics(f);
    }
    return f;
}

bool InputAnalyzer::measureShape(const std::vector<double>& spectrum, Features& f) {
    const std::size_t bins = spectrum_.size();
    // A longer spectrum is accepted and its extra bins are ignored; a shorter one would be read
    // past its end.
    if (bins == 0 || spectrum.size() < bins) {
        return false;
    }
    const double n2 = static_cast<double>(fftSize_) * static_cast<double>(fftSize_);

    // The three sums in one pass, each in its own order: the total over every
    // bin, the band over 80 Hz ... 10 kHz and the voice over 300 Hz ... 5 kHz
    // (ranges nested, as the bins rise with the frequency).
    const double* x = spectrum.data();
    const int count = static_cast<int>(bins);
    const int lo = peakBins_.lowHarm;
    const int hi = peakBins_.highHarm;
    double total = 0.0;
    double band = 0.0;
    double voice = 0.0;
    int bin = 0;
    for (; bin < bin80_; ++bin) {
        total += x[bin];
    }
    for (; bin < lo; ++bin) {
        total += x[bin];
        band += x[bin];
    }
    for (; bin <= hi; ++bin) {
        total += x[bin];
        band += x[bin];
        voice += x[bin];
    }
    for (; bin <= bin10000_; ++bin) {
        total += x[bin];
        band += x[bin];
    }

    // Normalised two bins at a time, each lane the same (x·0.01)·N² / norm.
    // The total's last additions, the longest chain here, run beside the
    // normalisation above 10 kHz, which needs nothing from them.
    const double norm = std::max(voice, 1e-40);
    // Dividing by the voice sum makes bins lo to hi add up to 0.01·N² at any input level, so the
    // small offsets added later weigh the same for quiet and loud input.
    const dsp::lanes::V2 percent = dsp::lanes::splat(0.01);
    const dsp::lanes::V2 square = dsp::lanes::splat(n2);
    const dsp::lanes::V2 divisor = dsp::lanes::splat(norm);
    double* normalised = spectrum_.data();
    const auto normalisePair = [&](int k) {
        const dsp::lanes::V2 v = dsp::lanes::load(x + k);
        dsp::lanes::store(
            normalised + k,
            dsp::lanes::div(dsp::lanes::mul(dsp::lanes::mul(v, percent), square), divisor));
    };
    const auto normaliseOne = [&](int k) { normalised[k] = x[k] * 0.01 * n2 / norm; };
    int at = 0;
    for (; at + 1 < bin; at += 2) {
        normalisePair(at);
    }
    // With an odd bin one value is left below the boundary. For bin = 5 the pairs cover 0 to 3 and
    // bin 4 goes alone; a pair 4, 5 in the next loop would add x[4] to the total twice.
    if (at < bin) {
        normaliseOne(at++);
    }
    for (; at + 1 < count; at += 2) {
        normalisePair(at);
        total += x[at];
        total += x[at + 1];
    }
    if (at < count) {
        normaliseOne(at);
        total += x[at];
    }
    // Taken from the raw sum, so unlike the normalised bins it still follows the input level.
    f.bandPower = band / n2;
    f.bandFraction = band / std::max(total, 1e-40);
    // spectrum_ is already overwritten here, and both level fields are set even when the result is
    // false.
    if (f.bandPower <= 1e-20 || f.bandFraction <= 1e-6) {
        return false;
    }
    const double* p = spectrum_.data();

    std::array<double, 17> b{};
    double bSum = 0.0;
    for (std::size_t j = 0; j < 17; ++j) {
        double s = 0.0;
        for (int k = bands_.edges[j]; k < bands_.edges[j + 1]; ++k) {
            s += p[k];
        }
        b[j] = s;
        bSum += s;
    }
    const double bDiv = std::max(bSum, 1e-40);
    for (std::size_t j = 0; j < 17; ++j) {
        // The offset keeps an empty band finite, at ln(1e-12), about -27.6.
        f.bandShape[j] = std::log(b[j] / bDiv + 1e-12);
    }
    return true;
}

double InputAnalyzer::flatness() const {
    const double* p = spectrum_.data();
    const int lo = peakBins_.lowHarm;
    double logSum = 0.0;
    double linSum = 0.0;
    for (int k = lo; k <= bin8000_; ++k) {
        logSum += std::log(p[k] + 1e-18);
        linSum += p[k];
    }
    const double count = static_cast<double>(std::max(1, bin8000_ - lo + 1));
    // Geometric mean over arithmetic mean: equal bins give 1, while two bins of 1 and 4 give 2 /
    // 2.5 = 0.8.
    return std::exp(logSum / count) / std::max(linSum / count, 1e-18);
}

void InputAnalyzer::measureHarmonics(Features& f) {
    const std::size_t bins = spectrum_.size();
    std::copy(spectrum_.begin(), spectrum_.end(), floor_.begin());
    const breath::PeakSums sums = breath::flattenPeaks(
        spectrum_.data(), floor_.data(), peaks_.data(), static_cast<int>(bins), peakBins_);
    double floorSum = 0.0;
    for (int k = peakBins_.lowHarm; k <= peakBins_.highHarm; ++k) {
        floorSum += floor_[static_cast<std::size_t>(k)];
    }
    floorSum += 1e-12;

    double c1 = 0.0;
    double c2 = 0.0;
    breath::floorShape(floor_.data(), bands_, c1, c2);
    const double a1 = (c1 + 0.0625) / 0.9375;
    const double a2 = (c2 + 0.40625) / 0.625;
    // The match peaks at 1 for c1 = -0.0625 and c2 = -0.40625, and falls to about 0.37 when one of
    // them is off by its divisor.
    f.templateMatch = std::exp(-(a1 * a1 + a2 * a2));
    // A weighted sum of 2 or less gives 0, 4 gives 0.5, and 6 or more gives 1.
    f.harmonicEvidence =
        std::clamp((0.3 * sums.sharpness + sums.harmonicEnergy / floorSum - 2.0) * 0.25, 0.0, 1.0);
    // Runs from 0 (full match, no harmonics) to 1.5. Full harmonic evidence gives 1.5 whatever the
    // match, as the match terms cancel.
    f.score = (1.0 - f.templateMatch) + (f.templateMatch + 0.5) * f.harmonicEvidence;
}

} // namespace zel::vocalbox::sensitivity_detail
