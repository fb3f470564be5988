// The optimised plosive stage and detector against the plain step-by-step
// versions in plosive_reference.h: every output bit must agree.
#include "vocalbox/adaptive_plosive.h"
#include "vocalbox/plosive_stage.h"

#include "tests/common/bit_exact.h"
#include "tests/common/signals.h"
#include "tests/vocalbox/plosive_fixtures.h"
#include "tests/vocalbox/plosive_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace ref = zel::test::plosive_ref;
using zel::vocalbox::AdaptivePlosive;
using zel::vocalbox::PlosiveSettings;
using zel::vocalbox::PlosiveStage;

// Double precision, because the signals are built in double and narrowed to float only where the
// stage itself is tested.
constexpr double kPi = std::numbers::pi;

// Both channels must have the same length: the tests loop up to l.size() and index r with the same
// number.
struct Signal {
    std::vector<double> l, r;
};

std::vector<double> noise(double amplitude, std::size_t count, std::uint64_t seed) {
    zel::test::Noise gen(seed);
    std::vector<double> out(count);
    for (double& v : out) {
        v = amplitude * gen.uniform();
    }
    return out;
}

// A damped sinusoid of the given frequency and 1/e decay time from `start`.
void addRing(std::vector<double>& x, double rate, std::size_t start, double freq, double decay,
             double amplitude) {
    // The phase counts from start, so the ring opens with a jump to its full amplitude, cos(0) =
    // 1, and runs on to the end of x. With a decay of 0.012 s at 48 kHz the envelope reaches 1/e
    // after 576 samples.
    for (std::size_t n = start; n < x.size(); ++n) {
        const double k = static_cast<double>(n - start);
        x[n] += amplitude * std::exp(-k / (decay * rate)) * std::cos(2.0 * kPi * freq * k / rate);
    }
}

// Signals that take the detector through its lock, its oscillation test
// (including rings right at the test's frequency and decay limits), its
// quiet paths and extreme magnitudes.
std::vector<std::pair<std::string, Signal>> signals(double rate) {
    const std::size_t count = static_cast<std::size_t>(1.0 * rate);
    std::vector<std::pair<std::string, Signal>> out;

    Signal voice;
    voice.l = zel::test::voiceTone(110.0, rate, count);
    voice.r = zel::test::voiceTone(97.0, rate, count, 0.7);
    // Thumps start at 0.3, 0.53, 0.76 and 0.99 s, so the last one is cut short by the end of the
    // one-second signal.
    for (std::size_t at = static_cast<std::size_t>(0.3 * rate); at < count;
         at += static_cast<std::size_t>(0.23 * rate)) {
        zel::test::addThump(voice.l, 60.0, 0.5, 0.03, rate, at);
        // The right thump starts 200 samples after the left, so the two channels never have their
        // onset on the same sample.
        zel::test::addThump(voice.r, 45.0, 0.3, 0.02, rate, at + 200);
    }
    out.emplace_back("voice with thumps", voice);

    Signal rings;
    rings.l.assign(count, 0.0);
    rings.r.assign(count, 0.0);
    // The limits 25 and 200 Hz each come with a neighbour just below and just above, where a
    // different rounding in one version would flip the decision.
    const double freqs[] = {25.0, 24.999999, 25.000001, 40.0, 200.0, 199.99999, 200.00001, 120.0};
    const double decays[] = {0.012, 0.0119999, 0.0120001, 0.03, 0.065, 0.0649999, 0.0650001};
    std::size_t at = static_cast<std::size_t>(0.1 * rate);
    const std::size_t gap = static_cast<std::size_t>(0.05 * rate);
    // Rings start at 0.1 s and follow every 0.05 s. The strict comparison stops before the slot
    // that would end on the last sample, which leaves the tail of the signal silent.
    for (std::size_t i = 0; at + gap < count; ++i, at += gap) {
        const double f = freqs[i % std::size(freqs)];
        // Dividing i by two holds each decay for two rings while the frequency moves on: rings 0
        // and 1 both use 0.012 s, with 25.0 and 24.999999 Hz.
        const double d = decays[(i / 2) % std::size(decays)];
        // The ring is built in a vector that ends with its slot, because addRing writes to the end
        // of what it is given. Copying just the slot replaces the zeros there and keeps a slow
        // decay from leaking into the next ring.
        std::vector<double> part(at + gap, 0.0);
        addRing(part, rate, at, f, d, 0.4);
        std::copy(part.begin() + static_cast<std::ptrdiff_t>(at), part.end(),
                  rings.l.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<double> other(at + gap, 0.0);
        // The right channel walks the same tables out of step with the left: ring 0 has 25 Hz on
        // the left and 40 Hz on the right.
        addRing(other, rate, at, freqs[(i + 3) % std::size(freqs)], decays[i % std::size(decays)],
                0.2);
        std::copy(other.begin() + static_cast<std::ptrdiff_t>(at), other.end(),
                  rings.r.begin() + static_cast<std::ptrdiff_t>(at));
    }
    out.emplace_back("rings at the test limits", rings);

    Signal mixed;
    mixed.l = noise(0.2, count, 7);
    mixed.r = zel::test::voiceTone(140.0, rate, count, 0.5);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        // Quiet stretches, tiny and huge stretches, steps.
        if (t > 0.2 && t < 0.3) {
            // The samples stay nonzero, but their squares underflow to zero in double precision,
            // so energies vanish while the signal does not.
            mixed.l[n] *= 1e-300;
        } else if (t > 0.4 && t < 0.45) {
            mixed.l[n] = 0.0;
        } else if (t > 0.5 && t < 0.6) {
            // Only the sign of the noise survives, which gives a square wave of random polarity; a
            // sample of exactly zero becomes -1e11.
            mixed.l[n] = mixed.l[n] > 0.0 ? 1e11 : -1e11;
        } else if (t > 0.65 && t < 0.7) {
            // A constant for 50 ms gives one step on entry, another on exit and a flat stretch
            // between them.
            mixed.r[n] = 0.5;
        }
    }
    addRing(mixed.r, rate, static_cast<std::size_t>(0.8 * rate), 50.0, 0.02, 0.8);
    out.emplace_back("noise, silence, huge and steps", mixed);
    return out;
}

