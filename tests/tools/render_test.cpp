// The file renderer: exact length and alignment, refusals, and no partial
// files left behind.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/plot.h"
#include "tools/brennic/render.h"

#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;

using RenderTest = zel::test::RenderFixture;
using Audio = zel::test::Audio;

// Amount -100 is the dry signal: at the engine's own rates the output is the
// input, sample for sample; converted rates keep length and alignment.
TEST_F(RenderTest, RoundTripKeepsLengthAndAlignment) {
    struct Case {
        int rate;
        bool direct;
    };
    for (const Case c : {Case{44100, true}, Case{48000, true}, Case{88200, true}, Case{96000, true},
                         Case{22050, false}, Case{192000, false}}) {
        SCOPED_TRACE(c.rate);
        const Audio in = makeSignal(c.rate, 2, 0.4, c.direct);
        write(path("in.wav"), in);
        RenderOptions options;
        options.amount = 0.0;
        const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        EXPECT_EQ(r.stats.processingRate != c.rate, !c.direct);
        const Audio out = read(path("out.wav"));
        ASSERT_EQ(out.rate, c.rate);
        ASSERT_EQ(out.frames(), in.frames());
        double worst = 0.0;
        double err = 0.0;
        double sig = 0.0;
        // Away from the edges, where the converters' filters start and stop.
        const std::size_t guard = c.direct ? 0 : static_cast<std::size_t>(c.rate / 50) * 2;
        for (std::size_t i = guard; i + guard < in.samples.size(); ++i) {
            const double d = static_cast<double>(out.samples[i]) - in.samples[i];
            worst = std::max(worst, std::abs(d));
            err += d * d;
            sig += static_cast<double>(in.samples[i]) * in.samples[i];
        }
        if (c.direct) {
            EXPECT_LE(worst, 1.0 / 8388608.0);
        } else {
            EXPECT_LT(10.0 * std::log10(err / sig), -60.0);
        }
        std::remove(path("out.wav").c_str());
    }
}

