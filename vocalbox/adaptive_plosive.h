// Adaptive plosive detector: follows the voice's low-frequency cycle, predicts
// it through a burst and reports the non-voice residual and a detection weight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::vocalbox {

class AdaptivePlosive {
public:
    // Throws std::invalid_argument unless 32 kHz <= sampleRate <= 192 kHz and
    // delay == lround(0.01 * sampleRate). Allocates every buffer.
    void prepare(double sampleRate, int delay);

    // Clears all history; the next call sets up the window and settles again.
    void reset();

    // One sample of both channels (undelayed input). Returns the residual of
    // channel 0, of channel 1, and the detection weight. Zeros when unprepared.
    std::array<double, 3> processStereo(const double* input, double cutoffHz);

    // `count` samples, input interleaved (left, right); out[i] is what
    // processStereo would return for sample i. Zeros when unprepared.
    void processBlock(const double* input, int count, double cutoffHz, std::array<double, 3>* out);

private:
    // The branching part of a channel's state. E is the low band
    // delay-aligned with the stage, Tp the voice period.
    struct ChannelState {
        std::vector<double> history;       // E by n mod 3P
        std::vector<double> templateCycle; // one resampled voice cycle
        double holdUntil = 0.0;
        double lastCrossing = 0.0;
        double period = 0.0;
        double previousPeriod = 0.0;
        double previousLevel = 0.0;
        double detection = 0.0;
        double templatePhase = 0.0;
        double samplesLocked = 0.0;
        std::int32_t periodicCount = 0;
        std::int32_t templateLength = 0;
        bool locked = false;
    };

    // The filters and followers both channels run alike, kept side by side
    // (index 0 left, 1 right; rings interleaved by slot). S is the
    // brightness, high-passed power over low-band power.
    struct PairState {
        std::vector<double> windowRing;   // inputs of the first moving average
        std::vector<double> firstAvgRing; // outputs of the first moving average
        std::vector<double> lowBandRing;  // double moving average y
        std::vector<double> brightRing;   // brightness S
        double sum1[2] = {0.0, 0.0};
        double sum2[2] = {0.0, 0.0};
        double eFast[2] = {0.0, 0.0};
        double eSlow[2] = {0.0, 0.0};
        double cycleSum[2] = {0.0, 0.0};   // E^2 since the last upward crossing
        double cycleCount[2] = {0.0, 0.0}; // samples since the last upward crossing
        double previousE[2] = {0.0, 0.0};
        double yFast[2] = {0.0, 0.0};
        double ySlow[2] = {0.0, 0.0};
        double hp1[2] = {0.0, 0.0};      // first high-pass output
        double hpPrevIn[2] = {0.0, 0.0}; // previous input
        double hp2[2] = {0.0, 0.0};      // second high-pass output
        double hpPrev1[2] = {0.0, 0.0};  // previous first-section output
        double brightPower[2] = {0.0, 0.0};
        double oscillationScore[2] = {0.0, 0.0};
        std::int32_t fillCount = 0; // the same for both channels
    };

    // What the side-by-side pass hands the branching pass for one sample.
    struct PairSample {
        double input[2]; // sanitised x
        double aligned[2];
        double previousE[2];
        double cycleSum[2]; // including this sample
        double cycleCount[2];
        int crossings; // bit per channel: E crossed zero upwards here
        double eFast[2];
        double eSlow[2];
        double brightness[2];
        double brightnessBefore[2];
        double oscillationScore[2];
        double yFast[2];
        double ySlow[2];
    };

    static constexpr int kPass = 64; // samples per pass

    void setCutoff(double cutoff);
    void runPairs(const double* input, int count, PairSample* samples);
    void runChannel(ChannelState& c, int ch, const PairSample* samples, int count,
                    std::size_t historyStart, std::array<double, 3>* out);
    bool oscillationFits(double y0, double y1, double y2, double y3, double num, double det) const;
    bool lockStarts(double eFast, double eSlow, double residual, double norm,
                    double brightnessBefore, double brightness) const;

    ChannelState channels_[2];
    PairState pair_;
    double fast_ = 0.0; // 3 ms
    double slow_ = 0.0; // 120 ms
    double highPass_ = 0.0;
    double bright_ = 0.0; // 10 ms
    double osc_ = 0.0;    // 2 ms
    double decay_ = 0.0;  // 12 ms
    double sampleRate_ = 48000.0;
    double currentCutoff_ = 0.0;
    std::int32_t delay_ = 480;
    std::int32_t window_ = 1;
    std::int32_t windowMinusOne_ = 0;
    std::int32_t maxPeriod_ = 1;
    std::int32_t settle_ = 0;
    std::uint64_t n_ = 0;

    // Derived from the constants above so the hot path avoids divisions and
    // transcendental calls whose outcome is already decided.
    std::int64_t tapStep_ = 1;          // Y
    std::size_t windowSlot_ = 0;        // n mod e
    std::size_t lowBandSlot_ = 0;       // n mod (D + 1)
    std::size_t historySlot_ = 0;       // n mod 3P
    std::size_t brightnessSlot_ = 0;    // n mod brightness ring length
    double decayRLow_[2] = {0.0, 0.0};  // r bounds of the decay-time window
    double decayRHigh_[2] = {0.0, 0.0}; // (outer, inner) with a safety margin
    double decayQLow_ = 0.0;            // -a2 bounds of the same window
    double decayQHigh_ = 0.0;
    double freqHLow_[2] = {0.0, 0.0}; // h bounds of the frequency window
    double freqHHigh_[2] = {0.0, 0.0};
};

} // namespace zel::vocalbox