// Two fixtures, so that the detector and the stage can be instantiated with different lists of
// rates.
class PlosiveReference : public ::testing::TestWithParam<double> {};
class PlosiveStageReference : public ::testing::TestWithParam<double> {};

TEST_P(PlosiveReference, DetectorMatchesTheStepByStepVersion) {
    const double rate = GetParam();
    const int delay = static_cast<int>(std::lround(0.01 * rate));
    for (const auto& [name, sig] : signals(rate)) {
        AdaptivePlosive fast;
        ref::Detector plain;
        fast.prepare(rate, delay);
        plain.prepare(rate, delay);
        // Counts frames whose third reference output is positive. Two versions that both stay idle
        // would agree trivially, so each signal has to trigger at least once.
        int detected = 0;
        for (std::size_t n = 0; n < sig.l.size(); ++n) {
            // Cutoff changes now and then, including ones that clamp.
            const double cutoff =
                n < sig.l.size() / 2 ? 120.0 : (n < 3 * sig.l.size() / 4 ? 300.0 : 61.5);
            // The cutoff is 120 for the first half, 300 for the third quarter and 61.5 for the
            // rest, and both versions receive it on the same frame.
            const double in[2] = {sig.l[n], sig.r[n]};
            const std::array<double, 3> a = fast.processStereo(in, cutoff);
            const std::array<double, 3> b = plain.process(in, cutoff);
            detected += b[2] > 0.0;
            for (int k = 0; k < 3; ++k) {
                // An assertion that stops the test, since both detectors carry state and one
                // differing sample would drag a flood of later ones with it.
                ASSERT_TRUE(zel::test::sameBits(a[k], b[k]))
                    << name << " at " << n << " output " << k << ": " << a[k] << " vs " << b[k];
            }
        }
        EXPECT_GT(detected, 0) << name;
    }
}

TEST_P(PlosiveReference, DetectorBlocksMatchTheStepByStepVersion) {
    const double rate = GetParam();
    const int delay = static_cast<int>(std::lround(0.01 * rate));
    // Blocks shorter than, equal to and longer than the detector's passes.
    const int sizes[] = {1, 7, 64, 65, 200, 512, 63, 2048};
    for (const auto& [name, sig] : signals(rate)) {
        AdaptivePlosive fast;
        ref::Detector plain;
        fast.prepare(rate, delay);
        plain.prepare(rate, delay);
        std::vector<double> in;
        std::vector<std::array<double, 3>> got;
        std::size_t n = 0;
        // The eight sizes add up to 2960 frames and then repeat. At 48 kHz that makes 134 blocks,
        // of which 52 and 105 run at 61.5 and block 96 at 300, each returning to 120 on the next
        // block.
        for (int block = 0; n < sig.l.size(); ++block) {
            const std::size_t count =
                std::min<std::size_t>(static_cast<std::size_t>(sizes[block % 8]), sig.l.size() - n);
            // The cutoff changes between blocks now and then, including to one that clamps.
            const double cutoff = block % 97 == 96 ? 300.0 : (block % 53 == 52 ? 61.5 : 120.0);
            // processBlock takes interleaved frames, left at 2j and right at 2j + 1, and one
            // cutoff for the whole block; the reference gets that same cutoff with each frame.
            in.resize(2 * count);
            got.resize(count);
            for (std::size_t j = 0; j < count; ++j) {
                in[2 * j] = sig.l[n + j];
                in[2 * j + 1] = sig.r[n + j];
            }
            fast.processBlock(in.data(), static_cast<int>(count), cutoff, got.data());
            for (std::size_t j = 0; j < count; ++j) {
                const std::array<double, 3> want = plain.process(&in[2 * j], cutoff);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(zel::test::sameBits(got[j][k], want[k]))
                        << name << " at " << n + j << " output " << k << ": " << got[j][k] << " vs "
                        << want[k];
                }
            }
            n += count;
        }
    }
}

