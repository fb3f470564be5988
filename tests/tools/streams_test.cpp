// Every stream the renderer writes is valid to its last byte: to a pipe in
// each format that streams, read back by libsndfile, by brennic itself and by
// flac and sox; from a pipe in every format; and refused before a byte where a
// format cannot stream.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/stream_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using StreamsTest = zel::test::RenderFixture;
using zel::test::Audio;

using zel::test::has;

std::uint64_t little(const std::string& b, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::uint64_t big(const std::string& b, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Where the header says the file ends, for the formats whose header counts
// its bytes (0 for others).
std::uint64_t endByHeader(const std::string& b) {
    if (b.compare(0, 4, "RIFF") == 0) {
        return little(b, 4, 4) + 8;
    }
    if (b.compare(0, 4, "RF64") == 0 && b.compare(12, 4, "ds64") == 0) {
        return little(b, 20, 8) + 8;
    }
    if (b.compare(0, 4, ".snd") == 0) {
        return big(b, 4, 4) + big(b, 8, 4);
    }
    return 0;
}

void requireTool(const char* tool) {
    ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
        << tool << " is missing (scripts/setup.sh test installs it)";
}

// One render to a pipe per format that streams: the stream holds what the
// same render gives when standard output is a file libsndfile may seek in,
// ends where its header says, and every reader takes it.
TEST_F(StreamsTest, EveryStreamingFormatThroughAPipe) {
    requireTool("flac");
    requireTool("sox");
    struct Case {
        const char* name;
        const char* input;
        int inFormat;
        int channels;
        std::string args;
        int expected; // the stream's format, as libsndfile reads it
        bool lossy = false;
    };
    const std::vector<Case> cases = {
        {"WAV 16-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, "--format wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"WAV 24-bit, extensible", "in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, "",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"WAV float", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAV 8-bit of odd length, padded", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, "",
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"WAV u-law", "in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, "",
         SF_FORMAT_WAV | SF_FORMAT_ULAW},
        {"RF64", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, "--format rf64",
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"AU 16-bit", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, "",
         SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"AU float", "in.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 1, "",
         SF_FORMAT_AU | SF_FORMAT_FLOAT},
        {"FLAC 16-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, "--format flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"FLAC 24-bit", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, "",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"Ogg Vorbis", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, "--format ogg",
         SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
        {"Ogg Opus", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, "--format opus",
         SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
        {"AU asked for", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, "--format au",
         SF_FORMAT_AU | SF_FORMAT_PCM_24},
        {"WAV 16-bit from 24, rounded and dithered", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2,
         "--bits 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"AU 16-bit from float, rounded without dither", "in.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 1,
         "--no-dither --format au --bits 16", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"WAV extensible beside its removed part", "in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2,
         "-f --removed r.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"FLAC from MP3, its length counted first", "in.mp3",
         SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, "--format flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio in = makeSignal(48000, c.channels, 0.5);
        in.samples.resize(in.samples.size() + static_cast<std::size_t>(c.channels), 0.25f);
        write(path(c.input), in, c.inFormat);
        const std::int64_t frames = read(path(c.input)).frames(); // a lossy input's own length
        const std::string render = "brennic render -q " + c.args + " " + c.input + " -";
        const auto ref = shell(render + " > ref");
        ASSERT_EQ(ref.status, 0) << ref.err;
        const auto piped = shell("{ " + render + "; echo $? > status; } | cat > piped");
        EXPECT_EQ(slurp(path("status")), "0\n") << piped.err;
        const Audio got = read(path("piped"));
        EXPECT_EQ(got.format, c.expected);
        EXPECT_EQ(got.frames(), frames);
        if (!c.lossy) {
            EXPECT_EQ(got.samples, read(path("ref")).samples);
        }
        if (has(c.args, "--removed")) {
            EXPECT_EQ(read(path("r.wav")).format, c.expected);
        }
        const std::string bytes = slurp(path("piped"));
        if (const std::uint64_t end = endByHeader(bytes); end != 0) {
            EXPECT_EQ(end, bytes.size());
        }
        // brennic reads its own stream back from a pipe, and writes it on.
        const auto again = shell("cat piped | { brennic render -q --bypass - -; echo $? > status; "
                                 "} | cat > again");
        EXPECT_EQ(slurp(path("status")), "0\n") << again.err;
        EXPECT_EQ(read(path("again")).frames(), frames);
        const auto sox = shell("sox --i -s piped");
        // sox reads no RF64 and no Opus.
        if ((c.expected & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64 &&
            (c.expected & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS) {
            EXPECT_EQ(sox.status, 0) << sox.err;
            EXPECT_EQ(sox.out, std::to_string(frames) + "\n");
        }
        if ((c.expected & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
            const auto flac = shell("flac -t -s piped");
            EXPECT_EQ(flac.status, 0) << flac.err;
            EXPECT_FALSE(has(flac.err, "ERROR")) << flac.err;
        }
    }
}

// A stream keeps the input's tags where its header holds them, written
// before the first frame, and names in one warning what it leaves out: our
// own WAV header holds the INFO list's tags, AU none.
TEST_F(StreamsTest, AStreamKeepsTheTagsItsHeaderHolds) {
    requireTool("flac");
    const Audio in = makeSignal(48000, 1, 0.1);
    // The artist is of odd length with its end, so its chunk is padded.
    writeTagged(path("in.flac"), in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                {{SF_STR_TITLE, "Take five"}, {SF_STR_ARTIST, "A voice"}, {SF_STR_LICENSE, "CC0"}});
    struct Case {
        const char* format;
        bool tagsKept;
        std::string warning; // "": none
    };
    const std::vector<Case> cases = {
        {"wav", true, "standard output cannot hold the input's license tag; left out"},
        {"flac", true, ""},
        {"ogg", true, ""},
        {"au", false,
         "standard output cannot hold the input's title tag, artist tag and license tag; left "
         "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto o = shell(std::string("brennic render -q in.flac - --format ") + c.format +
                             " | cat > piped");
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, c.warning.empty() ? "" : "brennic: warning: " + c.warning + "\n");
        SF_INFO info{};
        SNDFILE* f = sf_open(path("piped").c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        const char* title = sf_get_string(f, SF_STR_TITLE);
        const char* artist = sf_get_string(f, SF_STR_ARTIST);
        EXPECT_EQ(title != nullptr ? std::string(title) : "", c.tagsKept ? "Take five" : "");
        EXPECT_EQ(artist != nullptr ? std::string(artist) : "", c.tagsKept ? "A voice" : "");
        EXPECT_EQ(info.frames, in.frames());
        sf_close(f);
        if (std::string(c.format) == "flac") {
            EXPECT_EQ(shell("flac -t -s piped").status, 0);
        }
    }
}

// Standard output that is a file, opened with > or >>, is cut back to
// where the sound began when the render fails, and what the shell writes
// next lands there.
TEST_F(StreamsTest, StandardOutputThatIsAFileIsCutBackOnFailure) {
    write(path("long.wav"), makeSignal(48000, 2, 10.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct Case {
        const char* name;
        std::string args;
        std::string redirect;
        std::string before; // what the file held
    };
    const std::vector<Case> cases = {
        {"WAV, a file it may seek in", "", ">", ""},
        {"FLAC, a file it may seek in", "--format flac", ">", ""},
        {"WAV appended", "", ">>", "kept\n"},
        {"FLAC appended", "--format flac", ">>", "kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("out"), std::ios::binary | std::ios::trunc) << c.before;
        // A file size limit fails the writes after the first 256 kB; the
        // shell writes on through the same open file.
        const auto o = shell("{ (ulimit -f 256; exec brennic render -q long.wav - " + c.args +
                             "); echo $? > status; echo next; } " + c.redirect + " out");
        EXPECT_EQ(slurp(path("status")), "1\n") << o.err;
        EXPECT_TRUE(has(o.err, "cannot write standard output: File too large")) << o.err;
        EXPECT_FALSE(has(o.err, "went to standard output")) << o.err;
        EXPECT_EQ(slurp(path("out")), c.before + "next\n");
    }
}

// Standard input that is a pipe, in every format libsndfile reads: those
// known by their first bytes and those it is asked about (NIST, VOC), long
// and short of the bytes looked at before the stream is kept.
TEST_F(StreamsTest, EveryFormatFromAPipe) {
    struct Case {
        const char* name;
        int format;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5},
        {"in.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 0.5},
        {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 0.5},
        {"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 0.5},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.5},
        {"in.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.5},
        {"in.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, 0.5},
        {"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 0.5},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5},
        {"long.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 0.5},
        {"short.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 0.05},
        {"in.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(c.name), makeSignal(48000, 2, c.seconds), c.format);
        const std::int64_t frames = read(path(c.name)).frames();
        ASSERT_GT(frames, 0);
        const auto o = shell(std::string("cat ") + c.name + " | brennic render -q -f - out.wav");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(read(path("out.wav")).frames(), frames);
    }
}

// What cannot stream is refused before a single byte goes out, as a usage error.
TEST_F(StreamsTest, WhatCannotStreamIsRefusedBeforeAByte) {
    write(path("in.wav"), makeSignal(48000, 2, 0.1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write(path("in.caf"), makeSignal(48000, 2, 0.1), SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    write(path("adpcm.wav"), makeSignal(48000, 1, 0.1), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
    struct Case {
        const char* name;
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"AIFF", "in.wav --format aiff", "AIFF cannot be written to a pipe"},
        {"W64", "in.wav --format w64", "W64 cannot be written to a pipe"},
        {"CAF, the input's", "in.caf", "CAF cannot be written to a pipe"},
        {"an ADPCM sample type", "adpcm.wav", "this sample type cannot be written to a pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell("{ brennic render -q " + c.args + " -; echo $? > status; } | wc -c");
        EXPECT_EQ(slurp(path("status")), "2\n");
        EXPECT_TRUE(has(o.err, c.message)) << o.err;
        EXPECT_EQ(std::stoi(o.out), 0);
    }
}

// Standard output of every kind: a file opened for appending takes the same
// stream a pipe does; a device that is full and a closed stream fail, a
// reader that leaves early ends it quietly as SIGPIPE would, and none is
// reported as written.
TEST_F(StreamsTest, StandardOutputOfEveryKind) {
    requireTool("flac");
    write(path("in.wav"), makeSignal(48000, 2, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write(path("long.wav"), makeSignal(48000, 2, 10.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::int64_t frames = read(path("in.wav")).frames();
    struct Case {
        const char* name;
        std::string line;
        int status;
        std::string message; // in standard error
        std::string made;    // a stream that must read back whole
    };
    const std::vector<Case> cases = {
        {"a WAV appended", "brennic render -q in.wav - >> app.wav", 0, "", "app.wav"},
        {"a FLAC appended", "brennic render -q in.wav - --format flac >> app.flac", 0, "",
         "app.flac"},
        {"a file it may seek in", "brennic render -q in.wav - --format flac > seek.flac", 0, "",
         "seek.flac"},
        {"/dev/null", "brennic render -q in.wav - > /dev/null", 0, "", ""},
        {"a full device", "brennic render -q in.wav - > /dev/full", 1, "No space left on device",
         ""},
        {"a full device, FLAC", "brennic render -q in.wav - --format flac > /dev/full", 1,
         "No space left on device", ""},
        {"a reader that leaves early",
         "{ brennic render -q long.wav -; echo $? > status; } | head -c 1000 > /dev/null; "
         "exit $(cat status)",
         141, "", ""},
        {"a closed stream", "brennic render -q in.wav - >&-", 1, "standard output is closed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell(c.line);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(has(o.err, c.message)) << o.err;
        if (!c.made.empty()) {
            EXPECT_EQ(read(path(c.made)).frames(), frames);
            const std::string bytes = slurp(path(c.made));
            if (const std::uint64_t end = endByHeader(bytes); end != 0) {
                EXPECT_EQ(end, bytes.size());
            }
        }
    }
    EXPECT_EQ(shell("flac -t -s app.flac").status, 0);
    // Appended, the stream is what a pipe gets, byte for byte.
    EXPECT_EQ(shell("brennic render -q in.wav - | cmp - app.wav").status, 0);
}

// The sink under a format that rewrites its header when it closes (as
// libsndfile's own WAV writer does): the rewrite is refused and nothing of it
// reaches the stream; an Ogg Opus stream never asks for one.
TEST(StreamSink, ARewriteNeverReachesTheStream) {
    struct Case {
        const char* name;
        int format;
        bool rewrites;
    };
    for (const Case c : {Case{"libsndfile's WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                         Case{"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
                         Case{"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}}) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/brennic-sink-XXXXXX";
        const int fd = ::mkostemp(pattern, O_APPEND);
        ASSERT_GE(fd, 0);
        ::unlink(pattern);
        zel::render::StreamSink sink(fd);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* f = sf_open_virtual(sink.io(), SFM_WRITE, &info, &sink);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_set_string(f, SF_STR_TITLE, "Take five");
        const auto tone = zel::test::sine(440.0, 0.5, 48000, 48000);
        sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
        sf_close(f);
        EXPECT_EQ(sink.rewriteRefused(), c.rewrites);
        EXPECT_EQ(sink.failure(), 0);
        std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        if (c.rewrites) {
            // One header, as it stood before the rewrite, and nothing after the refusal.
            EXPECT_EQ(bytes.find("RIFF", 4), std::string::npos);
            EXPECT_LT(bytes.size(), tone.size() * 2);
        } else {
            EXPECT_EQ(bytes.compare(0, 4, "OggS"), 0);
        }
    }
}

} // namespace
