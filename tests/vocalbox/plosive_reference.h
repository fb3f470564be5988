// Plain, unoptimised plosive stage and adaptive detector, written step by step
// with every computation done in full, to check the optimised units against.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::test::plosive_ref {

inline double clamp01(double v) {
    return std::min(std::max(v, 0.0), 1.0);
}

// k is the share of the old value kept per sample: v = 0, x = 1, k = 0.99 gives 0.01. The callers
// build k as exp(-1 / (seconds * fs)), so `seconds` is the time constant.
inline double follow(double v, double x, double k) {
    return x + (v - x) * k;
}

// Position wrapped by adding the length while negative.
inline double wrapPos(double p, double length) {
    while (p < 0.0) {
        p += length;
    }
    return p;
}

// Ring look-back for whole offsets. With b = 10 and a look-back of 353 in a ring of 481, -343
// becomes 138.
inline std::int64_t wrapIdx(std::int64_t i, std::int64_t length) {
    while (i < 0) {
        i += length;
    }
    return i;
}

// a + (b - a)*frac between floor(p) and floor(p) + 1, both taken mod size.
inline double lerp(const std::vector<double>& ring, double p) {
    // p must not be negative, since % would then give a negative index; callers wrap it first. For
    // p between size - 1 and size, the second point is element 0.
    const double fl = std::floor(p);
    const double frac = p - fl;
    const std::int64_t size = static_cast<std::int64_t>(ring.size());
    const std::int64_t i0 = static_cast<std::int64_t>(fl) % size;
    const std::int64_t i1 = (static_cast<std::int64_t>(fl) + 1) % size;
    const double a = ring[static_cast<std::size_t>(i0)];
    const double b = ring[static_cast<std::size_t>(i1)];
    return a + (b - a) * frac;
}

// Splits each channel's low band into what a repeating voice predicts and a residual, and derives
// one detection value from 0 to 1 for both channels. Detection rises either when the band departs
// from a stored voice cycle or, with no pitch tracked, when the band looks like a decaying
// oscillation. prepare must come before process, and the residual belongs to the input D samples
// back.
struct Detector {
    struct C {
        std::vector<double> windowRing, firstAvg, lowBand, bright, history, tmpl;
        double yFast = 0, ySlow = 0, holdUntil = 0, sum1 = 0, sum2 = 0, prevE = 0;
        double lastCrossing = 0, Tp = 0, prevPeriod = 0, prevLevel = 0;
        double cycleCount = 0, cycleSum = 0, eFast = 0, eSlow = 0, detection = 0;
        double phase = 0, samplesLocked = 0;
        double h1 = 0, in1 = 0, h2 = 0, h1prev = 0, brightPower = 0, osc = 0;
        int fill = 0, periodic = 0, tmplLength = 0;
        bool locked = false;
    };
    C ch[2];
    double kFast = 0, kSlow = 0, kHp = 0, k10 = 0, k2 = 0, k12 = 0;
    double fs = 48000.0, current = 0.0;
    // e is the moving-average length in use, P the capacity of the cycle template, and settle the
    // number of samples still to be muted after a cutoff change.
    int D = 480, e = 1, P = 1, settle = 0;
    // Shared write counter: the rings index it modulo their own lengths, so it advances once per
    // process call, after both channels are done.
    std::uint64_t n = 0;

    void prepare(double rate, int delay) {
        fs = rate;
        D = delay;
        kFast = std::exp(-1.0 / (0.003 * fs));
        kSlow = std::exp(-1.0 / (0.12 * fs));
        kHp = std::exp(-2.0 * std::numbers::pi * 600.0 / fs);
        k10 = std::exp(-1.0 / (0.01 * fs));
        k2 = std::exp(-1.0 / (0.002 * fs));
        k12 = std::exp(-1.0 / (0.012 * fs));
        // The margin keeps P above the longest accepted period: 1928 against 1920 at 48 kHz. A
        // template of ceil(Tp) samples therefore fits, and the history of 3 * P covers the two
        // periods read back when locking.
        P = static_cast<int>(fs / 25.0) + 8;
        for (C& c : ch) {
            c.windowRing.assign(static_cast<std::size_t>(D + 2), 0.0);
            c.firstAvg.assign(static_cast<std::size_t>(D + 2), 0.0);
            c.lowBand.assign(static_cast<std::size_t>(D + 1), 0.0);
            c.bright.assign(static_cast<std::size_t>(static_cast<int>(0.05 * fs) + 1), 0.0);
            c.history.assign(static_cast<std::size_t>(3 * P), 0.0);
            c.tmpl.assign(static_cast<std::size_t>(P), 0.0);
        }
        reset();
    }

