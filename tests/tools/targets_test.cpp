// What a render may write and where: never anything but a regular file,
// never the input, every target ready before the first block, and nothing
// in place when any of them fails.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/render.h"
#include "tools/brennic/target.h"

#include <cairo.h>
#include <climits>
#include <sys/stat.h>
#include <thread>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderStatus;
using TargetsTest = zel::test::RenderFixture;
using zel::test::Audio;

bool isFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(TargetsTest, WhatIsNotARegularFileIsNeverReplaced) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(path("pipe.wav").c_str(), path("link.wav").c_str()), 0);
    for (const bool force : {false, true}) {
        for (const char* target : {"pipe.wav", "link.wav"}) {
            SCOPED_TRACE(std::string(target) + (force ? " --force" : ""));
            RenderOptions options;
            options.force = force;
            const auto r = zel::render::renderFile(path("in.wav"), path(target), options, engine_);
            EXPECT_EQ(r.status, RenderStatus::failed);
            EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
            // The same for the plot and the removed part.
            options.plotPath = path(target);
            const auto p = zel::render::renderFile(path("in.wav"), path("o.wav"), options, engine_);
            EXPECT_NE(p.error.find("not a regular file"), std::string::npos) << p.error;
            options.plotPath.clear();
            options.removedPath = path(target);
            const auto d = zel::render::renderFile(path("in.wav"), path("o.wav"), options, engine_);
            EXPECT_NE(d.error.find("not a regular file"), std::string::npos) << d.error;
        }
    }
    EXPECT_TRUE(isFifo(path("pipe.wav")));
    EXPECT_TRUE(isLink(path("link.wav")));
    auto names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "link.wav", "pipe.wav"}));
}

// --force onto a link to a file replaces the file it names and keeps the
// link; a link such as /dev/stdout is never turned into a regular file.
TEST_F(TargetsTest, ForceWritesThroughALink) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    write(path("old.wav"), makeSignal(48000, 1, 0.01));
    ASSERT_EQ(::symlink("old.wav", path("link.wav").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/fd/1", path("stdout").c_str()), 0);
    const auto frames = read(path("in.wav")).frames();
    RenderOptions options;
    options.force = true;
    const auto r = zel::render::renderFile(path("in.wav"), path("link.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    EXPECT_TRUE(isLink(path("link.wav")));
    EXPECT_EQ(read(path("old.wav")).frames(), frames);
    const auto o = shell("brennic render -q -f in.wav stdout > got.wav");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(isLink(path("stdout")));
    EXPECT_EQ(read(path("got.wav")).frames(), frames);
    auto names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"got.wav", "in.wav", "link.wav", "old.wav", "stdout"}));
}

