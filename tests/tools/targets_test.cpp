// What a render may write and where: never anything but a regular file,
// never the input, every target ready before the first block, and nothing
// in place when any of them fails.
#include "tests/tools/render_fixture.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/render.h"
#include "tools/brennic/target.h"

#include <cairo.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// The standard streams against the input, the targets and each other, by
// inode: every alias is refused before anything is read or written, and
// standard error that is a file of the render gets not a word.
TEST_F(TargetsTest, TheStandardStreamsNeverAliasTheFiles) {
    write(path("in.wav"), makeSignal(48000, 1, 0.1));
    write(path("exists.wav"), makeSignal(48000, 1, 0.05));
    write(path("r.wav"), makeSignal(48000, 1, 0.02));
    { std::ofstream(path("p.svg")) << "<svg/>"; }
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    write(path("d/in.wav"), makeSignal(48000, 1, 0.03));
    ASSERT_EQ(::link(path("r.wav").c_str(), path("r-link.wav").c_str()), 0);
    ASSERT_EQ(::symlink("p.svg", path("p-link.svg").c_str()), 0);
    ASSERT_EQ(::symlink("in.wav", path("in-link.svg").c_str()), 0);
    const std::vector<std::string> kept = {"in.wav", "exists.wav", "r.wav", "p.svg", "d/in.wav"};
    std::vector<std::string> before;
    for (const auto& name : kept) {
        before.push_back(slurp(path(name)));
    }
    struct Case {
        const char* name;
        std::string line;
        int status;
        std::string message; // "": none at all
        std::string where;   // the file the message lands in ("": standard error)
    };
    const std::vector<Case> cases = {
        {"standard output is the --removed file",
         "brennic render -q -f in.wav - --removed r.wav >> r.wav", 2,
         "standard output is also the --removed file r.wav", ""},
        {"standard output is the plot", "brennic render -q -f in.wav - --plot p.svg >> p.svg", 2,
         "standard output is also the plot p.svg", ""},
        {"standard output is a hard link of the --removed file",
         "brennic render -q -f in.wav - --removed r.wav >> r-link.wav", 2,
         "standard output is also the --removed file", ""},
        {"standard output is the input", "brennic render -q in.wav - >> in.wav", 2,
         "standard output is the input", ""},
        {"standard output is the input, open to read and write",
         "brennic render -q in.wav - 1<> in.wav", 2, "standard output is the input", ""},
        {"standard output is standard input's file", "brennic render -q - - < in.wav >> in.wav", 2,
         "standard output is standard input", ""},
        {"standard output is standard input, one open file", "brennic render -q - - 0<> in.wav >&0",
         2, "standard output is standard input", ""},
        {"standard output is a file with data past where the sound would go",
         "brennic render -q -f in.wav - 1<> exists.wav", 2,
         "standard output is a file that holds data past where the sound would go", ""},
        {"standard output and standard error, one file",
         "brennic render -q in.wav - > both.wav 2>&1", 2,
         "standard output and standard error are the same file", "both.wav"},
        {"standard output and standard error, one file opened twice",
         "brennic render -q in.wav - > both2.wav 2>> both2.wav", 2,
         "standard output and standard error are the same file", "both2.wav"},
        {"standard output and standard error, one pipe",
         "{ brennic render -q in.wav - 2>&1; echo $? > status; } | cat > both3.txt; "
         "exit $(cat status)",
         2, "standard output and standard error are the same file", "both3.txt"},
        {"standard error is the input", "brennic render -q in.wav o.wav 2>> in.wav", 2, "", ""},
        {"standard error is standard input's file", "brennic render -q - o.wav < in.wav 2>> in.wav",
         2, "", ""},
        {"standard error is the output", "brennic render -q -f in.wav exists.wav 2>> exists.wav", 2,
         "", ""},
        {"standard error is the --removed file",
         "brennic render -q -f in.wav o.wav --removed r.wav 2>> r.wav", 2, "", ""},
        {"standard error is the plot by a link",
         "brennic render -q -f in.wav o.wav --plot p-link.svg 2>> p.svg", 2, "", ""},
        {"standard error is an output of the batch",
         "brennic render -q -f --out-dir d in.wav 2>> d/in.wav", 2, "", ""},
        {"standard input is the output", "brennic render -q -f - exists.wav < exists.wav", 2,
         "is the input", ""},
        {"standard input is the --removed file",
         "brennic render -q -f - o.wav --removed r.wav < r.wav", 2, "is the input", ""},
        {"standard input is the plot, named by a link",
         "brennic render -q -f - o.wav --plot in-link.svg < in.wav", 2, "is the input", ""},
        {"the --removed file is standard output by name",
         "{ brennic render -q in.wav - --removed /dev/stdout; echo $? > status; } | cat >/dev/null;"
         " exit $(cat status)",
         2, "standard output is also the --removed file /dev/stdout", ""},
        {"the --removed file is standard error by name",
         "brennic render -q in.wav o.wav --removed /dev/stderr 2>&1 | cat", 0, "not a regular file",
         "(standard output)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell(c.line);
        EXPECT_EQ(o.status, c.status) << o.err;
        const bool toOut = c.where == "(standard output)";
        const std::string said = c.where.empty() ? o.err : toOut ? o.out : slurp(path(c.where));
        if (c.message.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
        }
        if (!c.where.empty() && !toOut) {
            EXPECT_EQ(said.find("RIFF"), std::string::npos);
            std::remove(path(c.where).c_str());
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_TRUE(slurp(path(kept[i])) == before[i]) << kept[i] << " changed";
        }
        std::remove(path("status").c_str());
        auto names = listing();
        EXPECT_EQ(names, (std::vector<std::string>{"d", "exists.wav", "in-link.svg", "in.wav",
                                                   "p-link.svg", "p.svg", "r-link.wav", "r.wav"}));
    }
    // Not aliases: both to /dev/null, and standard error that cannot be written.
    EXPECT_EQ(shell("brennic render -q in.wav - > /dev/null 2>&1").status, 0);
    const auto closed = shell("cat in.wav | brennic render -q - o.wav 2>&0");
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(read(path("o.wav")).frames(), read(path("in.wav")).frames());
}

// A replaced file keeps what it was apart from its content: permission
// bits, owner and group (where we may set them), extended attributes; a
// link keeps naming it; its other hard links keep the old content, and the
// render says so. A new file gets what the umask gives.
TEST_F(TargetsTest, AReplacedFileKeepsWhatItWas) {
    write(path("in.wav"), makeSignal(48000, 1, 0.1));
    const auto frames = read(path("in.wav")).frames();
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        mode_t mode;
        bool plot = false;
        bool foreign = false; // another owner and group (only root may give them)
        bool attribute = false;
        bool symlink = false;
        bool hardLink = false;
    };
    const std::vector<Case> cases = {
        {"owner only", 0600},
        {"everyone may read, the owner run", 0755},
        {"read-only", 0444},
        {"a plot", 0640, true},
        {"another owner and group", 0640, false, true},
        {"an extended attribute", 0644, false, false, true},
        {"through a symbolic link", 0600, false, false, false, true},
        {"with a second hard link", 0620, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && !root) {
            continue; // the owner cannot be given away without privilege
        }
        const std::string file = path(c.plot ? "t.png" : "t.wav");
        write(file, makeSignal(48000, 1, 0.01));
        const std::string old = slurp(file);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
        }
        bool attributed = false;
        if (c.attribute) {
            attributed = ::setxattr(file.c_str(), "user.take", "3", 1, 0) == 0;
        }
        const std::string named = c.symlink ? path("link.wav") : file;
        if (c.symlink) {
            ASSERT_EQ(::symlink("t.wav", named.c_str()), 0);
        }
        if (c.hardLink) {
            ASSERT_EQ(::link(file.c_str(), path("other.wav").c_str()), 0);
        }
        RenderOptions options;
        options.force = true;
        options.plotPath = c.plot ? file : "";
        const auto r = zel::render::renderFile(path("in.wav"), c.plot ? path("o.wav") : named,
                                               options, engine_);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.foreign ? 1234u : ::geteuid());
        EXPECT_EQ(st.st_gid, c.foreign ? 2345u : ::getegid());
        EXPECT_NE(slurp(file), old);
        if (!c.plot) {
            EXPECT_EQ(read(file).frames(), frames);
        }
        if (attributed) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(file.c_str(), "user.take", value, sizeof value), 1);
            EXPECT_STREQ(value, "3");
        }
        EXPECT_EQ(isLink(named), c.symlink);
        if (c.hardLink) {
            EXPECT_EQ(slurp(path("other.wav")), old);
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_EQ(r.warnings[0], file + " was replaced; its 1 other hard link keeps the old "
                                            "content");
        } else {
            EXPECT_TRUE(r.warnings.empty());
        }
        for (const char* name : {"t.wav", "t.png", "o.wav", "link.wav", "other.wav"}) {
            std::remove(path(name).c_str());
        }
    }
    // The command line says so, even when quiet.
    write(path("t.wav"), makeSignal(48000, 1, 0.01));
    ASSERT_EQ(::link(path("t.wav").c_str(), path("other.wav").c_str()), 0);
    const auto o = shell("brennic render -q -f in.wav t.wav");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "brennic: warning: t.wav was replaced; its 1 other hard link keeps the old "
                     "content\n");
    // A new file: what the umask leaves of 0666.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t was = ::umask(mask);
        const auto r = zel::render::renderFile(path("in.wav"), path("new.wav"), {}, engine_);
        ::umask(was);
        ASSERT_EQ(r.status, RenderStatus::ok) << r.error;
        struct stat st {};
        ASSERT_EQ(::stat(path("new.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        std::remove(path("new.wav").c_str());
    }
}

// A temporary file has no name until it is put in place where the file
// system allows that; else a hidden one that names our process, private
// until finished. Either way, discarded, it leaves nothing.
TEST_F(TargetsTest, TemporaryFilesLeaveNoNameUntilPlaced) {
    for (const auto kind :
         {zel::render::TempFile::Kind::nameless, zel::render::TempFile::Kind::named}) {
        const bool named = kind == zel::render::TempFile::Kind::named;
        SCOPED_TRACE(named ? "named" : "nameless");
        for (const bool keep : {false, true}) {
            zel::render::TempFile temp(kind);
            std::string error;
            ASSERT_TRUE(temp.create(path("a.wav"), error)) << error;
            ASSERT_EQ(::write(temp.fd(), "data", 4), 4);
            const std::string hidden = temp.hiddenName();
            EXPECT_EQ(hidden.empty(), !named); // the file systems the tests run on have both
            const std::vector<std::string> during = listing();
            if (named) {
                ASSERT_EQ(during.size(), 1u);
                EXPECT_NE(during[0].find(".brennic-" + std::to_string(::getpid()) + "."),
                          std::string::npos);
                struct stat st {};
                ASSERT_EQ(::stat(hidden.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            } else {
                EXPECT_TRUE(during.empty());
            }
            if (keep) {
                ASSERT_TRUE(temp.commit(false, error)) << error;
                EXPECT_EQ(listing(), std::vector<std::string>{"a.wav"});
                EXPECT_EQ(slurp(path("a.wav")), "data");
                // Replacing links it beside the target first, then renames it.
                zel::render::TempFile again(kind);
                ASSERT_TRUE(again.create(path("a.wav"), error)) << error;
                ASSERT_EQ(::write(again.fd(), "new", 3), 3);
                EXPECT_FALSE(again.commit(false, error));
                EXPECT_NE(error.find("already exists"), std::string::npos) << error;
                ASSERT_TRUE(again.create(path("a.wav"), error)) << error;
                ASSERT_EQ(::write(again.fd(), "new", 3), 3);
                ASSERT_TRUE(again.commit(true, error)) << error;
                EXPECT_EQ(slurp(path("a.wav")), "new");
                std::remove(path("a.wav").c_str());
            } else {
                temp.discard();
            }
            EXPECT_TRUE(listing().empty());
        }
    }
}

// The hidden files a killed run left are removed by the next run that makes
// one in the folder, and nothing else is: not a live run's, not one still
// locked, not a folder, a link or a file with two names, not another user's,
// nothing of another pattern.
TEST_F(TargetsTest, AKilledRunsHiddenFilesAreRemovedLater) {
    using zel::render::TempFile;
    // Made by a run still under way, which waits for the word to finish (or
    // for the test to end, which closes the pipe).
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        TempFile temp(TempFile::Kind::named);
        std::string error;
        char c = temp.create(path("live.wav"), error) ? 'y' : 'n';
        // Held until the test says go (or ends, closing the pipe).
        if (::write(ready[1], &c, 1) == 1 && ::read(go[0], &c, 1) < 0) {
            c = 'n';
        }
        temp.discard();
        ::_exit(0);
    }
    struct Ends {
        int ready, go;
        pid_t live;
        ~Ends() {
            ::close(ready);
            ::close(go); // the live run finishes
            ::waitpid(live, nullptr, 0);
        }
    } ends{ready[0], go[1], live};
    ::close(ready[1]);
    ::close(go[0]);
    char word = 0;
    ASSERT_EQ(::read(ready[0], &word, 1), 1);
    ASSERT_EQ(word, 'y');
    // Made by a run that is then killed, and so never cleans up.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        TempFile temp(TempFile::Kind::named);
        std::string error;
        if (temp.create(path("killed.wav"), error)) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    // A process id that no longer runs, for names made by hand.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string dead = ".x.wav.brennic-" + std::to_string(gone) + ".";
    const auto make = [&](const std::string& name) { std::ofstream(path(name)) << "left"; };
    make(dead + "Locked");
    const int lock = ::open(path(dead + "Locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    ASSERT_EQ(::mkdir(path(dead + "Folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("in.wav", path(dead + "Linked").c_str()), 0);
    make(dead + "TwoNms");
    ASSERT_EQ(::link(path(dead + "TwoNms").c_str(), path("second").c_str()), 0);
    make(dead + "Theirs");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path(dead + "Theirs").c_str(), 4242, 4242), 0);
    }
    make(dead + "Stale1"); // a dead run's, as the killed one's
    for (const char* other : {".x.wav.ABCDEF", "x.wav.brennic-1.ABCDEF", ".x.wav.brennic-.ABCDEF",
                              ".x.wav.brennic-1.ABCDE"}) {
        make(other);
    }
    std::vector<std::string> before = listing();
    std::sort(before.begin(), before.end());
    const auto killedName = std::find_if(before.begin(), before.end(), [&](const std::string& n) {
        return n.find(".killed.wav.brennic-" + std::to_string(killed) + ".") == 0;
    });
    ASSERT_NE(killedName, before.end());
    std::vector<std::string> expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), *killedName));
    expected.erase(std::find(expected.begin(), expected.end(), dead + "Stale1"));
    if (!root) {
        expected.erase(std::find(expected.begin(), expected.end(), dead + "Theirs"));
    }

    TempFile next;
    std::string error;
    ASSERT_TRUE(next.create(path("next.wav"), error)) << error;
    next.discard();
    auto after = listing();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected);
    ::close(lock);
}

