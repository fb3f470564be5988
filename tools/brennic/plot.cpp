/*
 * Turns two mono streams into spectra and levels per column, then paints them with the stage
 * activity as a PNG, SVG or PDF. A Spectrogram is prepared first, then fed in order through push,
 * which analyses a column as soon as its window is full; finish runs the columns still open and
 * turns the energy sums into means. The drawing code reads those results only after that. drawPlot
 * picks the cairo surface, drawContents lays out the panels from top to bottom, and the picture's
 * bytes leave through writeToFd.
 */
#include "tools/brennic/plot.h"

#include "tools/brennic/write_all.h"

#include <algorithm>
#include <array>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace zel::render {

namespace {

constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
// Both the level given to silence and the bottom of the colour scale, so a silent cell gets the
// darkest colour.
constexpr double kFloorDb = -120.0;

// FFTW's planner is not thread-safe; batch renders may plot in parallel.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// Lower edge of a row on a logarithmic scale; a whole `rows` gives the top edge. With 300 rows,
// row 0 is 20 Hz, row 150 is about 632 Hz and each row is about 2.3 % wide.
double rowHz(double row, int rows) {
    return kLowHz * std::pow(kHighHz / kLowHz, row / static_cast<double>(rows));
}

} // namespace

Spectrogram::~Spectrogram() {
    if (plan_ != nullptr) {
        // Destroying a plan touches the planner's shared state too, so it takes the same lock as
        // making one.
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
}

void Spectrogram::prepare(std::int64_t totalFrames, double rate, int columns, int rows) {
    total_ = totalFrames;
    rate_ = rate;
    columns_ = columns;
    rows_ = rows;
    // The longer window at high rates keeps the bins about as narrow in Hz: 48000 / 8192 and 96000
    // / 16384 are both 5.86 Hz.
    fftSize_ = rate > 50000.0 ? 16384 : 8192;
    ring_.assign(static_cast<std::size_t>(fftSize_), 0.0f);
    written_ = 0;
    next_ = 0;
    cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                  static_cast<float>(kFloorDb));
    power_.assign(static_cast<std::size_t>(columns), 0.0);
    window_.resize(static_cast<std::size_t>(fftSize_));
    // Periodic Hann: dividing by the full size, not the size less one, makes the window sum to
    // n/2, which the scale in analyse relies on.
    for (int k = 0; k < fftSize_; ++k) {
        window_[static_cast<std::size_t>(k)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / fftSize_);
    }
    frame_.assign(static_cast<std::size_t>(fftSize_), 0.0f);
    spectrum_.assign(static_cast<std::size_t>(fftSize_ / 2 + 1), 0.0f);
    bins_.assign(static_cast<std::size_t>(fftSize_ + 2), 0.0f);
    rowLow_.resize(static_cast<std::size_t>(rows));
    rowHigh_.resize(static_cast<std::size_t>(rows));
    const double binHz = rate / static_cast<double>(fftSize_);
    for (int r = 0; r < rows; ++r) {
        // Edges are kept as fractional bins. At 48 kHz the lowest of 300 rows runs from 3.41 to
        // 3.49, so it holds no whole bin; analyse treats such rows apart.
        rowLow_[static_cast<std::size_t>(r)] = rowHz(r, rows) / binHz;
        rowHigh_[static_cast<std::size_t>(r)] = rowHz(r + 1, rows) / binHz;
    }
    std::lock_guard lock(plannerMutex());
    if (plan_ != nullptr) {
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    // The plan remembers the addresses of frame_ and bins_, so both have their final size by now
    // and must not be resized while it is in use.
    plan_ = fftwf_plan_dft_r2c_1d(fftSize_, frame_.data(),
                                  reinterpret_cast<fftwf_complex*>(bins_.data()), FFTW_ESTIMATE);
}

// Middle frame of a column's span, in integers so that it is exact for long files. With 1000
// frames in 10 columns, column 0 has its centre at 50 and column 9 at 950.
std::int64_t Spectrogram::centre(int column) const {
    return (2 * static_cast<std::int64_t>(column) + 1) * total_ /
           (2 * static_cast<std::int64_t>(columns_));
}

// Positions count from written_, so a stream may be split into calls of any length, but its
// samples must come in order.
void Spectrogram::push(const float* mono, std::int64_t frames) {
    const std::int64_t n = static_cast<std::int64_t>(ring_.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        // Non-finite samples count as silence, as the engine processes them.
        const float x = std::isfinite(mono[i]) ? mono[i] : 0.0f;
        // The ring holds the newest n samples; each write replaces the one n frames back.
        ring_[static_cast<std::size_t>(written_ % n)] = x;
        // An empty plan would divide by zero, and samples past the planned length would land in a
        // column that does not exist.
        if (total_ > 0 && written_ < total_) {
            const auto column = static_cast<std::size_t>(written_ * columns_ / total_);
            power_[column] += static_cast<double>(x) * x;
        }
        ++written_;
        // A window ends n/2 frames after its centre. At that moment the ring holds just this
        // window, and the next sample would overwrite its start, so the column cannot wait. The
        // loop matters for short files, where columns share a centre: with 5 frames in 10 columns,
        // columns 0 and 1 both sit at frame 0.
        while (next_ < columns_ && written_ >= centre(next_) + n / 2) {
            analyse(next_++);
        }
    }
}

// Runs once, after the last push: the division below works on power_ in place, so a second call
// would divide it again.
void Spectrogram::finish() {
    while (next_ < columns_) {
        analyse(next_++);
    }
    for (int c = 0; c < columns_; ++c) {
        const std::int64_t begin = static_cast<std::int64_t>(c) * total_ / columns_;
        const std::int64_t end = static_cast<std::int64_t>(c + 1) * total_ / columns_;
        // With fewer frames than columns some spans are empty, and the 1 stands in for their
        // length to avoid dividing by zero.
        power_[static_cast<std::size_t>(c)] /=
            static_cast<double>(std::max<std::int64_t>(1, end - begin));
    }
}

// Windows and transforms the samples around the column's centre, then reduces the bins to one
// level for each row. It uses the shared buffers, so columns are analysed one at a time.
void Spectrogram::analyse(int column) {
    const std::int64_t n = fftSize_;
    const std::int64_t start = centre(column) - n / 2;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t s = start + k;
        // Frames before the start or past the last one written count as silence; the test comes
        // first because a negative remainder is no valid index. A column left for finish starts
        // later than written_ - n, so the ring still has all its samples.
        const float x = (s < 0 || s >= written_) ? 0.0f : ring_[static_cast<std::size_t>(s % n)];
        frame_[static_cast<std::size_t>(k)] =
            static_cast<float>(x * window_[static_cast<std::size_t>(k)]);
    }
    // Executing a plan is thread-safe in FFTW and the buffers belong to this object, so no lock is
    // needed here.
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    // 0 dB for a full-scale sine: |X| · 2 / Σw, with Σw = n/2 for Hann.
    const double scale = 2.0 / (static_cast<double>(n) * 0.5);
    for (std::size_t k = 0; k < spectrum_.size(); ++k) {
        const double re = bins_[2 * k];
        const double im = bins_[2 * k + 1];
        spectrum_[k] = static_cast<float>(std::sqrt(re * re + im * im) * scale);
    }
    // Half the sample rate, counted in bins. Rows that start at or above it keep level 0 and so
    // show the floor, such as those from 4 kHz up in an 8 kHz file.
    const double nyquist = static_cast<double>(n) * 0.5;
    for (int r = 0; r < rows_; ++r) {
        const double lo = rowLow_[static_cast<std::size_t>(r)];
        const double hi = rowHigh_[static_cast<std::size_t>(r)];
        double level = 0.0;
        if (lo < nyquist) {
            const auto k0 = static_cast<std::size_t>(std::ceil(lo));
            const auto k1 = static_cast<std::size_t>(std::floor(hi));
            // A row that holds whole bins takes the loudest, so a narrow tone keeps its level
            // instead of being averaged away. Edges 100.2 and 102.6 give bins 101 and 102; edges
            // 3.41 and 3.49 give k0 = 4 and k1 = 3, meaning no bin inside.
            if (k1 >= k0) {
                for (std::size_t k = k0; k <= k1 && k < spectrum_.size(); ++k) {
                    level = std::max(level, static_cast<double>(spectrum_[k]));
                }
            } else {
                // Narrower than a bin: interpolate at the row's centre.
                const double pos = std::sqrt(lo * hi);
                // The centre is the geometric mean, as the rows are spaced logarithmically: 3.41
                // and 3.49 give 3.45, so the level lies 0.45 of the way from bin 3 to bin 4.
                const auto k = static_cast<std::size_t>(pos);
                const double frac = pos - static_cast<double>(k);
                // The clamps keep both neighbours inside the spectrum for a row that touches its
                // last bin.
                const double a = spectrum_[std::min(k, spectrum_.size() - 1)];
                const double b = spectrum_[std::min(k + 1, spectrum_.size() - 1)];
                level = a + (b - a) * frac;
            }
        }
        // The logarithm of zero is minus infinity, so digital silence gets the floor directly.
        const double db = level > 0.0 ? 20.0 * std::log10(level) : kFloorDb;
        cells_[static_cast<std::size_t>(column) * static_cast<std::size_t>(rows_) +
               static_cast<std::size_t>(r)] = static_cast<float>(std::max(db, kFloorDb));
    }
}

