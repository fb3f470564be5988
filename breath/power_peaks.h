// Peak, valley and floor analysis of a power spectrum, shared by the breath
// detector's analysis and the sensitivity estimator's input analysis.
#pragma once

#include <array>
#include <vector>

namespace zel::breath {

// The bin of frequency f for an N-point transform at rate fs, clamped to 0 ... N/2.
int frequencyBin(double f, int fftSize, double sampleRate);

// Edges of the 17 shape bands, evenly spaced on a log(f + 100) scale from
// 300 Hz to min(10000, fs/2).
std::array<int, 18> shapeBandEdges(int fftSize, double sampleRate);

// The two cosine tables that weigh the log band energies into the shape.
void shapeTables(std::array<double, 17>& t1, std::array<double, 17>& t2);

// The 17 shape bands of one transform size and rate, with their tables.
struct ShapeBands {
    std::array<int, 18> edges{};
    std::array<double, 17> t1{};
    std::array<double, 17> t2{};

    void prepare(int fftSize, double sampleRate);
};

struct PeakSums {
    double harmonicEnergy = 0.0;
    double sharpness = 0.0;
};

// Bins of the analysis ranges of the peak search.
struct PeakBins {
    int lowSharp = 0;  // 100 Hz
    int highSharp = 0; // 4000 Hz
    int lowHarm = 0;   // 300 Hz
    int highHarm = 0;  // 5000 Hz
};

// The peak search ranges for an N-point transform at rate fs.
PeakBins peakBins(int fftSize, double sampleRate);

// Finds the local maxima of power[0 ... bins - 1], measures the prominence of
// each against its valleys, sums harmonic energy and sharpness over the peaks
// with a prominence of at least 16, and replaces those peaks in floor (which
// holds a copy of power on entry) by straight lines between their valleys.
// peaks must hold at least `bins` ints.
PeakSums flattenPeaks(const double* power, double* floor, int* peaks, int bins,
                      const PeakBins& range);

// c1, c2 of the floor's shape over the 17 bands.
void floorShape(const double* floor, const std::array<int, 18>& edges,
                const std::array<double, 17>& t1, const std::array<double, 17>& t2, double& c1,
                double& c2);
inline void floorShape(const double* floor, const ShapeBands& bands, double& c1, double& c2) {
    floorShape(floor, bands.edges, bands.t1, bands.t2, c1, c2);
}

} // namespace zel::breath