// A name longer than the folder takes is refused before the first block.
TEST_F(TargetsTest, ANameTooLongIsRefusedBeforeRendering) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    const std::string name = std::string(NAME_MAX - 3, 'n') + ".wav";
    for (const bool plot : {false, true}) {
        SCOPED_TRACE(plot ? "plot" : "output");
        RenderOptions options;
        options.plotPath = plot ? path(std::string(NAME_MAX - 3, 'p') + ".png") : "";
        std::atomic<std::int64_t> progress{0};
        const auto r = zel::render::renderFile(path("in.wav"), plot ? path("out.wav") : path(name),
                                               options, engine_, &progress);
        EXPECT_EQ(r.status, RenderStatus::failed);
        EXPECT_NE(r.error.find("File name too long"), std::string::npos) << r.error;
        EXPECT_EQ(progress.load(), 0);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

// The plot and the removed part obey the audio's rules: never the input,
// never another target (by name or by inode), never an existing file
// without --force.
TEST_F(TargetsTest, SideFilesNeverNameTheInputOrAnotherTarget) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    write(path("old.png"), makeSignal(48000, 1, 0.01));
    ASSERT_EQ(::symlink(path("in.wav").c_str(), path("alias.png").c_str()), 0);
    const Audio original = read(path("in.wav"));
    struct Case {
        const char* name;
        std::string plot, removed, message;
    };
    const std::vector<Case> cases = {
        {"plot is the input", "in.wav", "", "is the input"},
        {"plot is the input by another name", "./in.wav", "", "is the input"},
        {"plot is a link to the input", "alias.png", "", "is the input"},
        {"plot is the output", "out.wav", "", "is also the output"},
        {"plot is the removed part", "r.png", "r.png", "is also the --removed file"},
        {"removed is the input", "", "in.wav", "is the input"},
        {"removed is the output", "", "./out.wav", "is also the output"},
        {"plot exists", "old.png", "", "already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options;
        options.plotPath = c.plot.empty() ? "" : path(c.plot);
        options.removedPath = c.removed.empty() ? "" : path(c.removed);
        const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
        EXPECT_EQ(r.status, RenderStatus::failed);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
    EXPECT_EQ(read(path("in.wav")).samples, original.samples);
    EXPECT_FALSE(read(path("old.png")).samples.empty()); // still the sound file it was
    auto names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.png", "in.wav", "old.png"}));
    // With --force an existing plot is replaced.
    RenderOptions options;
    options.force = true;
    options.plotPath = path("old.png");
    const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    cairo_surface_t* png = cairo_image_surface_create_from_png(path("old.png").c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(png);
}

// A link planted where a predictable temporary name would be is left alone,
// and so is the file it points to.
TEST_F(TargetsTest, PlotIsWrittenThroughAPrivateTemporaryFile) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    { std::ofstream(path("victim.txt")) << "keep me"; }
    ASSERT_EQ(::symlink(path("victim.txt").c_str(), path("pic.png.part").c_str()), 0);
    RenderOptions options;
    options.plotPath = path("pic.png");
    const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_);
    ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
    EXPECT_EQ(slurp(path("victim.txt")), "keep me");
    EXPECT_TRUE(isLink(path("pic.png.part")));
    auto names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav", "pic.png", "pic.png.part",
                                               "victim.txt"}));
}

// A WAV header counts 4 GiB: past it a .wav target is written as RF64, and
// formats with no such way out are refused.
TEST(TargetFormat, OutputsPastFourGibibytes) {
    struct Case {
        const char* name;
        int format;
        std::int64_t frames;
        int expected; // 0: refused
    };
    const std::int64_t fits = 700'000'000;   // stereo 24-bit: 4.2 GB
    const std::int64_t passes = 800'000'000; // 4.8 GB
    const std::vector<Case> cases = {
        {"WAV that fits", SF_FORMAT_WAV | SF_FORMAT_PCM_24, fits, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"WAV past the limit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, passes,
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"float WAV past the limit", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fits,
         SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"AIFF past the limit", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, passes, 0},
        {"AU past the limit", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2 * passes, 0},
        {"W64 has no such limit", SF_FORMAT_W64 | SF_FORMAT_PCM_24, passes,
         SF_FORMAT_W64 | SF_FORMAT_PCM_24},
        {"FLAC has no such limit", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, passes,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(zel::render::fitFormat(c.format, c.frames, 2, error), c.expected);
        EXPECT_EQ(error.find("4 GiB") != std::string::npos, c.expected == 0) << error;
    }
}

// A FLAC whose header claims 2^31 frames: too long for an AIFF, refused
// before anything is rendered (the file size limit keeps a wrong render short).
TEST_F(TargetsTest, OverlongOutputIsRefusedBeforeRendering) {
    write(path("small.flac"), makeSignal(48000, 2, 0.1), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    std::string bytes = slurp(path("small.flac"));
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    // STREAMINFO's 36-bit total sample count: the low 4 bits of byte 21, bytes 22 to 25.
    const std::uint64_t claimed = std::uint64_t{1} << 31;
    bytes[21] = static_cast<char>((bytes[21] & 0xF0) | ((claimed >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        bytes[22 + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xFF);
    }
    { std::ofstream(path("huge.flac"), std::ios::binary) << bytes; }
    std::remove(path("small.flac").c_str());
    const auto o = shell("ulimit -f 20000; brennic render -q huge.flac out.aiff");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("more than the 4 GiB AIFF can count"), std::string::npos) << o.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"huge.flac"});
}

TEST_F(TargetsTest, RatesOutsideTheRangeAreRefused) {
    struct Case {
        int rate;
        bool renders;
    };
    for (const Case c : {Case{1, false}, Case{999, false}, Case{1000, true}, Case{768000, true},
                         Case{768001, false}, Case{2000000, false}}) {
        SCOPED_TRACE(c.rate);
        Audio a;
        a.rate = c.rate;
        a.channels = 1;
        a.samples.assign(static_cast<std::size_t>(std::max(100, c.rate / 100)), 0.25f);
        write(path("in.wav"), a);
        const auto r = zel::render::renderFile(path("in.wav"), path("out.wav"), {}, engine_);
        if (c.renders) {
            ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
            EXPECT_EQ(read(path("out.wav")).frames(), a.frames());
        } else {
            EXPECT_EQ(r.status, RenderStatus::failed);
            EXPECT_NE(r.error.find("only rates from 1 kHz to 768 kHz"), std::string::npos)
                << r.error;
        }
        std::remove(path("out.wav").c_str());
    }
}

// A target that cannot be created is found before rendering; one that fails
// late takes the others with it, and the message says nothing was written.
TEST_F(TargetsTest, AFailingPlotLeavesNoAudio) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    RenderOptions options;
    options.plotPath = path("missing/pic.png");
    std::atomic<std::int64_t> progress{0};
    const auto r =
        zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_, &progress);
    EXPECT_EQ(r.status, RenderStatus::failed);
    EXPECT_NE(r.error.find("cannot create " + path("missing/pic.png")), std::string::npos)
        << r.error;
    EXPECT_EQ(progress.load(), 0); // refused before the first block
    // The picture passes the file size limit; the short sound file does not.
    const auto o = shell("ulimit -f 40; brennic render -q in.wav out.wav --plot pic.png --removed "
                         "removed.wav");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot write pic.png"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