namespace {

struct Rgb {
    double r, g, b;
};

// Maps the floor to 0 dB onto the colour stops, blending linearly between neighbours. -60 dB gives
// t = 0.5, a third of the way from stop 0.45 to stop 0.60, or about (153, 41, 99) out of 255.
Rgb colourFor(double db) {
    // Each stop is a position, then red, green and blue out of 255. Positions must rise strictly
    // from 0 to 1, since the blend divides by the distance between two of them.
    static constexpr std::array<std::array<double, 4>, 8> stops = {{
        {0.00, 0, 0, 4},
        {0.15, 31, 12, 72},
        {0.30, 85, 15, 109},
        {0.45, 136, 34, 106},
        {0.60, 186, 54, 85},
        {0.75, 227, 89, 51},
        {0.87, 249, 140, 10},
        {1.00, 252, 255, 164},
    }};
    const double t = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i][0]) {
            const auto& a = stops[i - 1];
            const auto& b = stops[i];
            const double u = (t - a[0]) / (b[0] - a[0]);
            return {(a[1] + (b[1] - a[1]) * u) / 255.0, (a[2] + (b[2] - a[2]) * u) / 255.0,
                    (a[3] + (b[3] - a[3]) * u) / 255.0};
        }
    }
    // The last stop sits at 1, the most t can be after the clamp, so an ordinary level has
    // returned inside the loop.
    return {1, 1, 1};
}

