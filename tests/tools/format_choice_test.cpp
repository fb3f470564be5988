// The output is the format its name says, in an encoding that holds the
// input; integers are rounded to the nearest step; what the output cannot
// carry of the input's tags and chunks is kept where it can be and named
// where it cannot.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/quantiser.h"
#include "tools/brennic/render.h"

#include <cmath>
#include <cstring>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;
using FormatChoiceTest = zel::test::RenderFixture;
using zel::test::Audio;

// Renders small generated files and reads the results back through libsndfile to check three
// things: the container and encoding chosen for an output, the rounding of integer samples, and
// which tags and chunks survive. The rounding is measured twice, first on the quantiser alone and
// then on whole bypassed renders, so a fault in a file's own integer layout shows separately from
// one in the arithmetic. The metadata test runs the command itself, because the text of its
// warning is part of what is checked. This mask keeps only the container and encoding bits of a
// libsndfile format, so byte-order flags never affect a comparison.
constexpr int kKind = SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK;

// Each row names an input, an output and the options, and the loop renders it and compares the
// masked format read back. Output names differ from row to row, because all rows share one folder
// and a refused row must find nothing at its output path.
TEST_F(FormatChoiceTest, TheNameChoosesTheContainerAndTheEncodingHoldsTheInput) {
    struct Case {
        const char* name;
        // The extension need not match the content: aiff.wav is written as AIFF, so that row shows
        // the output's name deciding the container.
        const char* input; // written with `inFormat` at `rate`
        int inFormat;
        int rate;
        std::string out;
        std::string removed; // "" for none
        int container;       // --format, 0 for none
        int bits;            // --bits, 0 for none
        int expected;        // 0: refused as a usage error
        // Read only when `removed` is not empty, so rows without a removed part can leave it out.
        int expectedRemoved = 0;
    };
    // Rows that share an input name must give the same `inFormat` and `rate`, since the file is
    // written only for the first of them. A different format would stop the test at the check in
    // the loop, but a different rate would go unnoticed.
    const std::vector<Case> cases = {
        {"an AIFF named .wav gives a WAV", "aiff.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000,
         "a.wav", "", 0, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {".opus is Ogg Opus", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "b.opus", "", 0, 0,
         SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {".ogg is Ogg Vorbis", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "c.ogg", "", 0, 0,
         SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"--format opus into .ogg", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "d.ogg", "",
         SF_FORMAT_OGG | SF_FORMAT_OPUS, 0, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"Opus at 44.1 kHz is refused", "in44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100,
         "e.opus", "", 0, 0, 0},
        {"MP3 into WAV is float", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100,
         "f.wav", "", 0, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"MP3 into FLAC is 24-bit", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100,
         "g.flac", "", 0, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"MP3 stays MP3", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, "h.mp3", "",
         0, 0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"Vorbis into WAV is float", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, "i.wav", "",
         0, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAVE_FORMAT_EXTENSIBLE and its removed part", "ext.wav",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, "j.wav", "j-removed.wav", 0, 0,
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"the removed part's own name", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "k.flac",
         "k-removed.wav", 0, 16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"u-law into FLAC is 16-bit", "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 48000, "l.flac",
         "", 0, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"u-law into AIFF stays u-law", "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 48000, "m.aiff",
         "", 0, 0, SF_FORMAT_AIFF | SF_FORMAT_ULAW},
        {"float into FLAC is 24-bit", "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, "n.flac",
         "", 0, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"32-bit into FLAC is 24-bit", "int32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 48000,
         "o.flac", "", 0, 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"8-bit WAV into AIFF stays 8-bit", "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 48000,
         "p.aiff", "", 0, 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_U8},
        {"RF64 named .wav stays RF64", "rf.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, "q.wav",
         "", 0, 0, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"no extension keeps the input's", "aiff.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000,
         "r", "", 0, 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {".au and .caf", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "s.au", "t.caf", 0, 0,
         SF_FORMAT_AU | SF_FORMAT_PCM_24, SF_FORMAT_CAF | SF_FORMAT_PCM_24},
        {"an unknown extension", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "u.xyz", "", 0,
         0, 0},
        {"Opus has no bit depth", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "v.opus", "",
         0, 16, 0},
        {"the name against --format", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, "w.flac",
         "", SF_FORMAT_WAV, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `read` gives an empty Audio when the file cannot be opened, so empty samples mean that
        // no earlier row has written this input yet.
        if (read(path(c.input)).samples.empty()) {
            write(path(c.input), makeSignal(c.rate, 2, 0.2), c.inFormat);
        }
        // Confirms that the input really is in the format the row claims; otherwise the choice
        // made from it would prove nothing. libsndfile recognises these files by their content, so
        // aiff.wav reads back as AIFF.
        ASSERT_EQ(read(path(c.input)).format & kKind, c.inFormat);
        RenderOptions options;
        options.container = c.container;
        options.bits = c.bits;
        options.removedPath = c.removed.empty() ? "" : path(c.removed);
        const auto r = zel::render::renderFile(path(c.input), path(c.out), options, engine_);
        // A refusal needs both the failed status and the `refused` flag, which sets it apart from
        // a render that failed for another reason. The output path must also hold no readable
        // audio afterwards.
        if (c.expected == 0) {
            EXPECT_EQ(r.status, RenderStatus::failed);
            EXPECT_TRUE(r.refused) << r.error;
            EXPECT_TRUE(read(path(c.out)).samples.empty());
            continue;
        }
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        EXPECT_EQ(read(path(c.out)).format & kKind, c.expected);
        if (!c.removed.empty()) {
            EXPECT_EQ(read(path(c.removed)).format & kKind, c.expectedRemoved);
        }
    }
}

// Each sample goes to the nearest step: without dither never more than half
// a step away; with TPDF dither never more than the dither's step plus the
// rounding's half, and on average exactly where it was.
TEST(Quantiser, RoundsToTheNearestStepWithoutDriftAtEveryDepth) {
    // Depth and dither are crossed, giving eight runs, each with a newly prepared quantiser.
    for (const int bits : {8, 16, 24, 32}) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (dither ? " bits, dithered" : " bits"));
            zel::render::Quantiser q;
            q.prepare(bits, dither, 12345);
            // One unit of full scale in output steps: 32768 for 16 bits, 128 for 8.
            const double steps = std::ldexp(1.0, bits - 1);
            // Values between steps, all fractions, well inside full scale.
            std::vector<float> x;
            for (int k = 0; k < 20000; ++k) {
                // The whole part runs from -100 to 99 and the fraction from 0 to 96/97, so values
                // stay within 100 steps of zero. At 8 bits that is about 0.78 of full scale, which
                // leaves room for dither without clipping. As 97 is odd, no fraction is exactly
                // one half, so the test does not depend on how ties are rounded.
                x.push_back(static_cast<float>((k % 200 - 100 + (k % 97) / 97.0) / steps));
            }
            std::vector<std::int32_t> y(x.size());
            q.toIntegers(x.data(), x.size(), y.data());
            double worst = 0.0;
            double sum = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                // The quantiser's integers sit in the top bits of a 32-bit word, so they are
                // scaled down to steps first: at 16 bits, 65536 becomes 1, and at 32 bits the
                // divisor is 1.
                const double step = static_cast<double>(y[i]) / std::ldexp(1.0, 32 - bits);
                // Compares against the stored float rather than the formula above, so the float's
                // own rounding is not counted as the quantiser's error.
                const double error = step - static_cast<double>(x[i]) * steps;
                worst = std::max(worst, std::abs(error));
                sum += error;
            }
            // The small margin belongs to the undithered limit only, because the conditional takes
            // in the whole sum after the colon.
            EXPECT_LE(worst, dither ? 1.5 : 0.5 + 1e-9);
            // A mean away from zero would be a constant offset, such as truncation gives. With
            // TPDF dither the total error has a standard deviation of half a step, so the mean of
            // 20000 samples strays by about 0.0035, well inside 0.02.
            EXPECT_LT(std::abs(sum / static_cast<double>(x.size())), dither ? 0.02 : 0.01);
        }
    }
    // Full scale holds instead of wrapping; not finite is silence.
    zel::render::Quantiser q;
    q.prepare(16, false, 1);
    // Covers both ends of the range, a value beyond it and two that are not finite. Infinity must
    // give 0, not the positive limit that 2.0 gives.
    const float x[] = {1.0f, -1.0f, 2.0f, NAN, INFINITY};
    std::int32_t y[5];
    q.toIntegers(x, 5, y);
    // At 16 bits 1.0 would be step 32768, one more than fits, so it is held at 32767, while -1.0
    // is exactly step -32768. The negative value is written as a product because shifting a
    // negative number left is undefined before C++20.
    EXPECT_EQ(y[0], 32767 << 16);
    EXPECT_EQ(y[1], -32768 * 65536);
    EXPECT_EQ(y[2], 32767 << 16);
    EXPECT_EQ(y[3], 0);
    EXPECT_EQ(y[4], 0);
}

