// A damaged input renders what decodes, whatever its format: cut short at
// any byte or broken in the middle, it succeeds with a warning that says
// how far it went, and the output is exactly that long, in a file or a
// stream.
#include "tests/tools/render_fixture.h"

namespace {

using DamagedInputTest = zel::test::RenderFixture;
using zel::test::Audio;

TEST_F(DamagedInputTest, EveryFormatRendersWhatDecodes) {
    struct Case {
        const char* name;
        int format;
        double keep;         // the share of the bytes left
        bool brokenInMiddle; // bytes overwritten instead of cut
    };
    const std::vector<Case> cases = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.6, false},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.6, false},
        {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 0.6, false},
        {"cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0.6, false},
        {"cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0.6, false},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.6, false},
        {"cut-odd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.37, false},
        {"broken.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5, true},
        {"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.6, false},
        {"cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.6, false},
        {"cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.6, false},
    };
    const Audio whole = makeSignal(48000, 2, 2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), whole, c.format);
        std::string bytes = slurp(path(c.name));
        const auto at = static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.keep);
        if (c.brokenInMiddle) {
            bytes.replace(at, 4000, 4000, '\x5a');
        } else {
            bytes.resize(at);
        }
        std::ofstream(path(c.name), std::ios::binary | std::ios::trunc) << bytes;
        const std::int64_t held = read(path(c.name)).frames();
        const auto o = shell(std::string("brennic render -q -f ") + c.name + " out.wav");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find(std::string("brennic: warning: ") + c.name + ": input "),
                  std::string::npos)
            << o.err;
        const Audio out = read(path("out.wav"));
        EXPECT_GT(out.frames(), 0);
        EXPECT_LT(out.frames(), whole.frames());
        EXPECT_EQ(out.frames(), held);
        // Never the library's own words.
        for (const char* internal : {"decoder", "Error :", "SF_INFO", "lost sync"}) {
            EXPECT_EQ(o.err.find(internal), std::string::npos) << o.err;
        }
        // A stream's header gives the length before the first frame: what
        // decodes, counted first, in a stream every reader takes.
        for (const char* format : {"wav", "flac"}) {
            SCOPED_TRACE(format);
            const auto piped = shell(std::string("{ brennic render -q ") + c.name + " - --format " +
                                     format + "; echo $? > status; } | cat > piped");
            EXPECT_EQ(slurp(path("status")), "0\n") << piped.err;
            EXPECT_EQ(read(path("piped")).frames(), held);
            EXPECT_EQ(shell("sox --i -s piped").out, std::to_string(held) + "\n");
            if (std::string(format) == "flac") {
                EXPECT_EQ(shell("flac -t -s piped").status, 0);
            }
        }
    }
}

} // namespace