// Draws in the current source colour with the baseline at `y`. `alignX` is the share of the text's
// width left of `x`: 0 starts there, 0.5 centres, 1 ends there.
void text(cairo_t* cr, double x, double y, const char* s, double size, double alignX = 0.0,
          bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s, &ext);
    cairo_move_to(cr, x - ext.x_advance * alignX, y);
    cairo_show_text(cr, s);
}

// Rounds span / wanted up to 1, 2, 5 or 10 times a power of ten: 180 s in 10 parts is 18, which
// becomes 20. The span must be positive for the logarithm.
double niceStep(double span, int wanted) {
    const double raw = span / std::max(1, wanted);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * mag >= raw) {
            return m * mag;
        }
    }
    return 10.0 * mag;
}

void timeAxis(cairo_t* cr, double x0, double y, double w, double seconds, bool labels) {
    // An empty file has no scale: the step needs a positive span and the positions divide by it.
    if (seconds <= 0.0) {
        return;
    }
    const double step = niceStep(seconds, 10);
    char buf[32];
    // The small allowance keeps a tick that falls on the very end when the repeated additions
    // drift slightly above it.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        const double x = x0 + w * t / seconds;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y + 5);
        cairo_stroke(cr);
        if (labels) {
            std::snprintf(buf, sizeof buf, step < 1.0 ? "%.1f" : "%.0f", t);
            text(cr, x, y + 18, buf, 12, 0.5);
        }
    }
}