// The same through whole renders, read back from the files: the dry signal
// of a float file written with fewer bits, in containers that store
// integers their own ways.
TEST_F(FormatChoiceTest, IntegerOutputsRoundToTheNearestStep) {
    const Audio in = makeSignal(48000, 1, 0.3);
    // Float storage keeps the samples exactly, so `in` can stand for the file's content when
    // errors are measured.
    write(path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        const char* out;
        int bits;
    };
    for (const Case c : {Case{"a.wav", 16}, Case{"b.wav", 24}, Case{"c.flac", 16},
                         Case{"d.flac", 24}, Case{"e.aiff", 16}, Case{"f.w64", 24}}) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(std::string(c.out) + (dither ? " dithered" : ""));
            RenderOptions options;
            // With the repair bypassed the output should be the input itself, so any difference is
            // the conversion to integers.
            options.bypass = true;
            options.bits = c.bits;
            options.dither = dither;
            // The dithered pass writes to the name the undithered pass has just used, so it has to
            // be allowed to replace that file.
            options.force = true;
            const auto r = zel::render::renderFile(path("in.wav"), path(c.out), options, engine_);
            ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
            const Audio out = read(path(c.out));
            // Stops here on a length mismatch, since the loop below indexes both vectors with the
            // same `i`.
            ASSERT_EQ(out.samples.size(), in.samples.size());
            const double steps = std::ldexp(1.0, c.bits - 1);
            double worst = 0.0;
            double sum = 0.0;
            for (std::size_t i = 0; i < in.samples.size(); ++i) {
                // The error in steps of the output's depth: at 16 bits, a difference of 1/32768
                // counts as 1. A 24-bit sample fits a float exactly, so reading back adds no
                // error.
                const double error = (static_cast<double>(out.samples[i]) - in.samples[i]) * steps;
                worst = std::max(worst, std::abs(error));
                sum += error;
            }
            EXPECT_LE(worst, dither ? 1.5 : 0.5 + 1e-6);
            EXPECT_LT(std::abs(sum / static_cast<double>(in.samples.size())), 0.02);
        }
    }
}

