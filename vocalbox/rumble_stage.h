// Rumble removal: watches the low end for steady rumble below the voice and,
// while it lasts, runs a 6th-order high-pass whose cutoff stays under the voice.
#pragma once

#include <array>
#include <utility>

namespace zel::vocalbox {

class RumbleStage {
public:
    static constexpr int kRingLength = 512;

    // One two-pole state-variable section: the two integrator states.
    struct Filter {
        double s1 = 0.0;
        double s2 = 0.0;
    };

    using Fourth = std::array<Filter, 2>;
    using Ring = std::array<std::array<double, kRingLength>, 2>;

    // Ready to run as if prepared at 48 kHz.
    RumbleStage();

    void prepare(double sampleRate, int maxBlock);
    void reset();

    // Two channels of `count` samples; in place allowed; null pointers read as
    // silence and null outputs are not written.
    void process(const float* const* in, float* const* out, int count, double strength);

    // Per-sample analysis of one frame (left, right). process runs the same
    // analysis, with the same numbers, a chunk of samples at a time.
    void inspect(const double* frame);
    // The periodic decision, run every 50 ring writes.
    void analyse();
    // Fundamental (Hz) and normalised correlation of a ring; (0, 0) when no lag qualifies.
    std::pair<double, double> pitch(const Ring& ring, double minFrequency) const;

    static double lowPass(double x, Fourth& f, double g);
    static double highPass(double x, Fourth& f, double g);

    // Whether the analysis filters, the pitch sums and the high-pass
    // constants run in 256-bit registers: the vector width in force at
    // prepare (dsp/vector_width.h). The same numbers either way.
    bool wideRegisters() const { return wideRegisters_; }

    int latency() const { return 0; }
    int tail() const { return 0; }

    // Observers.
    double sampleRate() const { return sampleRate_; }
    bool detected() const { return detected_; }
    bool active() const { return active_; }
    bool fading() const { return fading_; }
    double cutoff() const { return cutoff_; }
    double voicePitch() const { return voicePitch_; }
    double score() const { return score_; }
    double onsetHold() const { return onsetHold_; }
    double release() const { return release_; }
    int ringFill() const { return ringFill_; }
    int fadeLength() const { return fadeLength_; }

private:
    // Per-tuning section constants a, a*g and (a*g)*g for the two Butterworth
    // sections of the analysis filters.
    struct SectionConstants {
        double a = 0.0;
        double ag = 0.0;
        double agg = 0.0;
    };
    using FourthConstants = std::array<SectionConstants, 2>;

    static double lowPassWith(double x, Fourth& f, const FourthConstants& c);
    static double highPassWith(double x, Fourth& f, const FourthConstants& c);
    static FourthConstants fourthConstants(double g);
    // The followers and the onset hold, held in registers through a block and
    // kept in the members whenever the decision reads them.
    struct Tracking {
        double rumbleSlow;
        double rumbleFast;
        double voiceSlow;
        double fullFast;
        double fullSlow;
        double onsetHold;
    };
    Tracking tracking() const;
    void keep(const Tracking& t);
    // Steps after the analysis filters: energies, followers, onset, rings.
    void track(Tracking& t, const double* frame, const double* l220, const double* band,
               double rumbleL, double rumbleR);

    // 42 Hz low-pass, 5 Hz low-pass, 220 Hz low-pass, 45 Hz high-pass; left, right.
    std::array<Fourth, 2> lp42_{};
    std::array<Fourth, 2> lp5_{};
    std::array<Fourth, 2> lp220_{};
    std::array<Fourth, 2> hp45_{};
    std::array<std::array<Filter, 3>, 2> main_{};
    Ring ringL220_{};
    Ring ringV_{};
    Ring ringR_{};
    double sampleRate_ = 48000.0;
    double analysisRate_ = 1000.0;
    std::array<double, 4> tunings_{};
    std::array<double, 4> coefficients_{};
    double rumbleSlow_ = 0.0;
    double rumbleFast_ = 0.0;
    double voiceSlow_ = 0.0;
    double fullFast_ = 0.0;
    double fullSlow_ = 0.0;
    double score_ = 0.0;
    double onsetHold_ = 0.0;
    double release_ = 0.0;
    double voicePitch_ = 0.0;
    double cutoff_ = 0.0;
    int decimation_ = 48;
    int decimationCounter_ = 0;
    int ringPos_ = 0;
    int ringFill_ = 0;
    int analysisCounter_ = 0;
    int fadePos_ = 0;
    int fadeLength_ = 12000;
    bool detected_ = false;
    bool active_ = false;
    bool fading_ = false;
    bool wideRegisters_ = false;

    // Derived from the tunings in prepare (same values the section equations give).
    std::array<FourthConstants, 4> analysisConstants_{};
    // Main high-pass tuning for the last cutoff seen.
    double mainCutoff_ = -1.0;
    double mainG_ = 0.0;
};

} // namespace zel::vocalbox