// Standard input is read only once every target is known to be fine, and a
// stream that is no sound file is refused after its first bytes, never kept
// until the disk is full (the file size limit and the timeout only bound a
// failure: they would end it as 1 with another message, or as 137).
TEST_F(TargetsTest, StandardInputIsReadLastAndOnlyWhenItIsSound) {
    write(path("in.wav"), makeSignal(48000, 2, 0.5));
    write(path("exists.wav"), makeSignal(48000, 1, 0.05));
    const std::string bound = "ulimit -f 4000; export TMPDIR=\"$PWD\"; ";
    const std::string brennic = "timeout -s KILL 60 brennic";
    // A stream that never ends and never sends a byte, held open by the shell.
    const std::string never = bound + "mkfifo never; exec 3<>never; ";
    struct Case {
        const char* name;
        std::string line;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"zeros through a pipe", bound + "cat /dev/zero | " + brennic + " render -q - o.wav", 1,
         "standard input is not a sound file"},
        {"text through a pipe", bound + "yes | " + brennic + " render -q - o.wav", 1,
         "standard input is not a sound file"},
        {"zeros through a named pipe",
         bound + "mkfifo z; cat /dev/zero > z & " + brennic + " render -q z o.wav", 1,
         "z is not a sound file"},
        {"a device", bound + brennic + " render -q - o.wav < /dev/zero", 1, "is a device"},
        {"an existing output, before reading", never + brennic + " render -q - exists.wav < never",
         2, "exists.wav already exists"},
        {"a folder that is missing, before reading",
         never + brennic + " render -q - missing/o.wav < never", 2,
         "cannot create missing/o.wav: No such file or directory"},
        {"standard output is the input's target, before reading",
         never + brennic + " render -q -f - - --removed exists.wav < never >> exists.wav", 2,
         "standard output is also the --removed file"},
        {"a format that cannot stream, before reading",
         never + "{ " + brennic + " render -q - - --format aiff < never; echo $? > status; } | " +
             "cat; exit $(cat status)",
         2, "AIFF cannot be written to a pipe"},
        {"sound through a pipe", bound + "cat in.wav | " + brennic + " render -q - o.wav", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = shell(c.line);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        for (const char* name : {"never", "z", "status"}) {
            std::remove(path(name).c_str());
        }
        auto names = listing();
        auto expected = std::vector<std::string>{"exists.wav", "in.wav"};
        if (c.status == 0) {
            expected.push_back("o.wav");
        }
        EXPECT_EQ(names, expected);
        std::remove(path("o.wav").c_str());
    }
}

} // namespace
