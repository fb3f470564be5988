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

    // The energy followers and the onset hold: what the periodic decision
    // reads besides the rings.
    struct Followers {
        double rumbleSlow = 0.0;
        double rumbleFast = 0.0;
        double voiceSlow = 0.0;
        double fullFast = 0.0;
        double fullSlow = 0.0;
        double onsetHold = 0.0; // s
    };

    // Ready to run as if prepared at 48 kHz.
    RumbleStage();

    void prepare(double sampleRate, int maxBlock);
    void reset();

    // Two channels of `count` samples; in place allowed; null pointers read as
    // silence and null outputs are not written. `cutoffs`, when given, gets
    // the high-pass corner (Hz) each sample ran through, 0 where it did not run.
    void process(const float* const* in, float* const* out, int count, double strength,
                 double* cutoffs = nullptr);

    // Per-sample analysis of one frame (left, right). process runs the same
    // analysis, with the same numbers, a chunk of samples at a time.
    void inspect(const double* frame);
    // The periodic decision on the rings and `followers` (a copy, so that the
    // caller's stay in registers), run every 50 ring writes.
    void analyse(Followers followers);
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
    double onsetHold() const { return followers_.onsetHold; }
    double release() const { return release_; }
    int ringFill() const { return ringFill_; }
    int fadeLength() const { return fadeLength_; }

    // A section's constants for one tuning g and damping k: a = 1/(1 + g(g + k)),
    // a g and (a g) g.
    struct SectionConstants {
        double a = 0.0;
        double ag = 0.0;
        double agg = 0.0;
    };
    using FourthConstants = std::array<SectionConstants, 2>;

    // Sections of several filters or channels side by side, lane by lane: the
    // constants of each lane's tuning beside its two states, laid out as the
    // vector paths load them.
    template <int Lanes> struct SectionLanes {
        alignas(8 * Lanes) double s1[Lanes] = {};
        alignas(8 * Lanes) double s2[Lanes] = {};
        alignas(8 * Lanes) double a[Lanes] = {};
        alignas(8 * Lanes) double ag[Lanes] = {};
        alignas(8 * Lanes) double agg[Lanes] = {};

        void clearStates();
    };

    // Both channels' analysis filters, section by section. The 42 Hz and 5 Hz
    // low-passes run in four lanes (left 42, right 42, left 5, right 5), the
    // 220 Hz low-pass and the 45 Hz high-pass it feeds in two (left, right).
    struct AnalysisFilters {
        std::array<SectionLanes<4>, 2> low;
        std::array<SectionLanes<2>, 2> l220;
        std::array<SectionLanes<2>, 2> hp45;
    };

private:
    static double lowPassWith(double x, Fourth& f, const FourthConstants& c);
    static double highPassWith(double x, Fourth& f, const FourthConstants& c);
    static FourthConstants fourthConstants(double g);
    // Steps after the analysis filters: energies, followers, onset, rings.
    void track(Followers& f, const double* frame, const double* l220, const double* band,
               double rumbleL, double rumbleR);

    AnalysisFilters analysis_{};
    // The main high-pass's three sections, both channels side by side; their
    // constants follow the cutoff sample by sample.
    struct PairStates {
        alignas(16) double s1[2] = {};
        alignas(16) double s2[2] = {};
    };
    std::array<PairStates, 3> main_{};
    Ring ringL220_{};
    Ring ringV_{};
    Ring ringR_{};
    double sampleRate_ = 48000.0;
    double analysisRate_ = 1000.0;
    // One-pole coefficients of the followers and the cutoff's glide.
    double slowCoefficient_ = 0.0;
    double fastCoefficient_ = 0.0;
    double fullSlowCoefficient_ = 0.0;
    double glideCoefficient_ = 0.0;
    Followers followers_{};
    double score_ = 0.0;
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

    // Main high-pass tuning for the last cutoff seen.
    double mainCutoff_ = -1.0;
    double mainG_ = 0.0;
};

} // namespace zel::vocalbox
