// Bypass is bypass at every rate: --bypass and the amount -100 give the
// input back unchanged, the dry signal never passing the rate converters,
// and a share of it mixes in at the file's own rate.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/render.h"

#include <cmath>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;
using BypassTest = zel::test::RenderFixture;
using zel::test::Audio;

TEST_F(BypassTest, TheInputComesBackUnchangedAtEveryRate) {
    struct Case {
        int rate;
        int channels;
        int format;
    };
    const std::vector<Case> cases = {
        {8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {11025, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {22050, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {32000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {48000, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {88200, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {96000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {176400, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {192000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {384000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {768000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        // White noise up to the top of the band shows any filtering.
        Audio in;
        in.rate = c.rate;
        in.channels = c.channels;
        in.samples = zel::test::whiteNoise(
            0.4, static_cast<std::size_t>(c.rate / 2) * static_cast<std::size_t>(c.channels), 3);
        const std::string name = "in" + std::to_string(c.rate) +
                                 ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? ".flac"
                                  : (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aiff"
                                                                                      : ".wav");
        write(path(name), in, c.format);
        const Audio stored = read(path(name));
        for (const bool bypass : {true, false}) {
            SCOPED_TRACE(name + (bypass ? " --bypass" : " --amount -100"));
            RenderOptions options;
            options.bypass = bypass;
            options.amount = bypass ? 0.5 : 0.0;
            options.force = true;
            options.removedPath = path("removed-" + name);
            const auto r =
                zel::render::renderFile(path(name), path("out-" + name), options, engine_);
            ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
            // The same file, byte for byte (a floating-point WAV's peak chunk
            // holds the time it was written: there the samples), and nothing removed.
            if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
                EXPECT_EQ(read(path("out-" + name)).samples, stored.samples);
            } else {
                EXPECT_EQ(slurp(path("out-" + name)), slurp(path(name)));
            }
            const Audio removed = read(path("removed-" + name));
            ASSERT_EQ(removed.samples.size(), stored.samples.size());
            EXPECT_TRUE(std::all_of(removed.samples.begin(), removed.samples.end(),
                                    [](float v) { return v == 0.0f; }));
        }
    }
}

// Between -100 and Auto the output is the engine's own mix of the repaired
// and the dry signal; at a converted rate the dry share is the file's own
// frames, at a rate the engine takes it is the engine's dry path.
TEST_F(BypassTest, ADryShareMixesAtTheFilesRate) {
    for (const int rate : {22050, 48000, 192000}) {
        SCOPED_TRACE(rate);
        const Audio in = speechLike(rate, 1, 1.5);
        write(path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        RenderOptions options;
        options.force = true;
        options.amount = 0.5; // Auto: the repaired signal alone
        ASSERT_EQ(zel::render::renderFile(path("in.wav"), path("wet.wav"), options, engine_).status,
                  RenderStatus::ok);
        options.amount = 0.25; // -50: half of each
        ASSERT_EQ(
            zel::render::renderFile(path("in.wav"), path("half.wav"), options, engine_).status,
            RenderStatus::ok);
        const Audio wet = read(path("wet.wav"));
        const Audio half = read(path("half.wav"));
        ASSERT_EQ(half.samples.size(), in.samples.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < in.samples.size(); ++i) {
            const double d = in.samples[i];
            const double expected = 0.5 * (static_cast<double>(wet.samples[i]) - d) + d;
            worst = std::max(worst, std::abs(half.samples[i] - expected));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

} // namespace