// A WAV that holds everything libsndfile writes and an iXML chunk it does
// not, and a FLAC with a picture and an ISRC tag.
class MetadataTest : public zel::test::RenderFixture {
protected:
    // Title, album, bext, cues and the iXML chunk are all set before the audio is written, as
    // libsndfile needs for what goes into the header.
    void writeTaggedWav(const std::string& file) {
        const Audio a = makeSignal(48000, 2, 0.2);
        SF_INFO info{};
        info.samplerate = a.rate;
        info.channels = a.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_set_string(f, SF_STR_TITLE, "Take five");
        sf_set_string(f, SF_STR_ALBUM, "Sessions");
        SF_BROADCAST_INFO bext{};
        std::strcpy(bext.description, "scene 4");
        std::strcpy(bext.originator, "desk");
        bext.version = 1;
        sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
        SF_CUES cues{};
        cues.cue_count = 2;
        for (int k = 0; k < 2; ++k) {
            // Cue points 1 and 2 stand at frames 1000 and 2000, inside the file's 9600.
            cues.cue_points[k].indx = k + 1;
            cues.cue_points[k].position = static_cast<std::uint32_t>(1000 * (k + 1));
            cues.cue_points[k].sample_offset = static_cast<std::uint32_t>(1000 * (k + 1));
            cues.cue_points[k].fcc_chunk = 0x61746164; // "data"
        }
        sf_command(f, SFC_SET_CUE, &cues, sizeof cues);
        static const char ixml[] = "<BWFXML><PROJECT>p</PROJECT></BWFXML>";
        SF_CHUNK_INFO chunk{};
        std::strcpy(chunk.id, "iXML");
        chunk.id_size = 4;
        chunk.data = const_cast<char*>(ixml);
        // Leaves out the string's terminating zero, so the chunk holds the text alone.
        chunk.datalen = sizeof ixml - 1;
        sf_set_chunk(f, &chunk);
        sf_writef_float(f, a.samples.data(), a.frames());
        sf_close(f);
    }