void spectrogramPanel(cairo_t* cr, const Spectrogram& s, double x0, double y0, const char* name) {
    const int cols = s.columns();
    const int rows = s.rows();
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols, rows);
    auto* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or
    // it may paint from stale contents.
    cairo_surface_flush(img);
    for (int r = 0; r < rows; ++r) {
        // Image lines run downwards while row 0 is the lowest frequency, so the order is flipped.
        // The stride is in bytes, hence the cast only after the offset is added.
        auto* line = reinterpret_cast<std::uint32_t*>(data + (rows - 1 - r) * stride);
        for (int c = 0; c < cols; ++c) {
            const Rgb col = colourFor(s.cell(c, r));
            // RGB24 keeps a pixel in one 32-bit word with red in bits 16 to 23; adding 0.5 rounds
            // to the nearest level.
            line[c] = (static_cast<std::uint32_t>(col.r * 255.0 + 0.5) << 16) |
                      (static_cast<std::uint32_t>(col.g * 255.0 + 0.5) << 8) |
                      static_cast<std::uint32_t>(col.b * 255.0 + 0.5);
        }
    }
    cairo_surface_mark_dirty(img);
    cairo_set_source_surface(cr, img, x0, y0);
    cairo_paint(cr);
    // The context holds its own reference to the image as its source, so ours can go now.
    cairo_surface_destroy(img);

    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset centres the one-pixel line on whole pixels, which keeps the frame
    // sharp and just outside the image.
    cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, cols + 1, rows + 1);
    cairo_stroke(cr);
    static constexpr std::array<std::pair<double, const char*>, 10> ticks = {{
        {20, "20"},
        {50, "50"},
        {100, "100"},
        {200, "200"},
        {500, "500"},
        {1000, "1k"},
        {2000, "2k"},
        {5000, "5k"},
        {10000, "10k"},
        {20000, "20k"},
    }};
    for (const auto& [hz, label] : ticks) {
        // The inverse of rowHz, so labels meet the rows they name: in a panel of 300 rows, 1 kHz
        // lies 0.566 of the way up, about 170 pixels above the bottom.
        const double y = y0 + rows - rows * std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
        cairo_move_to(cr, x0 - 5, y);
        cairo_line_to(cr, x0, y);
        cairo_stroke(cr);
        text(cr, x0 - 8, y + 4, label, 12, 1.0);
    }
    timeAxis(cr, x0, y0 + rows, cols, s.seconds(), true);
    cairo_save(cr);
    // Moving before rotating makes the text turn about its own anchor; the restore brings back
    // upright coordinates for the panel's name.
    cairo_translate(cr, x0 - 52, y0 + rows / 2.0);
    cairo_rotate(cr, -std::numbers::pi / 2);
    text(cr, 0, 0, "Frequency (Hz)", 13, 0.5);
    cairo_restore(cr);
    text(cr, x0, y0 - 8, name, 15, 0.0, true);
}

} // namespace

namespace {

// `closure` points at drawPlot's `sink`. A non-zero result from writeAll becomes cairo's write
// error, which drawPlot gets back as a status.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<const int*>(closure);
    return writeAll(fd, data, length) == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// `raw` as text cairo can show: bytes that are not UTF-8 and control
// characters become U+FFFD.
std::string showable(const std::string& raw) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // The lead byte tells the length of the sequence; a stray continuation byte or a lead
        // above 0xF7 gives 0.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // A sequence cut off by the end of the string is bad too, and this check keeps the loop
        // below inside it. One wrong continuation byte sets `good` to 0, which also ends that
        // loop.
        std::size_t good = length > 0 && i + length <= raw.size() ? length : 0;
        for (std::size_t k = 1; k < good; ++k) {
            good = (static_cast<unsigned char>(raw[i + k]) >> 6) == 0x2 ? good : 0;
        }
        if (good == 0 || (good == 1 && (c < 0x20 || c == 0x7F))) {
            out += replacement;
            // Only one byte is passed over, so a valid character right after a broken one
            // survives. A three-byte character missing its last byte gives two marks.
            i += 1;
        } else {
            out.append(raw, i, good);
            i += good;
        }
    }
    return out;
}

// The title at most `room` wide: when longer, its middle gives way to "…".
std::string fitted(cairo_t* cr, const std::string& title, double room) {
    // Measures with the font now set on `cr`, so the caller must select the heading's font and
    // size first.
    const auto width = [&](const std::string& s) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        return e.x_advance;
    };
    // Cut only where a character starts, so the UTF-8 stays whole.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if ((static_cast<unsigned char>(title[i]) >> 6) != 0x2) {
            starts.push_back(i);
        }
    }
    std::string shown = title;
    // Each turn drops one more character from the middle. With 10 characters, the first turn keeps
    // 4 before the ellipsis and 5 after it. The tail never falls below one character, so the index
    // into `starts` stays valid.
    for (std::size_t cut = 1; width(shown) > room && cut < starts.size(); ++cut) {
        const std::size_t keep = (starts.size() - cut) / 2;
        const std::size_t tail = starts.size() - cut - keep;
        shown = title.substr(0, starts[keep]) + "\xE2\x80\xA6" +
                title.substr(starts[starts.size() - tail]);
    }
    return shown;
}

