/*
 * Runs the plosive, rumble and de-esser stages on the slice's left and right buffers in place,
 * with the fixed settings of Controls. When the slice's record is wanted, each stage also writes a
 * trace per frame into buffers that prepare sized to the slice length, and the record is filled
 * from them after the stage has run. Traces are indexed by place in the slice, like the audio, and
 * are read only within the same call.
 */
#include "engine/repair_sections.h"

#include "engine/controls.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zel::oneknob {

bool PlosiveSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    // Read after the stage is prepared, and kept for the chain to ask for.
    latency_ = stage_.latency();
    const auto n = static_cast<std::size_t>(setup.sliceLength);
    detection_.assign(n, 0.0);
    removal_.assign(n, 0.0);
    removedLeft_.assign(n, 0.0f);
    removedRight_.assign(n, 0.0f);
    plosives_.prepare(setup.sampleRate);
    return true;
}

void PlosiveSection::reset() {
    stage_.reset();
    plosives_.reset();
}

void PlosiveSection::process(SliceView& slice) {
    const Controls controls;
    SliceActivity* activity = slice.activity();
    slice.forEachRun([&](int first, int end) {
        // Audio and traces are moved by the same first, so for a run of frames 100 to 299 the
        // stage gets 200 frames and detection_[100] still belongs to frame 100.
        float* io[2] = {slice.left() + first, slice.right() + first};
        float* removed[2] = {removedLeft_.data() + first, removedRight_.data() + first};
        const vocalbox::PlosiveTrace trace{detection_.data() + first, removal_.data() + first};
        stage_.process(io, io, end - first, controls.plosive,
                       activity != nullptr ? removed : nullptr,
                       activity != nullptr ? &trace : nullptr);
    });
    if (activity == nullptr) {
        return;
    }
    // The trace holds the share removed, so a removal of 0.25 reads as a gain of 0.75.
    activity->plosive = readGain(slice, [&](int k) { return 1.0 - removal_[k]; });
    // What the stage took in is what it gave out and what it took away.
    const auto energyIn = [&](int k) {
        // The input has been overwritten by now, so it is rebuilt: 0.3 left in the buffer and 0.1
        // removed stand for 0.4 taken in.
        return energyOf(static_cast<double>(slice.left()[k]) + removedLeft_[k],
                        static_cast<double>(slice.right()[k]) + removedRight_[k]);
    };
    plosives_.read(
        slice, activity->plosives, [&](int k) { return detection_[k] > 0.0; }, energyIn);
}

bool RumbleSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    const auto n = static_cast<std::size_t>(setup.sliceLength);
    cutoffs_.assign(n, 0.0);
    energyIn_.assign(n, 0.0);
    return true;
}

void RumbleSection::process(SliceView& slice) {
    SliceActivity* activity = slice.activity();
    if (activity != nullptr) {
        // The energy has to be taken before the stage overwrites the samples; read compares it
        // with what is there afterwards.
        for (int k = slice.firstLive(); k < slice.frames(); ++k) {
            energyIn_[static_cast<std::size_t>(k)] = energyOf(slice.left()[k], slice.right()[k]);
        }
    }
    slice.forEachRun([&](int first, int end) {
        float* io[2] = {slice.left() + first, slice.right() + first};
        stage_.process(io, io, end - first, Controls{}.rumbleStrength,
                       activity != nullptr ? cutoffs_.data() + first : nullptr);
    });
    if (activity != nullptr) {
        activity->rumble = read(slice);
    }
}

RumbleReading RumbleSection::read(const SliceView& slice) const {
    RumbleReading r;
    double before = 0.0;
    double after = 0.0;
    for (int k = slice.firstLive(); k < slice.frames(); ++k) {
        const double cutoff = cutoffs_[static_cast<std::size_t>(k)];
        if (cutoff <= 0.0) {
            continue;
        }
        // The first engaged frame sets the minimum outright, so the field's starting value cannot
        // win: cutoffs of 90 and then 80 give 80.
        r.cutoffMinHz = r.engagedFrames == 0 ? cutoff : std::min(r.cutoffMinHz, cutoff);
        r.cutoffMaxHz = std::max(r.cutoffMaxHz, cutoff);
        r.cutoffSumHz += cutoff;
        r.engagedFrames += 1;
        before += energyIn_[static_cast<std::size_t>(k)];
        after += energyOf(slice.left()[k], slice.right()[k]);
    }
    // These are energies, hence 10 and not 20: a fall from 4 to 1 is about -6 dB. With no energy
    // on either side the logarithm has no finite value, and the change counts as 0 dB.
    const double changeDb = before > 0.0 && after > 0.0 ? 10.0 * std::log10(after / before) : 0.0;
    GainTally gain(slice);
    gain.addDb(changeDb, r.engagedFrames);
    r.gain = gain.reading();
    // The first test keeps a slice without live frames from reading a cutoff left by an earlier
    // slice, or index -1 when it is empty.
    r.engagedAtEnd = slice.frames() > slice.firstLive() &&
                     cutoffs_[static_cast<std::size_t>(slice.frames() - 1)] > 0.0;
    return r;
}

bool DeessSection::prepare(const ChainSetup& setup) {
    stage_.prepare(setup.sampleRate, setup.sliceLength);
    gains_.assign(static_cast<std::size_t>(setup.sliceLength), 1.0);
    return true;
}

void DeessSection::process(SliceView& slice) {
    SliceActivity* activity = slice.activity();
    slice.forEachRun([&](int first, int end) {
        float* io[2] = {slice.left() + first, slice.right() + first};
        stage_.process(io, io, end - first, Controls{}.deessStrength,
                       activity != nullptr ? gains_.data() + first : nullptr);
    });
    if (activity != nullptr) {
        // This trace already holds gains, unlike the plosive stage's removal, and is read as it
        // stands.
        activity->deess = readGain(slice, [&](int k) { return gains_[k]; });
    }
}

} // namespace zel::oneknob
