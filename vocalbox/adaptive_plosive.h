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
    // Per-channel state. E is the low band delay-aligned with the stage, S the
    // brightness (high-passed power over low-band power), Tp the voice period.
    struct ChannelState {
        std::vector<double> windowRing;    // inputs of the first moving average
        std::vector<double> firstAvgRing;  // outputs of the first moving average
        std::vector<double> lowBandRing;   // double moving average y
        std::vector<double> brightRing;    // brightness S
        std::vector<double> history;       // delay-aligned low band E
        std::vector<double> templateCycle; // one resampled voice cycle
        double yFast = 0.0;
        double ySlow = 0.0;
        double holdUntil = 0.0;
        double sum1 = 0.0;
        double sum2 = 0.0;
        double previousE = 0.0;
        double lastCrossing = 0.0;
        double period = 0.0;
        double previousPeriod = 0.0;
        double previousLevel = 0.0;
        double cycleCount = 0.0;
        double cycleSum = 0.0;
        double eFast = 0.0;
        double eSlow = 0.0;
        double detection = 0.0;
        double templatePhase = 0.0;
        double samplesLocked = 0.0;
        double hp1 = 0.0;      // first high-pass output
        double hpPrevIn = 0.0; // previous input
        double hp2 = 0.0;      // second high-pass output
        double hpPrev1 = 0.0;  // previous first-section output
        double brightPower = 0.0;
        double oscillationScore = 0.0;
        std::int32_t fillCount = 0;
        std::int32_t periodicCount = 0;
        std::int32_t templateLength = 0;
        bool locked = false;
    };

    // Throws std::invalid_argument unless 32 kHz <= sampleRate <= 192 kHz and
    // delay == lround(0.01 * sampleRate). Allocates every buffer.
    void prepare(double sampleRate, int delay);

    // Clears all history; the next call sets up the window and settles again.
    void reset();

    // One sample of both channels (undelayed input). Returns the residual of
    // channel 0, of channel 1, and the detection weight. Zeros when unprepared.
    std::array<double, 3> processStereo(const double* input, double cutoffHz);

private:
    // Ring slots of the current sample n, shared by both channels. e is the
    // moving-average length, D the stage delay, P the longest period in
    // samples and Y the oscillation test's tap spacing.
    struct RingSlots {
        std::size_t window;  // n mod e: both moving-average rings
        std::size_t lowBand; // n mod (D + 1): the newest low-band value
        std::size_t aligned; // lowBand - (D - e + 1), wrapped: the low band aligned with the delay
        std::size_t taps[3]; // lowBand - Y, - 2Y, - 3Y, wrapped
        std::size_t history; // n mod 3P
        std::size_t brightness; // n mod brightness ring length
    };

    void setCutoff(double cutoff);
    double runChannel(ChannelState& c, double x, const RingSlots& slots);
    bool oscillationTest(double y0, double y1, double y2, double y3) const;
    bool lockStarts(const ChannelState& c, double residual, double norm, double brightnessBefore,
                    double brightness) const;

    ChannelState channels_[2];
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