// The stages' lanes, in the order the signal meets them, each in a colour
// of its own.
struct Lane {
    Stage stage;
    const char* name;
    Rgb colour;
};
constexpr std::array<Lane, kStageCount> kLanes = {{
    {Stage::rumble, "Rumble", {0.70, 0.55, 0.95}},
    {Stage::plosive, "Plosives", {1.00, 0.62, 0.22}},
    {Stage::breath, "Breaths", {0.31, 0.76, 0.97}},
    {Stage::deess, "De-esser", {0.95, 0.40, 0.58}},
    {Stage::extraBreath, "Extra breath", {0.51, 0.78, 0.52}},
    {Stage::gap, "Gaps", {1.00, 0.84, 0.31}},
}};
// The cut a lane's full height stands for, dB, on a scale that spreads the
// first few dB (a breath's or a de-esser's) as much as the deep cuts of gaps.
constexpr double kLaneFullCutDb = 36.0;
constexpr double kLaneKneeDb = 3.0;
// Share of the bar's room for a cut, from 0 to 1 on a logarithmic curve: 3 dB fills 0.27 of it, 12
// dB 0.63, and 36 dB or more all of it.
double laneDepth(double cutDb) {
    return std::log1p(std::clamp(cutDb, 0.0, kLaneFullCutDb) / kLaneKneeDb) /
           std::log1p(kLaneFullCutDb / kLaneKneeDb);
}