    // Keeps the ring sizes but clears their contents. Setting current to 0, which no clamped
    // cutoff can equal, makes the next process call recompute e and restart the settling time.
    void reset() {
        n = 0;
        current = 0.0;
        for (C& c : ch) {
            C fresh;
            fresh.windowRing.assign(c.windowRing.size(), 0.0);
            fresh.firstAvg.assign(c.firstAvg.size(), 0.0);
            fresh.lowBand.assign(c.lowBand.size(), 0.0);
            fresh.bright.assign(c.bright.size(), 0.0);
            fresh.history.assign(c.history.size(), 0.0);
            fresh.tmpl.assign(c.tmpl.size(), 0.0);
            c = fresh;
        }
    }

    // Takes four low-band values spaced Y samples apart, newest first, and fits y0 = a1*y1 + a2*y2
    // and y1 = a1*y2 + a2*y3. For a decaying sine, a2 is -r*r and a1 is 2*r*cos(angle), with r the
    // decay and angle the phase advance over Y samples.
    bool oscillation(double y0, double y1, double y2, double y3) const {
        const double det = y1 * y3 - y2 * y2;
        // The comparisons are negated so that NaN also returns false. The small constant rejects
        // silence, where det is 0.
        if (!(std::abs(det) > 0.015 * (y0 * y0 + y1 * y1 + y2 * y2 + y3 * y3) + 1e-15)) {
            return false;
        }
        const double a2 = (y1 * y1 - y0 * y2) / det;
        if (!(a2 < 0.0)) {
            return false;
        }
        const double r = std::sqrt(-a2);
        if (!(r < 1.0)) {
            return false;
        }
        const double h = ((y0 * y3 - y1 * y2) / det) / (2.0 * r);
        if (!(std::abs(h) < 1.0)) {
            return false;
        }
        int Y = static_cast<int>(0.002 * fs);
        if (Y < 2) {
            Y = 1;
        }
        const double frequency = std::acos(h) * fs / (2.0 * std::numbers::pi * Y);
        // At 48 kHz, Y is 96. With r = 0.9 the decay is 0.002 / 0.105, about 19 ms, and h = 0.5
        // gives about 83 Hz, so this case is accepted.
        const double decay = -Y / (fs * std::log(r));
        return 25.0 < frequency && frequency < 200.0 && 0.012 < decay && decay < 0.065;
    }