    // A FLAC whose STREAMINFO is followed by a PICTURE block and a Vorbis
    // comment with an ISRC.
    void writeFlacWithPicture(const std::string& file) {
        // Starts from a valid FLAC written by libsndfile and splices the two blocks in as raw
        // bytes, leaving the audio frames as they are.
        write(file, makeSignal(48000, 2, 0.2), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        std::string bytes = slurp(file);
        ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
        // The top bit of a block's first byte marks the last metadata block. It is cleared here
        // because blocks will follow STREAMINFO, and its old value passes to the inserted comment
        // block, so the chain ends where the frames begin.
        const bool streaminfoLast = (bytes[4] & 0x80) != 0;
        bytes[4] = static_cast<char>(bytes[4] & 0x7F);
        // FLAC's own numbers are big-endian, but the lengths inside a Vorbis comment are
        // little-endian, hence two helpers. The braced list of characters keeps zero bytes:
        // be32(9) is 00 00 00 09.
        const auto be32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        const auto le32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        };
        // A block header is one byte of type and last flag, then a 24-bit big-endian length. The
        // 45-byte picture body below gets 06 00 00 2D.
        const auto block = [&](int type, const std::string& body, bool last) {
            const auto n = static_cast<std::uint32_t>(body.size());
            return std::string{static_cast<char>(type | (last ? 0x80 : 0)),
                               static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                               static_cast<char>(n)} +
                   body;
        };
        // In order: picture type, MIME length and text, an empty description, width, height,
        // colour depth, palette size, then the data's length and bytes. Each length must match the
        // text after it.
        const std::string picture = be32(3) + be32(9) + "image/png" + be32(0) + be32(1) + be32(1) +
                                    be32(24) + be32(0) + be32(4) + "abcd";
        // The lengths count whole "NAME=value" entries: "ISRC=" and its 12 characters make 17. The
        // 2 is the number of entries.
        const std::string comment =
            le32(6) + "vendor" + le32(2) + le32(7) + "TITLE=t" + le32(17) + "ISRC=GBAYE0000001";
        // Offset 42 is the end of STREAMINFO: 4 bytes of marker, 4 of block header and 34 of body.
        bytes.insert(42, block(6, picture, false) + block(4, comment, streaminfoLast));
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

TEST_F(MetadataTest, WhatTheOutputHoldsIsKeptAndTheRestNamed) {
    writeTaggedWav(path("tagged.wav"));
    writeFlacWithPicture(path("picture.flac"));
    // Shows that the spliced file still decodes to its full 0.2 s before any row relies on it.
    ASSERT_EQ(read(path("picture.flac")).frames(), 9600);
    struct Case {
        const char* name;
        const char* input;
        const char* out;
        bool bextKept;
        int cuesKept;
        std::vector<std::string> named; // in the warning, in this order
    };
    // The first letters of the names matter to the checks below: an output starting with "e" is
    // the one whose title is lost, and an input starting with "t" is the tagged WAV.
    const std::vector<Case> cases = {
        {"WAV to WAV", "tagged.wav", "a.wav", true, 2, {"iXML chunk"}},
        {"WAV to RF64", "tagged.wav", "b.rf64", true, 2, {"iXML chunk"}},
        {"WAV to FLAC",
         "tagged.wav",
         "c.flac",
         false,
         0,
         {"broadcast information (bext)", "cue points", "iXML chunk"}},
        {"WAV to AIFF",
         "tagged.wav",
         "d.aiff",
         false,
         2,
         {"album tag", "broadcast information (bext)", "iXML chunk"}},
        {"WAV to Wave64",
         "tagged.wav",
         "e.w64",
         false,
         0,
         {"title tag", "album tag", "broadcast information (bext)", "cue points", "iXML chunk"}},
        {"FLAC to WAV", "picture.flac", "f.wav", false, 0, {"picture", "ISRC tag"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell(std::string("brennic render -q ") + c.input + " " + c.out);
        ASSERT_EQ(o.status, 0) << o.err;
        std::string line;
        if (!c.named.empty()) {
            line = std::string("brennic: warning: ") + c.out + " cannot hold the input's ";
            // Joins the names as a sentence does: three items give "broadcast information (bext),
            // cue points and iXML chunk". Testing for the first item before the last keeps " and "
            // away from a single item.
            for (std::size_t i = 0; i < c.named.size(); ++i) {
                line += (i == 0 ? "" : i + 1 == c.named.size() ? " and " : ", ") + c.named[i];
            }
            line += "; left out\n";
        }
        // Compares the whole of standard error, so an extra message fails the row as much as a
        // missing name does.
        EXPECT_EQ(o.err, line);
        SF_INFO info{};
        SNDFILE* f = sf_open(path(c.out).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        // The title is checked in all rows but Wave64, whose warning lists it as left out. The
        // string belongs to the open file, so it is used before the close.
        if (const char* title = sf_get_string(f, SF_STR_TITLE); c.out[0] != 'e') {
            ASSERT_NE(title, nullptr);
            EXPECT_STREQ(title, c.input[0] == 't' ? "Take five" : "t");
        }
        SF_BROADCAST_INFO bext{};
        const bool hasBext = sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
        EXPECT_EQ(hasBext, c.bextKept);
        if (hasBext) {
            EXPECT_STREQ(bext.description, "scene 4");
        }
        // Starts at zero so that a file without cues counts as none even if the command leaves the
        // variable untouched.
        std::uint32_t cues = 0;
        sf_command(f, SFC_GET_CUE_COUNT, &cues, sizeof cues);
        EXPECT_EQ(static_cast<int>(cues), c.cuesKept);
        sf_close(f);
    }
}

} // namespace