// A target that appears while the render runs is not replaced, and the
// other targets are not put in place either.
TEST_F(TargetsTest, ATargetThatAppearsMeanwhileStopsAllOfThem) {
    write(path("in.wav"), makeSignal(48000, 2, 30.0));
    RenderOptions options;
    options.plotPath = path("pic.png");
    std::atomic<std::int64_t> progress{0};
    std::thread intruder([&] {
        while (progress.load() == 0) {
            std::this_thread::yield();
        }
        std::ofstream(path("pic.png")) << "not yours";
    });
    const auto r =
        zel::render::renderFile(path("in.wav"), path("out.wav"), options, engine_, &progress);
    intruder.join();
    EXPECT_EQ(r.status, RenderStatus::failed);
    EXPECT_NE(r.error.find("pic.png already exists"), std::string::npos) << r.error;
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(slurp(path("pic.png")), "not yours");
    auto names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "pic.png"}));
}

TEST_F(TargetsTest, TheLongestLegalNameWorks) {
    write(path("in.wav"), makeSignal(48000, 1, 0.05));
    for (const std::size_t length : {std::size_t{248}, std::size_t{254}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        RenderOptions options;
        options.plotPath = path(std::string(length - 4, 'p') + ".png");
        const auto r = zel::render::renderFile(path("in.wav"), path(name), options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        EXPECT_EQ(read(path(name)).frames(), read(path("in.wav")).frames());
        EXPECT_EQ(listing().size(), 3u);
        std::remove(path(name).c_str());
        std::remove(options.plotPath.c_str());
    }
    for (const long nameMax : {255L, 20L, 9L}) {
        const std::string pattern =
            zel::render::tempPattern("/d/" + std::string(300, 'x') + ".wav", nameMax);
        const std::string name = pattern.substr(3);
        EXPECT_LE(static_cast<long>(name.size()), nameMax);
        EXPECT_EQ(name.front(), '.');
        EXPECT_EQ(name.substr(name.size() - 6), "XXXXXX");
    }
}

} // namespace
