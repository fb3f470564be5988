/*
 * Runs a stereo signal through a table of sections, slice by slice. runFront copies and sanitises
 * the input and cuts it into chunks of constant depth, the sections work on the slice's buffers in
 * table order, and runBack copies the result out. Stage state carries over from slice to slice, so
 * slices must go through in stream order. Nothing is processed until prepare succeeds.
 */
#include "engine/chain.h"

#include "dsp/sanitise.h"
#include "engine/chain_impl.h"
#include "engine/formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace zel::oneknob {

Chain::Impl::Impl() {
    // The breath rows may not change order: the detector reads the lane the sensitivity row fills,
    // and the extra gain reads the detector's lanes and subtracts its latency position.
    rows = {
        {"plosive", 20.0, &plosive},
        {"rumble", 15.0, &rumble},
        {"gap analysis", 12.0, &gap.analysis()},
        {"breath sensitivity", 14.0, &breath.sensitivity()},
        {"breath detector", 17.0, &breath.detector()},
        {"de-esser", 10.0, &deess},
        {"extra breath gain", 5.0, &breath.extraGain()},
        {"gap gain", 3.0, &gap.gain()},
    };
}

bool Chain::Impl::prepare(double rate, int maxBlock) {
    prepared = false;
    if (maxBlock <= 0 || !isSupportedRate(rate)) {
        return false;
    }
    sliceLength = std::min(maxBlock, kMaxSliceLength);
    layout.clear();
    latencies.assign(rows.size(), 0);
    primingLeft.assign(rows.size(), 0);
    std::int32_t total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChainSetup setup{rate, sliceLength, total, &layout};
        if (!rows[i].section->prepare(setup)) {
            return false;
        }
        const std::int32_t own = rows[i].section->latency();
        if (own < 0) {
            return false;
        }
        latencies[i] = own;
        total += own;
    }
    latency = total;
    outputLags.assign(rows.size(), 0);
    std::int32_t through = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        through += latencies[i];
        // The latency still to come after row i: rows of 0, 100 and 50 frames give a latency of
        // 150 and lags of 150, 50 and 0.
        outputLags[i] = latency - through;
    }
    tail = latency + static_cast<std::int32_t>(std::ceil(rate));
    smoothedAmount.prepare(rate);
    // Has to come before reset(), which returns at once on an unprepared chain and would leave the
    // priming counts at 0.
    prepared = true;
    reset();
    return true;
}

void Chain::Impl::reset() {
    if (!prepared) {
        return;
    }
    for (const ChainRow& row : rows) {
        row.section->reset();
    }
    primingLeft = latencies;
    framesTaken = 0;
    // Held only until the first amount arrives, which is then taken at once instead of being
    // ramped to from the middle.
    smoothedAmount.reset(0.5);
}

Chain::Chain() : impl_(std::make_unique<Impl>()) {}
Chain::~Chain() = default;

bool Chain::prepare(double sampleRate, int maxBlock) {
    try {
        if (impl_->prepare(sampleRate, maxBlock) && prepareSlice(impl_->slice)) {
            return true;
        }
    } catch (const std::exception&) {
    }
    // Also reached when Impl::prepare succeeded but the slice's buffers could not be allocated, so
    // the flag it set is taken back.
    impl_->prepared = false;
    return false;
}

void Chain::reset() {
    impl_->reset();
}

std::int32_t Chain::latency() const {
    return impl_->prepared ? impl_->latency : 0;
}

std::int32_t Chain::tail() const {
    return impl_->prepared ? impl_->tail : 0;
}

int Chain::sliceLength() const {
    return impl_->prepared ? impl_->sliceLength : 0;
}

int Chain::sectionCount() const {
    return static_cast<int>(impl_->rows.size());
}

const char* Chain::sectionName(int section) const {
    return impl_->rows[static_cast<std::size_t>(section)].name;
}

double Chain::sectionWeight(int section) const {
    return impl_->rows[static_cast<std::size_t>(section)].weight;
}

void Chain::insertRow(int at, const ChainRow& row) {
    impl_->rows.insert(impl_->rows.begin() + at, row);
    // The latency, lag and priming vectors still have the old row count until the next prepare.
    impl_->prepared = false;
}

bool Chain::prepareSlice(ChainSlice& slice) const {
    const Impl& c = *impl_;
    if (!c.prepared) {
        return false;
    }
    try {
        const auto n = static_cast<std::size_t>(c.sliceLength);
        slice.chunks.assign(n, ChainSlice::Chunk{});
        slice.stride = static_cast<int>(c.rows.size()) + 1;
        // Room for as many chunks as frames, since a ramping amount makes each chunk a single
        // frame, with one entry per row and one for the output: 8 rows and 512 frames need 9 * 512
        // = 4608.
        slice.liveFrom.assign(n * static_cast<std::size_t>(slice.stride), 0);
        slice.left.assign(n, 0.0f);
        slice.right.assign(n, 0.0f);
        slice.values.assign(static_cast<std::size_t>(c.layout.valueLanes()),
                            std::vector<double>(n, 0.0));
        slice.framePairs.assign(static_cast<std::size_t>(c.layout.frameLanes()),
                                std::vector<std::array<float, 2>>(n, {0.0f, 0.0f}));
    } catch (const std::exception&) {
        return false;
    }
    slice.chunkCount = 0;
    slice.frames = 0;
    return true;
}