TEST_F(RenderTest, RefusesWhatItCannotOrMustNotDo) {
    write(path("three.wav"), makeSignal(48000, 3, 0.05));
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    write(path("exists.wav"), makeSignal(48000, 1, 0.05));
    {
        std::ofstream corrupt(path("corrupt.wav"), std::ios::binary);
        corrupt << "RIFF\x10\x00\x00\x00WAVEjunkjunkjunkjunk";
    }
    struct Case {
        std::string in, out, message;
    };
    const std::vector<Case> cases = {
        {"three.wav", "o1.wav", "3 channels"},    {"corrupt.wav", "o2.wav", "cannot read"},
        {"missing.wav", "o3.wav", "cannot open"}, {"in.wav", "exists.wav", "already exists"},
        {"in.wav", "in.wav", "is the input"},     {"in.wav", "o4.xyz", "no sound file format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        const auto r = zel::render::renderFile(path(c.in), path(c.out), {}, engine_);
        EXPECT_EQ(r.status, RenderStatus::failed);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
    // The same file under another name is still the input.
    const auto r = zel::render::renderFile(path("in.wav"), dir_ + "/./in.wav", {}, engine_);
    EXPECT_NE(r.error.find("is the input"), std::string::npos) << r.error;
    // Nothing new appeared, and the existing output is untouched.
    auto names = listing();
    EXPECT_EQ(names,
              (std::vector<std::string>{"corrupt.wav", "exists.wav", "in.wav", "three.wav"}));
    EXPECT_EQ(read(path("exists.wav")).samples, read(path("in.wav")).samples);
}

TEST_F(RenderTest, ForceReplacesAndEmptyInputGivesEmptyOutput) {
    Audio empty;
    empty.rate = 48000;
    empty.channels = 2;
    write(path("empty.wav"), empty);
    write(path("out.wav"), makeSignal(48000, 2, 0.05));
    RenderOptions options;
    options.force = true;
    const auto r = zel::render::renderFile(path("empty.wav"), path("out.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    const Audio out = read(path("out.wav"));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames(), 0);
}

TEST_F(RenderTest, InterruptedRenderLeavesNothing) {
    write(path("in.wav"), makeSignal(48000, 2, 0.5));
    std::atomic<bool> stop{true};
    const auto r =
        zel::render::renderFile(path("in.wav"), path("out.wav"), {}, engine_, nullptr, &stop);
    EXPECT_EQ(r.status, RenderStatus::interrupted);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

// Ctrl-C in mid-render and a write that fails part-way both end with a
// one-line reason, a failure status and no file at all.
TEST_F(RenderTest, InterruptedOrFailedWritesLeaveNoFile) {
    write(path("long.wav"), makeSignal(48000, 2, 120.0));
    const auto interrupted = signalStuck(
        outputStopsBeingRead("brennic render -q long.wav - --format flac --removed r.flac"), "INT");
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
    // A file size limit makes the writes fail after the first few hundred kB.
    const auto full = shell("ulimit -f 256; brennic render -q long.wav out.wav");
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"long.wav"});
}

TEST_F(RenderTest, PlotHasTheExpectedSize) {
    write(path("in.wav"), makeSignal(44100, 1, 0.3));
    RenderOptions options;
    options.plotPath = path("plot.png");
    const auto r = zel::render::renderFile(path("in.wav"), path("out.flac"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    cairo_surface_t* png = cairo_image_surface_create_from_png(options.plotPath.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), zel::render::PlotGeometry::width);
    EXPECT_EQ(cairo_image_surface_get_height(png), zel::render::PlotGeometry::height);
    cairo_surface_destroy(png);
    // The extension chose FLAC, keeping the 24-bit samples.
    SF_INFO info{};
    SNDFILE* f = sf_open(path("out.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    sf_close(f);
}

// Whatever the input's name or samples, the plot shows the spectrogram and
// its title stays inside the picture: a name that is not UTF-8, a name wider
// than the plot, non-finite samples (processed as silence, as the engine does).
TEST_F(RenderTest, PlotOfOddNamesAndSamples) {
    Audio holes = makeSignal(48000, 1, 0.5);
    for (std::size_t i = 0; i < holes.samples.size(); i += 1000) {
        holes.samples[i] = i % 2000 == 0 ? NAN : INFINITY;
    }
    struct Case {
        const char* name;
        std::string file;
        Audio audio;
    };
    const std::vector<Case> cases = {
        {"name not UTF-8", "bad\xff\xfe name\n.wav", makeSignal(48000, 1, 0.5)},
        {"name wider than the plot", std::string(240, 'W') + ".wav", makeSignal(48000, 1, 0.5)},
        {"non-finite samples", "holes.wav", holes},
    };
    using Geometry = zel::render::PlotGeometry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.file), c.audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        RenderOptions options;
        options.plotPath = path("plot.png");
        options.force = true;
        const auto r = zel::render::renderFile(path(c.file), path("out.wav"), options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        // The summary's levels count non-finite samples as silence too.
        EXPECT_TRUE(std::isfinite(r.stats.peakIn) && std::isfinite(r.stats.rmsIn) &&
                    r.stats.rmsIn > 0.0)
            << r.stats.peakIn << " " << r.stats.rmsIn;
        cairo_surface_t* png = cairo_image_surface_create_from_png(options.plotPath.c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        const unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        const auto pixel = [&](int x, int y) {
            return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xFFFFFFu;
        };
        // The tone lights the input's panel (the first, 62 pixels down).
        int brightest = 0;
        for (int y = 62; y < 62 + Geometry::rows; ++y) {
            for (int x = Geometry::left; x < Geometry::left + Geometry::columns; ++x) {
                brightest = std::max(brightest, static_cast<int>((pixel(x, y) >> 8) & 0xFF));
            }
        }
        EXPECT_GT(brightest, 150);
        // Nothing of the title touches the picture's left and right edges.
        const std::uint32_t background = pixel(2, 2);
        int touching = 0;
        for (int y = 0; y < 40; ++y) {
            for (const int x : {0, 1, 2, 3, Geometry::width - 4, Geometry::width - 1}) {
                touching += pixel(x, y) != background ? 1 : 0;
            }
        }
        EXPECT_EQ(touching, 0);
        cairo_surface_destroy(png);
    }
}

TEST_F(RenderTest, BatchMatchesOneByOne) {
    ::mkdir(path("batch").c_str(), 0755);
    std::string files;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        write(path(name), makeSignal(i == 1 ? 44100 : 48000, i == 2 ? 1 : 2, 0.2 + 0.1 * i));
        ASSERT_EQ(
            run("render -q --amount +40 '" + path(name) + "' '" + path("single-" + name) + "'"), 0);
        files += " '" + path(name) + "'";
    }
    ASSERT_EQ(run("render -q --amount +40 --jobs 2 --out-dir '" + path("batch") + "'" + files), 0);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        const Audio a = read(path("single-" + name));
        const Audio b = read(path("batch/" + name));
        EXPECT_FALSE(a.samples.empty());
        EXPECT_EQ(a.samples, b.samples) << name;
    }
    // A second batch without --force refuses every file and changes nothing:
    // nothing but refusals is a usage error.
    EXPECT_EQ(run("render -q --out-dir '" + path("batch") + "'" + files + " 2>/dev/null"), 2);
}

TEST_F(RenderTest, CommandLineUsageErrors) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    EXPECT_EQ(
        run("render '" + path("in.wav") + "' '" + path("o.wav") + "' --amount abc 2>/dev/null"), 2);
    EXPECT_EQ(run("render '" + path("in.wav") + "' 2>/dev/null"), 2);
    EXPECT_EQ(run("frobnicate 2>/dev/null"), 2);
    EXPECT_EQ(run("info >/dev/null"), 0);
    EXPECT_EQ(run("render --help >/dev/null"), 0);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

} // namespace