    std::array<double, 3> process(const double* input, double cutoffHz) {
        if (ch[0].history.empty()) {
            return {0.0, 0.0, 0.0};
        }
        const double cutoff = std::isfinite(cutoffHz) ? std::clamp(cutoffHz, 20.0, 250.0) : 120.0;
        // A new cutoff changes the averaging length, so the sums and the pitch lock built with the
        // old length are dropped.
        if (cutoff != current) {
            current = cutoff;
            // At 48 kHz, 120 Hz gives 127.6, rounded to 128. At 20 Hz the result is 766, which the
            // cap reduces to D + 1 = 481 so that the alignment delay below cannot go negative.
            long w = std::lround(0.319 * fs / cutoff);
            if (w <= 0) {
                w = 1;
            }
            e = static_cast<int>(std::min<long>(w, D + 1));
            for (C& c : ch) {
                c.fill = 0;
                c.periodic = 0;
                c.locked = false;
                c.detection = 0.0;
                c.holdUntil = 0.0;
                c.sum1 = 0.0;
                c.sum2 = 0.0;
            }
            settle = static_cast<int>(0.08 * fs) + 1;
        }
        std::array<double, 3> out{0.0, 0.0, 0.0};
        const double nd = static_cast<double>(n);
        for (int k = 0; k < 2; ++k) {
            C& c = ch[k];
            const double x = input[k];
            // 1. double moving average
            const std::size_t w = static_cast<std::size_t>(n % static_cast<std::uint64_t>(e));
            // While fill is below e, the slots may hold values from an earlier length, so nothing
            // is subtracted. The first e samples after a change overwrite every slot in use, and
            // from then on the oldest value leaves as the new one enters.
            c.sum1 += x - (c.fill < e ? 0.0 : c.windowRing[w]);
            c.windowRing[w] = x;
            const double m1 = c.sum1 / e;
            if (c.fill < e) {
                c.sum2 += m1;
                c.fill += 1;
            } else {
                c.sum2 += m1 - c.firstAvg[w];
            }
            c.firstAvg[w] = m1;
            const double y = c.sum2 / e;
            // 2. alignment
            const std::int64_t L = D + 1;
            const std::int64_t b = static_cast<std::int64_t>(n % static_cast<std::uint64_t>(L));
            c.lowBand[static_cast<std::size_t>(b)] = y;
            // Two averages of length e delay the signal by e - 1 samples in total, and this read
            // adds the rest to reach D. With D = 480 and e = 128 that is 127 + 353. The write must
            // come first because the offset is 0 when e is D + 1.
            const double E = c.lowBand[static_cast<std::size_t>(wrapIdx(b - (D - e + 1), L))];
            // 3.
            const std::uint64_t H = static_cast<std::uint64_t>(3 * P);
            const std::size_t hn = static_cast<std::size_t>(n % H);
            c.history[hn] = E;
            c.cycleSum += E * E;
            c.cycleCount += 1.0;
            c.eFast = follow(c.eFast, E * E, kFast);
            c.eSlow = follow(c.eSlow, E * E, kSlow);
            // 4. cycle tracking
            if (c.prevE <= 0.0 && E > 0.0) {
                // Places the upward crossing between samples by a straight line: prevE = -1 and E
                // = 3 give nd - 0.75. The denominator is positive because prevE <= 0 < E.
                const double crossing = nd - E / (E - c.prevE);
                const double period = crossing - c.lastCrossing;
                c.lastCrossing = crossing;
                const double level = std::sqrt(c.cycleSum / std::max(1.0, c.cycleCount));
                const bool regular =
                    fs / 250.0 < period && period < fs / 25.0 && c.prevPeriod > 0.0 &&
                    std::abs(period / c.prevPeriod - 1.0) < 0.055 && level > 1e-7 &&
                    c.prevLevel > 0.0 && std::abs(level / c.prevLevel - 1.0) < 0.18;
                if (regular) {
                    // Counts regular cycles up to 6. Once locked, Tp stays frozen and irregular
                    // cycles no longer lower the count, so a thump cannot disturb the pitch used
                    // for prediction.
                    c.periodic = std::min(c.periodic, 5) + 1;
                    if (!c.locked) {
                        c.Tp = period;
                    }
                } else if (!c.locked) {
                    c.periodic = std::max(c.periodic - 1, 0);
                }
                // A cycle whose level matches the previous one within 2.5% opens a 40 ms window,
                // and a lock can start only inside it.
                if (std::abs(level / std::max(c.prevLevel, 1e-12) - 1.0) < 0.025) {
                    c.holdUntil = nd + 0.04 * fs;
                }
                c.prevPeriod = period;
                c.prevLevel = level;
                c.cycleSum = 0.0;
                c.cycleCount = 0.0;
            }
            // 5. brightness
            c.h1 = (c.h1 + x - c.in1) * kHp;
            c.in1 = x;
            c.h2 = (c.h2 + c.h1 - c.h1prev) * kHp;
            c.h1prev = c.h1;
            c.brightPower = follow(c.brightPower, c.h2 * c.h2, k10);
            const double S = clamp01((c.brightPower / std::max(c.eFast, 1e-18) - 0.0008) / 0.002);
            const std::size_t sn = static_cast<std::size_t>(n % c.bright.size());
            // Read before the slot is overwritten, so sOld is the brightness from about 50 ms
            // earlier. Taking the smaller of old and new below demands a bright voice at both
            // times.
            const double sOld = c.bright[sn];
            c.bright[sn] = S;
            // 6. residual
            double R = E;
            double v = 0.0;
            if (c.periodic >= 2 && c.Tp > 0.0) {
                const double hl = static_cast<double>(H);
                const double p = wrapPos(static_cast<double>(hn) - c.Tp, hl);
                const double p1 = lerp(c.history, p);
                const double norm = std::max(c.prevLevel, 1e-7);
                if (!c.locked) {
                    R = E - p1;
                    const double onset =
                        clamp01((std::sqrt(c.eFast / std::max(c.eSlow, 1e-18)) - 1.03) / 0.32);
                    const double deviation = clamp01(std::abs(R) / norm - 0.6);
                    // A residual of 1.0 * norm gives a deviation of 0.4. With onset and both
                    // brightness values at 1, the product 0.4 passes 0.2 and locks.
                    if (deviation * onset * std::min(sOld, S) > 0.2 && nd < c.holdUntil) {
                        c.locked = true;
                        c.samplesLocked = 0.0;
                        const double up = std::ceil(c.Tp);
                        c.tmplLength = up < 2.0 ? 2 : std::min(P, static_cast<int>(up));
                        for (int j = 0; j < c.tmplLength; ++j) {
                            const double q =
                                static_cast<double>(hn) - 2.0 * c.Tp + j * c.Tp / c.tmplLength;
                            c.tmpl[static_cast<std::size_t>(j)] = lerp(c.history, wrapPos(q, hl));
                        }
                        c.phase = 0.0;
                    }
                }
                if (c.locked) {
                    const std::vector<double> t(c.tmpl.begin(), c.tmpl.begin() + c.tmplLength);
                    const double pred = lerp(t, c.phase);
                    // The template has a whole number of points but Tp need not be whole. For Tp =
                    // 400.5 and 401 points, the step of about 1.00125 makes the phase wrap after
                    // exactly one period.
                    c.phase += c.tmplLength / c.Tp;
                    while (c.phase >= c.tmplLength) {
                        c.phase -= c.tmplLength;
                    }
                    c.samplesLocked += 1.0;
                    R = E - pred;
                    // After 90 ms of lock v is held at 0, so detection fades and the lock ends.
                    // Before that, a residual of 0.14 * norm maps to 0 and 0.74 * norm to 1.
                    v = c.samplesLocked > 0.09 * fs ? 0.0
                                                    : clamp01((std::abs(R) / norm - 0.14) / 0.6);
                }
            }
            // 7. decaying oscillation
            int Y = static_cast<int>(0.002 * fs);
            if (Y < 2) {
                Y = 1;
            }
            // This test uses the undelayed y, and its spacing Y must equal the one in
            // oscillation(), which converts to Hz and seconds with it.
            const double y0 = y;
            const double y1 = c.lowBand[static_cast<std::size_t>(wrapIdx(b - Y, L))];
            const double y2 = c.lowBand[static_cast<std::size_t>(wrapIdx(b - 2 * Y, L))];
            const double y3 = c.lowBand[static_cast<std::size_t>(wrapIdx(b - 3 * Y, L))];
            c.yFast = follow(c.yFast, y0 * y0, kFast);
            c.ySlow = follow(c.ySlow, y0 * y0, kSlow);
            const double test = oscillation(y0, y1, y2, y3) ? 1.0 : 0.0;
            c.osc = follow(c.osc, test, k2);
            // Runs only when the periodic path above is inactive. With 2 ms smoothing, osc needs
            // about 7 ms of unbroken positive tests to climb from 0 to 0.97.
            if (c.periodic <= 1 && !c.locked && c.osc > 0.97 &&
                std::sqrt(c.yFast / std::max(c.ySlow, 1e-18)) > 1.1) {
                v = std::max(v, clamp01((c.osc - 0.97) / 0.02));
            }
            // 8. detection
            if (v > c.detection) {
                c.detection = v;
            } else {
                c.detection = follow(c.detection, v, k12);
            }
            if (c.detection < 1e-6) {
                // An exponential fade would take very long to reach zero, yet the unlock test
                // below compares with exactly 0. From 1, the 12 ms fade gets here after about 166
                // ms.
                c.detection = 0.0;
            }
            if (c.locked && c.detection == 0.0) {
                c.locked = false;
                c.periodic = 0;
            }
            // 9.
            if (settle > 0) {
                // Mutes the results while the averages and followers refill, though the tracking
                // above keeps running.
                c.detection = 0.0;
                R = 0.0;
            }
            // 10.
            out[static_cast<std::size_t>(k)] = R;
            out[2] = std::max(out[2], c.detection);
            c.prevE = E;
        }
        if (settle > 0) {
            settle -= 1;
        }
        n += 1;
        return out;
    }
};