// What one stage did along the file: a bar down from the lane's top as deep
// as the column's largest cut, brighter the more of the column it acted on,
// and the breaths and plosives as marked spans above it.
void stageLane(cairo_t* cr, const ActivityLog& a, const Lane& lane, double x0, double y, double w,
               double seconds) {
    constexpr double h = PlotGeometry::laneHeight;
    constexpr double mark = 5.0; // the events' strip at the lane's top
    const Rgb back{0.14, 0.15, 0.17};
    cairo_set_source_rgb(cr, back.r, back.g, back.b);
    cairo_rectangle(cr, x0, y, w, h);
    cairo_fill(cr);
    const bool marked = lane.stage == Stage::breath || lane.stage == Stage::plosive;
    // Lanes with marks give up their top 6 pixels to them, which leaves 28 of 34 for the bars.
    const double barTop = y + (marked ? mark + 1.0 : 0.0);
    const double barRoom = y + h - barTop;
    for (int c = 0; c < a.columns(); ++c) {
        const LaneCell& cell = a.cell(lane.stage, c);
        if (cell.share <= 0.0f || cell.cutDb <= 0.0f) {
            continue;
        }
        // A light touch still shows: at least a third of the colour, two pixels deep.
        const double strength = 0.35 + 0.65 * std::sqrt(std::clamp<double>(cell.share, 0.0, 1.0));
        const double depth = std::max(2.0, barRoom * laneDepth(cell.cutDb));
        cairo_set_source_rgb(cr, back.r + (lane.colour.r - back.r) * strength,
                             back.g + (lane.colour.g - back.g) * strength,
                             back.b + (lane.colour.b - back.b) * strength);
        cairo_rectangle(cr, x0 + c * w / a.columns(), barTop, w / a.columns(), depth);
        cairo_fill(cr);
    }
    // The same list feeds the marks and the count in the margin, so the two agree; for breaths it
    // holds just the audible ones.
    const std::vector<FoundEvent> events = !marked                       ? std::vector<FoundEvent>{}
                                           : lane.stage == Stage::breath ? a.audibleBreaths()
                                                                         : a.plosives();
    if (marked && seconds > 0.0) {
        cairo_set_source_rgb(cr, lane.colour.r, lane.colour.g, lane.colour.b);
        for (const FoundEvent& e : events) {
            const double from = x0 + w * std::clamp(e.start / seconds, 0.0, 1.0);
            const double to = x0 + w * std::clamp(e.end / seconds, 0.0, 1.0);
            // Never thinner than two pixels, and a gap between neighbours.
            const double span = std::max(2.0, to - from - 1.0);
            // An event at the very end is moved left so that its widened mark stays in the lane.
            // Over 1210 pixels and 600 s, a 0.2 s breath would be 0.4 pixels wide and is drawn as
            // 2.
            cairo_rectangle(cr, std::min(from, x0 + w - span), y + 1.0, span, mark - 1.0);
        }
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    text(cr, x0 - 6, y + h / 2.0 + 4, lane.name, 11, 1.0);
    // What it came to, in the right margin.
    char buf[48];
    const StageTotals& t = a.totals(lane.stage);
    if (marked) {
        const std::size_t n = events.size();
        std::snprintf(buf, sizeof buf, "%zu event%s", n, n == 1 ? "" : "s");
    } else {
        std::snprintf(buf, sizeof buf, "%.1f s", t.actedSeconds);
    }
    text(cr, x0 + w + 10, y + h / 2.0 - 2, buf, 11);
    std::snprintf(buf, sizeof buf, "max %.0f dB", t.largestCutDb);
    text(cr, x0 + w + 10, y + h / 2.0 + 11, buf, 11);
}

void stageLanes(cairo_t* cr, const ActivityLog& a, double x0, double y, double w, double seconds) {
    constexpr double step = PlotGeometry::laneHeight + PlotGeometry::laneGap;
    char buf[96];
    std::snprintf(buf, sizeof buf,
                  "What each stage did (depth: largest cut, up to %.0f dB; "
                  "brightness: share of the time)",
                  kLaneFullCutDb);
    text(cr, x0, y - 8, buf, 15, 0.0, true);
    for (std::size_t i = 0; i < kLanes.size(); ++i) {
        stageLane(cr, a, kLanes[i], x0, y + static_cast<double>(i) * step, w, seconds);
    }
    // The last lane has no gap below it, so one is taken off: six lanes of 34 with gaps of 4 end
    // at 6 * 38 - 4 = 224.
    const double bottom = y + kLanes.size() * step - PlotGeometry::laneGap;
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_rectangle(cr, x0 - 0.5, y - 0.5, w + 1, bottom - y + 1);
    cairo_stroke(cr);
    timeAxis(cr, x0, bottom, w, seconds, true);
}

void drawContents(cairo_t* cr, const Spectrogram& input, const Spectrogram& output,
                  const ActivityLog& activity, const std::string& title, int width, int height) {
    cairo_set_source_rgb(cr, 0.09, 0.10, 0.11);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    // The font is set before fitted, which measures with it; the values must match those given to
    // text below, or the heading would be shortened for another width.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 17);
    const std::string heading = fitted(cr, showable(title), width - 40.0);
    text(cr, width / 2.0, 28, heading.c_str(), 17, 0.5, true);

    const double x0 = PlotGeometry::left;
    const int rows = input.rows();
    const double yA = 62;
    // The 58 pixels between panels hold the time axis above and the heading of the next. With 300
    // rows the panels start at 62, 420 and 778 and the lanes at 1006, which together must stay
    // within PlotGeometry::height. The input's grid places both spectrograms, so the two need
    // equal rows and columns.
    const double yB = yA + rows + 58;
    spectrogramPanel(cr, input, x0, yA, "Input");
    spectrogramPanel(cr, output, x0, yB, "Output");

    // Colour scale.
    const double barX = x0 + input.columns() + 30;
    for (int i = 0; i < rows; ++i) {
        const Rgb c = colourFor(kFloorDb * i / rows);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, barX, yA + i, 16, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    char buf[48];
    for (int db = 0; db >= static_cast<int>(kFloorDb); db -= 20) {
        const double y = yA + rows * (db / kFloorDb);
        std::snprintf(buf, sizeof buf, "%d", db);
        text(cr, barX + 22, y + 4, buf, 12);
    }
    text(cr, barX - 4, yA - 8, "dBFS", 12);

    // Level change, output minus input.
    const double yC = yB + rows + 58;
    const double hC = PlotGeometry::levelHeight;
    constexpr double top = 6.0;
    constexpr double bottom = -60.0;
    // Maps +6 dB to the panel's top and -60 dB to its bottom, so in 170 pixels the zero line lies
    // about 15 below the top.
    const auto yOf = [&](double db) { return yC + hC * (top - db) / (top - bottom); };
    cairo_set_source_rgb(cr, 0.14, 0.15, 0.17);
    cairo_rectangle(cr, x0, yC, input.columns(), hC);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.30, 0.32, 0.35);
    for (double db = 0.0; db >= bottom; db -= 12.0) {
        cairo_move_to(cr, x0, yOf(db));
        cairo_line_to(cr, x0 + input.columns(), yOf(db));
        cairo_stroke(cr);
        std::snprintf(buf, sizeof buf, "%+.0f", db);
        // Text and grid lines share the source colour, so it is switched for the label and back
        // for the next line.
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        text(cr, x0 - 8, yOf(db) + 4, db == 0.0 ? "0" : buf, 12, 1.0);
        cairo_set_source_rgb(cr, 0.30, 0.32, 0.35);
    }
    cairo_set_source_rgb(cr, 0.33, 0.80, 0.75);
    for (int c = 0; c < input.columns(); ++c) {
        const double pin = input.power(c);
        // A mean square of 1e-9 is -90 dB; below that the ratio would show only noise.
        if (pin < 1e-9) {
            continue; // silence in, nothing to compare
        }
        // The tiny addend keeps the logarithm finite when the output is silent, and the clamp then
        // draws a bar down to -60 dB.
        const double change =
            std::clamp(10.0 * std::log10((output.power(c) + 1e-20) / pin), bottom, top);
        const double y0 = yOf(0.0);
        const double y1 = yOf(change);
        // Bars grow from the zero line, up for a gain and down for a loss. Half the amplitude is
        // -6 dB, about 15.5 pixels down; no change still leaves a line one pixel high.
        cairo_rectangle(cr, x0 + c, std::min(y0, y1), 1, std::max(1.0, std::abs(y1 - y0)));
    }
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_rectangle(cr, x0 - 0.5, yC - 0.5, input.columns() + 1, hC + 1);
    cairo_stroke(cr);
    timeAxis(cr, x0, yC + hC, input.columns(), input.seconds(), true);
    text(cr, x0, yC - 8, "Level change, output minus input (dB)", 15, 0.0, true);
    stageLanes(cr, activity, x0, yC + hC + 58, input.columns(), input.seconds());
    text(cr, x0 + input.columns() / 2.0, height - 10, "Time (s)", 13, 0.5);
}

} // namespace

