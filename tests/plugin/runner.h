// Feeds a fixed test signal through one effect instance block by block and
// keeps what comes out, so runs that differ only in automation can be
// compared sample for sample.
#pragma once

#include "tests/plugin/plugin_fixture.h"

#include "tests/common/signals.h"

#include <vector>

namespace zel::oneknob::test {

using zel::test::testSignal;

class Runner {
public:
    Runner(int32 channels = 2, int32 maxBlock = 4096, int32 sampleSize = kSample32,
           double rate = 44100.0)
        : inst(makeInstance()), block(channels, channels, maxBlock, sampleSize),
          channels_(channels), wide_(sampleSize == kSample64) {
        if (channels == 1) {
            SpeakerArrangement mono = SpeakerArr::kMono;
            EXPECT_EQ(inst.processor()->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
        }
        EXPECT_EQ(inst.plugin->start(rate, maxBlock, sampleSize), kResultOk);
        out.resize(channels);
    }

    // Fills the next n input samples, processes them and keeps the output.
    tresult step(int32 n, IParameterChanges* changes = nullptr) {
        fill(n);
        block.setInputSilence(inputSilence);
        const tresult r = block.process(inst.processor(), n, changes);
        for (int c = 0; c < channels_; ++c) {
            for (int32 i = 0; i < n; ++i) {
                out[c].push_back(wide_ ? block.out64(c)[i] : block.out32(c)[i]);
            }
        }
        pos += n;
        return r;
    }

    // Processes `total` samples in blocks of at most `size`.
    void run(std::int64_t total, int32 size) {
        while (total > 0) {
            const int32 n = static_cast<int32>(std::min<std::int64_t>(total, size));
            ASSERT_EQ(step(n), kResultOk);
            total -= n;
        }
    }

    void fill(int32 n) {
        for (int c = 0; c < channels_; ++c) {
            for (int32 i = 0; i < n; ++i) {
                const double x = ((zeroInput >> c) & 1u) != 0 ? 0.0 : testSignal(pos + i, c);
                if (wide_) {
                    block.in64(c)[i] = x;
                } else {
                    block.in32(c)[i] = static_cast<float>(x);
                }
            }
        }
    }

    double param(ParamID id) const { return inst.controller()->getParamNormalized(id); }

    Instance inst;
    AudioBlock block;
    std::vector<std::vector<double>> out;
    std::int64_t pos = 0;
    // Input silence flags sent with each block, and channels fed zeros.
    std::uint64_t inputSilence = 0;
    std::uint64_t zeroInput = 0;

private:
    int32 channels_;
    bool wide_;
};

// Samples [from, to) of channel 0 of two runs are identical.
inline bool sameOutput(const Runner& a, const Runner& b, std::size_t from, std::size_t to) {
    for (std::size_t c = 0; c < a.out.size(); ++c) {
        for (std::size_t i = from; i < to; ++i) {
            if (a.out[c].at(i) != b.out[c].at(i)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace zel::oneknob::test
