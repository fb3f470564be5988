// De-esser: a split-band dynamic equaliser that detects sibilance sample by
// sample and cuts two bands at 5 kHz and 7.5 kHz by the detected amount.
#pragma once

#include "dsp/flush.h"
#include "dsp/section.h"
#include "dsp/vector_width.h"

#include <array>

namespace zel::vocalbox {

class DeessStage {
public:
    static constexpr int kRingLength = 256;

    // One second-order section, transposed direct form II.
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
    // silence and null outputs are not written.
    void process(const float* const* in, float* const* out, int count, double strength);

    // Recomputes the periodicity from the rings.
    void updatePeriodicity();

    static void butter(Biquad& q, double frequency, double sampleRate, double damping,
                       bool highPass);
    static void bandpass(Biquad& section, double frequency, double sampleRate, double q);

    // Whether the filter bank runs four biquads to a 256-bit register: the
    // vector width in force at construction or prepare (dsp/vector_width.h).
    // The same bits either way.
    bool wideBank() const { return wideBank_; }

    int latency() const { return 0; }
    int tail() const { return 0; }

    // Observers.
    bool prepared() const { return prepared_; }
    double sampleRate() const { return sampleRate_; }
    double gain() const { return gain_; }
    double periodicity() const { return periodicityPending_ ? pendingPeriodicity() : periodicity_; }
    int holdCounter() const { return holdCounter_; }
    int holdLength() const { return holdLength_; }
    int decimation() const { return decimation_; }

private:
    using Ring = std::array<double, kRingLength>;
    struct Channel {
        std::array<Biquad, 2> low{};
        std::array<Biquad, 2> sibHigh{};
        std::array<Biquad, 2> sibLow{};
        std::array<Biquad, 2> air{};
        Biquad voice{};
        Biquad cut1{};
        Biquad cut2{};
        Ring ring{};
    };

    double periodicityOf(const std::array<Ring, 2>& rings, int pos) const;
    // Marks this analysis point pending; its periodicity is worked out only
    // when the detector reads it (while sibilance dominates) or an observer asks.
    void deferPeriodicity();
    // Before a ring write while a point is pending: keeps what it overwrites.
    void keepForPendingPoint();
    // The pending point's periodicity, from the rings as they stood there.
    double pendingPeriodicity() const;
    // The detection e of a sample while sibilance dominates and no hold runs.
    double detection();

    std::array<Channel, 2> ch_{};
    bool wideBank_ = dsp::vectorWidth() >= dsp::VectorWidth::avx2;
    // Ring writes after an analysis point that leave the 232 samples its
    // search reads alone; the next analysis point comes 32 writes after it.
    static constexpr int kUntouchedWrites = kRingLength - 232;
    static constexpr int kPeriodicityInterval = 32;
    // The ring samples the writes since the pending point overwrote.
    std::array<std::array<double, kPeriodicityInterval - kUntouchedWrites>, 2> clobbered_{};
    int writesSincePending_ = 0;
    int pendingPos_ = 0;
    bool periodicityPending_ = false;
    double sampleRate_ = 48000.0;
    double envFast_ = 0.0;
    double envSlow_ = 0.0;
    double peakDecay_ = 0.0;
    double attack_ = 0.0;
    double release_ = 0.0;
    double lowEnv_ = 0.0;
    double voiceEnv_ = 0.0;
    double sibEnv_ = 0.0;
    double airEnv_ = 0.0;
    double inFast_ = 0.0;
    double inSlow_ = 0.0;
    double lowPeak_ = 0.0;
    double sibPeak_ = 0.0;
    double periodicity_ = 0.0;
    double gain_ = 1.0;
    int decimation_ = 1;
    int decimationCounter_ = 0;
    int ringPos_ = 0;
    int ringFill_ = 0;
    int periodicityCounter_ = 0;
    int holdCounter_ = 0;
    int holdLength_ = 1;
    bool sibilantDominant_ = false;
    bool transient_ = false;
    bool prepared_ = false;
};

} // namespace zel::vocalbox
