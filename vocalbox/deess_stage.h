// De-esser: a split-band dynamic equaliser that detects sibilance sample by
// sample and cuts two bands at 5 kHz and 7.5 kHz by the detected amount.
#pragma once

#include "dsp/flush.h"
#include "dsp/section.h"
#include "dsp/vector_width.h"
#include "vocalbox/deess_periodicity.h"

#include <array>

namespace zel::vocalbox {

class DeessStage {
public:
    // One second-order section, transposed direct form II: its coefficients
    // and its states, for running a design on its own.
    struct Biquad : dsp::SectionCoefficients {
        double z1 = 0.0;
        double z2 = 0.0;

        double tick(double x) {
            const double y = dsp::sectionStep(*this, z1, z2, x);
            z1 = dsp::flush(z1, 1e-30);
            z2 = dsp::flush(z2, 1e-30);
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
    // silence and null outputs are not written. `gains`, when given, gets the
    // cut's gain (linear, 1 for none) of each sample once prepared.
    void process(const float* const* in, float* const* out, int count, double strength,
                 double* gains = nullptr);

    // The coefficient designs; they leave a Biquad's states alone.
    static void butter(dsp::SectionCoefficients& q, double frequency, double sampleRate,
                       double damping, bool highPass);
    static void bandpass(dsp::SectionCoefficients& section, double frequency, double sampleRate,
                         double q);

    // Whether the filter bank runs four biquads to a 256-bit register: the
    // vector width in force at prepare (dsp/vector_width.h).
    // The same bits either way.
    bool wideBank() const { return wideBank_; }

    int latency() const { return 0; }
    int tail() const { return 0; }

    // Observers.
    bool prepared() const { return prepared_; }
    double sampleRate() const { return sampleRate_; }
    double gain() const { return gain_; }
    double periodicity() const { return periodicity_.peek(); }
    int holdCounter() const { return holdCounter_; }
    int holdLength() const { return holdLength_; }
    int decimation() const { return decimation_; }

    // A section's two states.
    struct SectionState {
        double z1 = 0.0;
        double z2 = 0.0;
    };

    // The analysis bank's sections by name, one T each: the low band, the
    // sibilance high-pass and low-pass (together the sibilance band) and the
    // air band, two sections each, the voice band-pass, and the first cut,
    // which runs on the input beside them.
    template <class T> struct Bank {
        T low1, low2;
        T sibilanceHigh1, sibilanceHigh2;
        T sibilanceLow1, sibilanceLow2;
        T air1, air2;
        T voice;
        T cut1;
    };

    // The envelopes and peaks of the analysed bands that the detector follows.
    struct Levels {
        double lowEnvelope = 0.0;
        double voiceEnvelope = 0.0;
        double sibilanceEnvelope = 0.0;
        double airEnvelope = 0.0;
        double inputFast = 0.0;
        double inputSlow = 0.0;
        double lowPeak = 0.0;
        double sibilancePeak = 0.0;
    };

private:
    // The detection e of a sample while sibilance dominates and no hold runs.
    double detection();

    // One design for both channels, each channel's states.
    Bank<dsp::SectionCoefficients> bankDesign_{};
    std::array<Bank<SectionState>, 2> bankStates_{};
    dsp::SectionCoefficients cut2Design_{};
    std::array<SectionState, 2> cut2States_{};
    DeessPeriodicity periodicity_;
    bool wideBank_ = false;
    double sampleRate_ = 48000.0;
    double envFast_ = 0.0;
    double envSlow_ = 0.0;
    double peakDecay_ = 0.0;
    double attack_ = 0.0;
    double release_ = 0.0;
    Levels levels_{};
    double gain_ = 1.0;
    int decimation_ = 1;
    int decimationCounter_ = 0;
    int holdCounter_ = 0;
    int holdLength_ = 1;
    bool sibilantDominant_ = false;
    bool transient_ = false;
    bool prepared_ = false;
};

} // namespace zel::vocalbox
