// What a render writes: the format and sample type asked for, dither when
// the bit depth goes down, the input's tags, the removed part, and plots
// as pictures or vector files.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/render.h"

#include <cmath>
#include <cstring>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;
using OutputTest = zel::test::RenderFixture;
using zel::test::Audio;

TEST_F(OutputTest, FormatAndSampleTypeAsAsked) {
    write(path("in.wav"), makeSignal(48000, 2, 0.1));
    struct Case {
        const char* name;
        std::string out;
        int container; // 0: from the name
        int bits;
        int expected; // 0: refused
    };
    const std::vector<Case> cases = {
        {"the name chooses", "a.flac", 0, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"no extension keeps the input's", "b", 0, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"--format w64", "c.w64", SF_FORMAT_W64, 0, SF_FORMAT_W64 | SF_FORMAT_PCM_24},
        {"--format rf64 on a .wav stays RF64", "d.wav", SF_FORMAT_RF64, 0,
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"--format flac without extension", "e", SF_FORMAT_FLAC, 0,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"--format ogg", "f.ogg", SF_FORMAT_OGG, 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"--bits 16", "g.wav", 0, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"--bits 32", "h.aiff", 0, 32, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {"--bits float", "i.wav", 0, zel::render::kFloatBits, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"FLAC holds no 32 bits", "j.flac", 0, 32, 0},
        {"Ogg holds no fixed depth", "k.ogg", 0, 16, 0},
        {"the name and --format disagree", "l.wav", SF_FORMAT_FLAC, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options;
        options.container = c.container;
        options.bits = c.bits;
        const auto r = zel::render::renderFile(path("in.wav"), path(c.out), options, engine_);
        if (c.expected == 0) {
            EXPECT_EQ(r.status, RenderStatus::failed);
            EXPECT_TRUE(read(path(c.out)).samples.empty());
            continue;
        }
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        const Audio out = read(path(c.out));
        EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
        EXPECT_EQ(out.frames(), 4800);
    }
}

// The dry signal written with 16 bits: with TPDF dither the error grows by
// the dither's own variance, and without it it is the rounding's alone.
TEST_F(OutputTest, DitherWhenTheDepthGoesDown) {
    const Audio in = makeSignal(48000, 1, 0.5);
    write(path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The error in steps of the 16-bit output.
    auto errorRms = [&](const std::string& name) {
        const Audio out = read(path(name));
        double sum = 0.0;
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            const double d = (out.samples[i] - in.samples[i]) * 32768.0;
            sum += d * d;
        }
        return std::sqrt(sum / static_cast<double>(in.samples.size()));
    };
    RenderOptions options;
    options.amount = 0.0; // the dry signal
    options.bits = 16;
    auto r = zel::render::renderFile(path("in.wav"), path("dithered.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    EXPECT_TRUE(r.stats.dithered);
    options.dither = false;
    r = zel::render::renderFile(path("in.wav"), path("plain.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    EXPECT_FALSE(r.stats.dithered);
    // The dither adds its own variance, 1/6 of a step squared, to the rounding's.
    const double dithered = errorRms("dithered.wav");
    const double plain = errorRms("plain.wav");
    EXPECT_NEAR(dithered * dithered - plain * plain, 1.0 / 6.0, 0.03);
    // The same depth is never dithered: a plain render stays as it was.
    options = {};
    options.amount = 0.0;
    r = zel::render::renderFile(path("in.wav"), path("same.wav"), options, engine_);
    EXPECT_FALSE(r.stats.dithered);
    EXPECT_EQ(read(path("same.wav")).samples, in.samples);
}

TEST_F(OutputTest, TagsAreKeptWhereTheFormatHoldsThem) {
    writeTagged(path("in.wav"), makeSignal(48000, 1, 0.05), SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                {{SF_STR_TITLE, "Take five"},
                 {SF_STR_ARTIST, "A voice"},
                 {SF_STR_COMMENT, "second verse"}});
    for (const char* out : {"out.wav", "out.flac", "out.aiff", "out.ogg"}) {
        SCOPED_TRACE(out);
        const auto r = zel::render::renderFile(path("in.wav"), path(out), {}, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        SF_INFO info{};
        SNDFILE* f = sf_open(path(out).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        const char* title = sf_get_string(f, SF_STR_TITLE);
        const char* artist = sf_get_string(f, SF_STR_ARTIST);
        EXPECT_STREQ(title, "Take five");
        EXPECT_STREQ(artist, "A voice");
        sf_close(f);
    }
}

// What was removed is the input minus the output, sample for sample and
// in the output's format, so output plus removed gives the input back.
TEST_F(OutputTest, RemovedIsTheInputMinusTheOutput) {
    for (const int rate : {48000, 22050}) {
        SCOPED_TRACE(rate);
        // A tone over a rumble the repair takes out once its filter settles.
        Audio in = makeSignal(rate, 2, 3.0);
        const auto rumble = zel::test::sine(30.0, 0.3, rate, in.samples.size() / 2);
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            in.samples[i] += rumble[i / 2];
        }
        write(path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        RenderOptions options;
        options.amount = 1.0;
        options.removedPath = path("removed.wav");
        const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        const Audio out = read(path("out.wav"));
        const Audio removed = read(path("removed.wav"));
        EXPECT_EQ(removed.format, out.format);
        ASSERT_EQ(removed.samples.size(), in.samples.size());
        double taken = 0.0;
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            ASSERT_EQ(removed.samples[i], in.samples[i] - out.samples[i]) << i;
            taken += std::abs(removed.samples[i]);
        }
        EXPECT_GT(taken, 0.0); // the repair did take something
        std::remove(path("out.wav").c_str());
        std::remove(path("removed.wav").c_str());
    }
}

TEST_F(OutputTest, PlotsAsVectorFiles) {
    write(path("in.wav"), makeSignal(48000, 1, 0.2));
    struct Case {
        const char* name;
        const char* opening;
    };
    for (const Case c : {Case{"plot.svg", "<?xml"}, Case{"plot.pdf", "%PDF-"}}) {
        SCOPED_TRACE(c.name);
        RenderOptions options;
        options.plotPath = path(c.name);
        const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        const std::string text = slurp(path(c.name));
        EXPECT_EQ(text.compare(0, std::strlen(c.opening), c.opening), 0);
        EXPECT_GT(text.size(), 10000u);
        std::remove(path("out.wav").c_str());
    }
}

} // namespace