PlotKind plotKind(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "a.b/plot" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return PlotKind::unknown;
    }
    std::string ext = path.substr(dot + 1);
    // Lowers ASCII letters by hand, so "plot.PNG" is a PNG whatever the locale.
    for (char& c : ext) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (ext == "png") {
        return PlotKind::png;
    }
    if (ext == "svg") {
        return PlotKind::svg;
    }
    return ext == "pdf" ? PlotKind::pdf : PlotKind::unknown;
}

bool drawPlot(const Spectrogram& input, const Spectrogram& output, const ActivityLog& activity,
              const std::string& title, PlotKind kind, int fd, int width, int height,
              std::string& error) {
    // The SVG and PDF surfaces keep this variable's address for their writes, so it must outlive
    // them; each return below destroys the surface first.
    int sink = fd;
    cairo_surface_t* surface = nullptr;
    switch (kind) {
    case PlotKind::svg:
        surface = cairo_svg_surface_create_for_stream(writeToFd, &sink, width, height);
        break;
    case PlotKind::pdf:
        surface = cairo_pdf_surface_create_for_stream(writeToFd, &sink, width, height);
        break;
    default:
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        break;
    }
    // A surface that could not be created gives a context already in error, so the status check
    // after drawing catches that case as well.
    cairo_t* cr = cairo_create(surface);
    drawContents(cr, input, output, activity, title, width, height);
    // A drawing error stops all drawing after it: never a blank picture.
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    if (st != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        error = cairo_status_to_string(st);
        return false;
    }
    if (kind == PlotKind::png) {
        cairo_surface_flush(surface);
        st = cairo_surface_write_to_png_stream(surface, writeToFd, &sink);
    } else {
        // Finishing makes the SVG or PDF surface write out what it still holds. The status is read
        // after it and before the destroy, or a failed last write would go unnoticed.
        cairo_surface_finish(surface);
        st = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        error = std::string(st == CAIRO_STATUS_WRITE_ERROR ? std::strerror(errno)
                                                           : cairo_status_to_string(st));
        return false;
    }
    return true;
}

} // namespace zel::render
