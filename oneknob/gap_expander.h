// Downward expander for the gaps between phrases: decides, per sample, how many
// dB the signal should be lowered, from the voice and background levels and a
// periodicity measure taken on a decimated copy of the input.
#pragma once

#include <array>

namespace zel::test {
struct GapExpanderSeam;
} // namespace zel::test

namespace zel::oneknob {

class GapExpander {
public:
    static constexpr int kRingLength = 320;

    // Derives every rate-dependent member and clears the running state.
    void prepare(double sampleRate);
    void reset();

    // One stereo sample in, the requested attenuation in dB (0..36) out.
    double push(const std::array<float, 2>& frame);

    // Moves the applied attenuation one sample towards `depthDb`: quickly
    // (0.5 ms) when it falls, slowly (45 ms) when it rises; exactly 0 once it
    // is negligible and no depth is asked for. Returns the new attenuation.
    double smoothAttenuation(double depthDb) {
        double level = appliedAttenuation_;
        const double rate = level > depthDb ? fastCoefficient : slowCoefficient;
        level = level + (depthDb - level) * rate;
        if (level < 1e-9 && depthDb == 0.0) {
            level = 0.0;
        }
        appliedAttenuation_ = level;
        return level;
    }
    double appliedAttenuation() const { return appliedAttenuation_; }

private:
    friend struct zel::test::GapExpanderSeam;

    // Recomputes the periodicity from the rings.
    void pitch();

    std::array<std::array<double, kRingLength>, 2> rings{};
    double energyLeft = 0.0;
    double energyRight = 0.0;
    double lowPassLeft = 0.0;
    double lowPassRight = 0.0;
    int ringPosition = 0;
    int ringFill = 0;
    int decimationCounter = 0;
    int decimationFactor = 1;
    int analysisCounter = 0;
    int analysisInterval = 1;
    int holdCounter = 0;
    int voiceHold = 1;
    int onsetHold = 1;
    int gapCounter = 0;
    double sampleRate = 0.0;
    double ringRate = 0.0;
    double energyRate = 0.0;
    double lowPassRate = 0.0;
    double voiceFall = 0.0;
    double backgroundRise = 0.0;
    double backgroundFall = 0.0;
    double voiceLevel = -100.0;
    double backgroundLevel = -100.0;
    double periodicity = 0.0;
    double appliedAttenuation_ = 0.0;
    double levelAverage = 0.0;
    double averageRate = 0.0;
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    bool voiceKnown = false;
    bool backgroundKnown = false;
    // Whether the lag search uses 256-bit vectors, from the vector width in
    // force at prepare (the same sums either way).
    bool useWideLags = false;

    struct Centred;
    // Both rings centred, with the sums the lag search needs.
    void centre(Centred& out) const;
    // Best local-peak correlation of one centred ring `c` with running
    // energies `energy`; `rough` holds bounded estimates of r, or is null.
    double channelScore(const double* c, const double* energy, const double* rough) const;
    // Float estimates of r[first..last] for both channels, each within a proven
    // error of the exact value; `usable` false where a window is too weak for
    // that bound to hold.
    void roughCorrelations(const Centred& centred, int first, int last,
                           double (&rough)[2][kRingLength + 1], bool (&usable)[2]) const;
};

} // namespace zel::oneknob
