// Streaming spectrogram and level analysis of a mono signal, one column per
// pixel of the plot, and the picture drawn from two of them with cairo.
#pragma once

#include "tools/brennic/activity_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel::render {

class Spectrogram {
public:
    Spectrogram() = default;
    ~Spectrogram();
    Spectrogram(const Spectrogram&) = delete;
    Spectrogram& operator=(const Spectrogram&) = delete;

    // Plans `columns` columns over `totalFrames` frames and `rows` log-spaced
    // frequency rows from 20 Hz to 20 kHz.
    void prepare(std::int64_t totalFrames, double rate, int columns, int rows);
    void push(const float* mono, std::int64_t frames);
    // Completes the columns whose windows reach past the end.
    void finish();

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // Level in dB (0 dB: a full-scale sine) of row `r` (0 = 20 Hz) in column `c`.
    float cell(int c, int r) const {
        return cells_[static_cast<std::size_t>(c) * static_cast<std::size_t>(rows_) +
                      static_cast<std::size_t>(r)];
    }
    // Mean square of the samples in column `c`'s span.
    double power(int c) const { return power_[static_cast<std::size_t>(c)]; }
    double seconds() const { return static_cast<double>(total_) / rate_; }

private:
    void analyse(int column);
    std::int64_t centre(int column) const;

    std::int64_t total_ = 0;
    double rate_ = 48000.0;
    int columns_ = 0;
    int rows_ = 0;
    int fftSize_ = 0;
    std::vector<float> ring_;
    std::int64_t written_ = 0;
    int next_ = 0;
    std::vector<float> cells_;
    std::vector<double> power_;
    std::vector<double> window_;
    std::vector<float> frame_;
    std::vector<float> spectrum_;
    std::vector<float> bins_; // interleaved complex FFT output
    void* plan_ = nullptr;
    std::vector<double> rowLow_; // each row's band edges in bins
    std::vector<double> rowHigh_;
};

enum class PlotKind { unknown, png, svg, pdf };

// The picture format a plot's file name asks for, by its extension.
PlotKind plotKind(const std::string& path);

// Draws the input's and the output's spectrograms and, under them, the level
// change over time and a lane for each stage (from `activity`), `width` ×
// `height` pixels (points for SVG and PDF), into the open file `fd`. On
// failure `error` says why, without the file's name.
bool drawPlot(const Spectrogram& input, const Spectrogram& output, const ActivityLog& activity,
              const std::string& title, PlotKind kind, int fd, int width, int height,
              std::string& error);

// The pixel size of the plot and the analysis grid that fits it.
struct PlotGeometry {
    static constexpr int width = 1400;
    static constexpr int height = 1290;
    static constexpr int left = 80;
    static constexpr int right = 110;
    static constexpr int columns = width - left - right;
    static constexpr int rows = 300;
    static constexpr int levelHeight = 170; // the level change's panel
    static constexpr int laneHeight = 34;   // each stage's lane
    static constexpr int laneGap = 4;
};

} // namespace zel::render