struct Settings {
    double amount = 0.5;
    bool adaptive = true;
    double thresholdDb = -24.0;
    double cutoffHz = 120.0;
    bool lowBandOnly = true;
    bool listenRemoved = false;
    bool lookahead = false;
};

// Runs the crossover, level gain and detector on each new sample, stores the results in a ring,
// and builds the output from the frame D samples older. Call prepare before sample.
struct Stage {
    struct Frame {
        double input[2] = {0, 0}, low[2] = {0, 0}, ap[2] = {0, 0}, residual[2] = {0, 0};
        double levelGain = 1.0;
        double detection = 0.0;
    };
    struct Xover {
        double b = 0, a = 0, x1 = 0, y1 = 0;
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
        double n0 = 0, n1 = 0, n2 = 1, d1 = 0, d2 = 0, t1 = 0, t2 = 0;
        double full = 0, low = 0, excess = 0;
    };
    Detector detector;
    double fs = 48000.0, crossoverCutoff = 120.0;
    int D = 480;
    std::uint64_t pos = 0;
    Xover x[2];
    std::vector<Frame> ring;
    double follower = 0, attack = 0, release = 0, blend = 0;

    // Sets a first-order and a second-order low-pass that together form a third-order Butterworth,
    // plus a second-order all-pass. That all-pass equals the low-pass plus its matching high-pass,
    // so ap - lo is the high band. Filter states are kept.
    void setCrossover(double f) {
        crossoverCutoff = f;
        const double K = std::tan(std::numbers::pi * f / fs);
        const double nn = 1.0 + K + K * K;
        for (Xover& c : x) {
            c.b = K / (K + 1.0);
            c.a = (K - 1.0) / (K + 1.0);
            c.b0 = K * K / nn;
            c.b1 = 2.0 * (K * K) / nn;
            c.b2 = K * K / nn;
            c.a1 = 2.0 * (K * K - 1.0) / nn;
            c.a2 = (1.0 - K + K * K) / nn;
            c.n0 = c.a2;
            c.n1 = c.a1;
            c.n2 = 1.0;
            c.d1 = c.a1;
            c.d2 = c.a2;
        }
    }