TEST_P(PlosiveStageReference, StageMatchesTheStepByStepVersion) {
    const double rate = GetParam();
    struct Mode {
        const char* name;
        PlosiveSettings s;
    };
    // The modes hold copies of the settings, so s can be changed and pushed again without touching
    // earlier entries.
    std::vector<Mode> modes;
    modes.push_back({"chain", PlosiveSettings{}});
    PlosiveSettings s;
    s.amount = 1.0;
    s.thresholdDb = -48.0;
    s.lookahead = true;
    modes.push_back({"full depth, lowest threshold, lookahead", s});
    s = PlosiveSettings{};
    s.adaptive = false;
    s.amount = 0.7;
    // Lies off the 0.1 dB grid, so the rounding of the threshold has to agree as well.
    s.thresholdDb = -12.04;
    modes.push_back({"static low band", s});
    // Builds on the previous mode: adaptive stays false and amount stays 0.7.
    s.lowBandOnly = false;
    s.listenRemoved = true;
    s.thresholdDb = 0.0;
    modes.push_back({"static whole, listen", s});
    s = PlosiveSettings{};
    s.lowBandOnly = false;
    s.amount = 2.0;
    s.thresholdDb = -30.05;
    s.cutoffHz = 80.0;
    modes.push_back({"adaptive whole", s});
    s = PlosiveSettings{};
    s.amount = 0.0;
    s.lowBandOnly = false;
    modes.push_back({"amount 0", s});
    // Every mode at the two common rates; the chain's and one static mode elsewhere.
    if (rate != 44100.0 && rate != 48000.0) {
        // The initializer list copies both elements before the assignment replaces the vector's
        // contents.
        modes = {modes[0], modes[2]};
    }

    for (const auto& [name, sig] : signals(rate)) {
        for (const Mode& mode : modes) {
            // A new pair for each signal and mode, so no filter or delay state carries over
            // between combinations.
            PlosiveStage fast;
            ref::Stage plain;
            fast.prepare(rate, 512);
            plain.prepare(rate);
            const std::vector<float> l = zel::test::toFloat(sig.l);
            const std::vector<float> r = zel::test::toFloat(sig.r);
            const std::size_t block = 300;
            std::vector<float> outL(block), outR(block), remL(block), remR(block);
            for (std::size_t pos = 0; pos < l.size(); pos += block) {
                const std::size_t count = std::min(block, l.size() - pos);
                // A fresh copy per block, so the switches below last only while pos is inside
                // their range. At 48 kHz adaptive is flipped for blocks starting at 16200 to
                // 23700, and amount is 0 for those from 32100 to 35700.
                PlosiveSettings st = mode.s;
                // Switch modes part-way, so the blend ramps both ways.
                if (pos > l.size() / 3 && pos < l.size() / 2) {
                    st.adaptive = !st.adaptive;
                }
                if (pos > 2 * l.size() / 3 && pos < 3 * l.size() / 4) {
                    st.amount = 0.0;
                }
                const float* ins[2] = {l.data() + pos, r.data() + pos};
                float* outs[2] = {outL.data(), outR.data()};
                float* rems[2] = {remL.data(), remR.data()};
                fast.process(ins, outs, static_cast<int>(count), st, rems);
                // Filled by position, so the order must follow the fields of ref::Settings. It is
                // taken from st, not mode.s, so that the part-way switches reach the reference
                // too.
                ref::Settings rs{st.amount,      st.adaptive,      st.thresholdDb, st.cutoffHz,
                                 st.lowBandOnly, st.listenRemoved, st.lookahead};
                for (std::size_t i = 0; i < count; ++i) {
                    const float in[2] = {l[pos + i], r[pos + i]};
                    float o[2];
                    float rm[2];
                    plain.sample(in, rs, o, rm);
                    // Main and removed outputs of both channels share one assertion, so a failure
                    // prints all eight values together.
                    ASSERT_TRUE(
                        zel::test::sameBits(outL[i], o[0]) && zel::test::sameBits(outR[i], o[1]) &&
                        zel::test::sameBits(remL[i], rm[0]) && zel::test::sameBits(remR[i], rm[1]))
                        << name << ", " << mode.name << " at " << pos + i << ": " << outL[i] << " "
                        << outR[i] << " " << remL[i] << " " << remR[i] << " vs " << o[0] << " "
                        << o[1] << " " << rm[0] << " " << rm[1];
                }
            }
        }
    }
}

// The detector also runs at 32000 and 192000, the lowest and highest rates that the stage's
// prepare accepts.
INSTANTIATE_TEST_SUITE_P(Rates, PlosiveReference,
                         ::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 32000.0, 192000.0));
INSTANTIATE_TEST_SUITE_P(Rates, PlosiveStageReference,
                         ::testing::Values(44100.0, 48000.0, 88200.0, 96000.0));

} // namespace