void Chain::process(const float* const* in, float* const* out, int frames, double amount) {
    // Without the prepared test runFront would return 0 and p would never move; as it is, an
    // unprepared chain leaves `out` unwritten.
    for (int p = 0; p < frames && impl_->prepared;) {
        const float* inAt[2] = {in != nullptr && in[0] != nullptr ? in[0] + p : nullptr,
                                in != nullptr && in[1] != nullptr ? in[1] + p : nullptr};
        float* outAt[2] = {out != nullptr && out[0] != nullptr ? out[0] + p : nullptr,
                           out != nullptr && out[1] != nullptr ? out[1] + p : nullptr};
        const int taken = runFront(impl_->slice, inAt, frames - p, amount);
        for (int i = 0; i < sectionCount(); ++i) {
            runSection(i, impl_->slice);
        }
        runBack(impl_->slice, out != nullptr ? outAt : nullptr);
        p += taken;
    }
}

int Chain::runFront(ChainSlice& s, const float* const* in, int frames, double amount) {
    Impl& c = *impl_;
    s.chunkCount = 0;
    s.frames = 0;
    s.firstFrame = c.framesTaken;
    if (s.readActivity) {
        s.activity = SliceActivity{};
        s.activity.firstFrame = s.firstFrame;
    }
    if (frames <= 0 || !c.prepared) {
        return 0;
    }
    c.smoothedAmount.follow(amount::chainAmount(amount));
    const float* inL = in != nullptr ? in[0] : nullptr;
    const float* inR = in != nullptr ? in[1] : nullptr;
    const std::size_t rowCount = c.rows.size();

    int p = 0;
    while (p < frames) {
        // Single frames while the amount ramps, else as much as one chunk takes.
        const int n = c.smoothedAmount.running() ? 1 : std::min(frames - p, c.sliceLength);
        // Leaves before advance(), so the ramp takes no step for a frame not taken. n is not cut
        // to the room left: with a slice length of 512 and 1000 frames offered, 4 ramping frames
        // are followed by a chunk of 512 that does not fit, and the call returns 4.
        if (s.frames + n > c.sliceLength) {
            break;
        }
        c.smoothedAmount.advance();
        for (int k = 0; k < n; ++k) {
            const auto at = static_cast<std::size_t>(s.frames + k);
            s.left[at] = inL != nullptr ? dsp::sanitiseFloat(inL[p + k]) : 0.0f;
            s.right[at] = inR != nullptr ? dsp::sanitiseFloat(inR[p + k]) : 0.0f;
        }
        ChainSlice::Chunk& chunk = s.chunks[static_cast<std::size_t>(s.chunkCount)];
        chunk.start = s.frames;
        chunk.frames = n;
        chunk.depths = amount::depthsAt(c.smoothedAmount.value());
        // A section with latency primes on its first frames after a reset;
        // the sections after it, and the output, start past them.
        int* liveFrom = s.liveFrom.data() + static_cast<std::size_t>(s.chunkCount * s.stride);
        const int end = s.frames + n;
        int first = s.frames;
        for (std::size_t i = 0; i < rowCount; ++i) {
            liveFrom[i] = first;
            // Priming that a chunk cannot finish carries over to the next. With latencies of 3 and
            // 2, a first chunk of 10 frames gives starts of 0 and 3 and output from 5; one of 4
            // frames gives 0, 3 and 4, its end, and leaves the second row one frame to prime.
            const int primed = std::min(end - first, c.primingLeft[i]);
            c.primingLeft[i] -= primed;
            first += primed;
        }
        liveFrom[rowCount] = first;
        s.chunkCount += 1;
        s.frames += n;
        p += n;
    }
    c.framesTaken += p;
    if (s.readActivity) {
        s.activity.frames = s.frames;
    }
    return p;
}

void Chain::runSection(int section, ChainSlice& slice) {
    SliceView view(slice, section, impl_->outputLags[static_cast<std::size_t>(section)]);
    impl_->rows[static_cast<std::size_t>(section)].section->process(view);
}

void Chain::runBack(const ChainSlice& s, float* const* out) const {
    float* outCh[2] = {out != nullptr ? out[0] : nullptr, out != nullptr ? out[1] : nullptr};
    const std::vector<float>* signal[2] = {&s.left, &s.right};
    for (int c = 0; c < s.chunkCount; ++c) {
        const ChainSlice::Chunk& chunk = s.chunks[static_cast<std::size_t>(c)];
        const int end = chunk.start + chunk.frames;
        const int firstOutput = s.liveFrom[static_cast<std::size_t>(c * s.stride + s.stride - 1)];
        for (int ch = 0; ch < 2; ++ch) {
            if (outCh[ch] == nullptr) {
                continue;
            }
            // Priming frames come out as silence in their own places, so the output keeps the
            // input's length and begins with latency() zeros after a reset.
            std::fill(outCh[ch] + chunk.start, outCh[ch] + firstOutput, 0.0f);
            std::copy(signal[ch]->begin() + firstOutput, signal[ch]->begin() + end,
                      outCh[ch] + firstOutput);
        }
    }
}

} // namespace zel::oneknob