    void prepare(double rate) {
        fs = rate;
        D = static_cast<int>(std::lround(0.01 * fs));
        // One slot more than D, so the slot after the newest frame holds the one from D samples
        // ago.
        ring.assign(static_cast<std::size_t>(D + 1), Frame{});
        detector.prepare(fs, D);
        follower = std::exp(-1.0 / (0.002 * fs));
        attack = std::exp(-1.0 / (0.001 * fs));
        release = std::exp(-1.0 / (0.1 * fs));
        reset();
    }

    void reset() {
        detector.reset();
        pos = 0;
        for (Xover& c : x) {
            c = Xover{};
        }
        blend = 0.0;
        std::fill(ring.begin(), ring.end(), Frame{});
        // Must follow the clearing loop, which also zeroes the coefficients. sample() recomputes
        // them only when the cutoff differs from crossoverCutoff.
        setCrossover(120.0);
    }

    // One sample; `in` two samples; writes out and removed for both channels.
    void sample(const float* in, const Settings& st, float* out, float* removed) {
        Frame f;
        // A non-finite cutoff is 120 Hz for the crossover and the detector.
        const double cutoff =
            std::isfinite(st.cutoffHz) ? std::clamp(st.cutoffHz, 20.0, 250.0) : 120.0;
        const double xc = cutoff;
        if (xc != crossoverCutoff) {
            setCrossover(xc);
        }
        double threshold = st.thresholdDb;
        if (threshold < -48.0) {
            threshold = -48.0;
        } else if (threshold > 0.0) {
            threshold = 0.0;
        } else {
            // Rounds to steps of 0.1 dB: -23.97 becomes -24.0.
            threshold = std::floor(10.0 * threshold + 0.5) / 10.0;
        }
        for (int k = 0; k < 2; ++k) {
            Xover& c = x[k];
            const double xi = static_cast<double>(in[k]);
            f.input[k] = xi;
            const double y1 = c.b * (xi + c.x1) - c.a * c.y1;
            c.x1 = xi;
            c.y1 = y1;
            const double lo = c.b0 * y1 + c.s1;
            c.s1 = c.b1 * y1 - c.a1 * lo + c.s2;
            c.s2 = c.b2 * y1 - c.a2 * lo;
            const double ap = c.n0 * xi + c.t1;
            c.t1 = c.n1 * xi - c.d1 * ap + c.t2;
            c.t2 = c.n2 * xi - c.d2 * ap;
            f.low[k] = lo;
            f.ap[k] = ap;
            c.full = follow(c.full, xi * xi, follower);
            c.low = follow(c.low, lo * lo, follower);
            // The floor of 1e-6 on the full-band power keeps the ratio small for near-silent
            // input, so the gain stays open there.
            const double ratio = std::sqrt(std::max(c.low, 0.0) / std::max(c.full, 1e-6));
            // The 1.6 dB offset lets the follower start below the knee: an excess of 0 means over
            // = -1.6, which gives no reduction. A ratio of -20 dB against a threshold of -24
            // settles at over = 4, or -3 dB.
            const double I =
                std::max(0.0, 20.0 * std::log10(std::max(ratio, 1e-20)) - threshold + 1.6);
            const double kk = I > c.excess ? attack : release;
            c.excess = follow(c.excess, I, kk);
            const double over = c.excess - 1.6;
            double db = 0.0;
            if (over <= -1.5) {
                db = 0.0;
            } else if (over < 1.5) {
                // The curve joins the straight line smoothly: at over = 1.5 both give -1.125 dB
                // with a slope of -0.75.
                db = -0.125 * ((over + 1.5) * (over + 1.5));
            } else {
                db = -0.75 * over;
            }
            // Both channels share the lower gain, which keeps the stereo balance.
            f.levelGain = std::min(f.levelGain, std::pow(10.0, db / 20.0));
        }
        const double ins[2] = {f.input[0], f.input[1]};
        const std::array<double, 3> det = detector.process(ins, cutoff);
        f.residual[0] = det[0];
        f.residual[1] = det[1];
        f.detection = det[2];
        const std::uint64_t L = static_cast<std::uint64_t>(D + 1);
        ring[pos] = f;
        const Frame& newest = ring[pos];
        const std::uint64_t oldPos = (pos + 1) % L;
        const Frame& old = ring[oldPos];
        pos = oldPos;
        const double u = clamp01(st.amount);
        // The detector delays its residual by D itself, so the newest frame's residual lines up
        // with the old frame's input.
        const double t = newest.detection;
        // With lookahead the gain comes from the newest frame, 10 ms ahead of the audio it is
        // applied to; otherwise it comes from the same moment as that audio.
        const double g = st.lookahead ? newest.levelGain : old.levelGain;
        const double o = 1.0 - g;
        const double target = (u > 0.0 && !st.adaptive) ? 1.0 : 0.0;
        // A full change of blend takes 2 ms, so switching modes does not jump between the plain
        // and the all-passed signal.
        const double step = 1.0 / (0.002 * fs);
        if (blend < target) {
            blend = std::min(target, blend + step);
        } else if (blend > target) {
            blend = std::max(target, blend - step);
        }
        for (int k = 0; k < 2; ++k) {
            const double xd = old.input[k];
            const double lo = old.low[k];
            const double ap = old.ap[k];
            double result = 0.0;
            float rem = 0.0f;
            if (u <= 0.0) {
                result = xd;
                rem = 0.0f;
            } else if (st.adaptive) {
                const double d = t * u * o * (st.lowBandOnly ? newest.residual[k] : xd);
                result = xd - d;
                // Subtracts the rounded values, so rem reflects the difference between the float
                // input and the float output rather than a separately rounded d.
                rem = static_cast<float>(xd) - static_cast<float>(result);
            } else {
                const double d = u * o * (st.lowBandOnly ? lo : xd);
                // At blend = 1 this is ap - u * o * lo, so full removal leaves exactly the high
                // band. The all-pass shifts phase, so rem is d and not input minus output.
                result = xd + (st.lowBandOnly ? blend * (ap - xd) : 0.0) - d;
                rem = static_cast<float>(d);
            }
            out[k] = st.listenRemoved ? rem : static_cast<float>(result);
            removed[k] = rem;
        }
    }
};

} // namespace zel::test::plosive_ref
