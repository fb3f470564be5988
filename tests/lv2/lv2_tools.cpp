// The LV2 tools on the built bundle: the Turtle validates against the LV2
// schemas, lv2info lists both plug-ins with their ports, latency and
// features, lv2apply renders what `brennic render` renders, once the
// reported latency is taken off the front, and GStreamer's LV2 wrapper
// offers both plug-ins as elements whose amount is a number it sets.
#include "lv2_uris.h"
#include "tests/common/signals.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ZEL_LV2_BUNDLE
#error "ZEL_LV2_BUNDLE must be set by the build"
#endif
#ifndef BRENNIC_PATH
#error "BRENNIC_PATH must be set by the build"
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemLv2 = "/usr/lib/lv2";

// The status stays -1 if the command could not be started. Otherwise it is the raw value from
// pclose, which is 0 when the shell exits normally with code 0.
struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command, keeping its standard output and error.
Output runCommand(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    // A line longer than the buffer arrives in pieces that are simply appended. Reading to the end
    // before pclose keeps a talkative command from blocking on a full pipe.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        out.text += buffer.data();
    }
    out.status = ::pclose(pipe);
    return out;
}

// Inside single quotes the shell leaves spaces, dollar signs and the like alone, so a path or URI
// arrives as one unchanged argument.
std::string quoted(const std::string& s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

// Appends one quoted argument to a shell command.
void addArgument(std::string& command, const std::string& argument) {
    command += ' ';
    command += quoted(argument);
}

class Lv2Tools : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zel-lv2-tools-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A search path holding only our bundle and the system's.
        fs::create_directory(dir_ / "lv2");
        fs::create_directory_symlink(ZEL_LV2_BUNDLE, dir_ / "lv2" / "zel-brennic.lv2");
        // The trailing space lets a test put its command straight after the prefix. The shell then
        // sets the variable for that one command.
        env_ = "LV2_PATH=" + quoted((dir_ / "lv2").string() + ":" + kSystemLv2) + " ";
    }
    // remove_all deletes the symlink without following it, so the built bundle stays in place.
    void TearDown() override { fs::remove_all(dir_); }

    // The environment for GStreamer's tools, with a registry of their own so
    // that the scan sees this bundle and no old cache; empty, with the reason
    // in `why`, where GStreamer or its LV2 wrapper is missing.
    std::string gstreamer(std::string& why) const {
        if (runCommand("command -v gst-inspect-1.0").status != 0) {
            why = "gst-inspect-1.0 is missing (Debian: gstreamer1.0-tools)";
            return {};
        }
        const std::string gst =
            env_ + "GST_REGISTRY=" + quoted((dir_ / "registry.bin").string()) + " ";
        const Output plugins = runCommand(gst + "gst-inspect-1.0 lv2");
        if (plugins.status != 0) {
            why = "GStreamer's lv2 plug-in is missing (Debian: gstreamer1.0-plugins-bad)\n" +
                  plugins.text;
            return {};
        }
        return gst;
    }

    fs::path dir_;
    std::string env_;
};

// The LV2 schema bundles that Debian's lv2-dev installs: those without a binary.
std::vector<fs::path> schemaFiles() {
    std::vector<fs::path> files;
    for (const auto& bundle : fs::directory_iterator(kSystemLv2)) {
        std::vector<fs::path> ttl;
        // Directory order is unspecified, so a binary may turn up after the Turtle files. They are
        // collected first and kept or dropped once the whole bundle has been seen.
        bool binary = false;
        for (const auto& f : fs::directory_iterator(bundle.path())) {
            binary = binary || f.path().extension() == ".so";
            if (f.path().extension() == ".ttl") {
                ttl.push_back(f.path());
            }
        }
        if (!binary) {
            files.insert(files.end(), ttl.begin(), ttl.end());
        }
    }
    return files;
}

TEST_F(Lv2Tools, TurtleValidatesAgainstTheLv2Schemas) {
    // The schemas and the bundle's files go into a single call, because the validator needs the
    // definitions of the classes and properties that the bundle uses.
    std::string command = "sord_validate";
    for (const fs::path& f : schemaFiles()) {
        addArgument(command, f.string());
    }
    const fs::path bundle = ZEL_LV2_BUNDLE;
    addArgument(command, (bundle / "manifest.ttl").string());
    addArgument(command, (bundle / "brennic.ttl").string());
    const Output out = runCommand(command);
    EXPECT_EQ(out.status, 0) << out.text;
    // The summary text is checked besides the exit status, so a run that ends without reporting
    // its result doesn't count as a pass.
    EXPECT_NE(out.text.find("Found 0 errors"), std::string::npos) << out.text;
}

struct InfoCase {
    const char* uri;
    const char* name;
    std::vector<const char*> audioSymbols;
};

TEST_F(Lv2Tools, Lv2infoListsPortsLatencyAndFeatures) {
    const InfoCase cases[] = {
        {ZEL_LV2_URI, "ZEL Brennic", {"in_left", "in_right", "out_left", "out_right"}},
        {ZEL_LV2_MONO_URI, "ZEL Brennic Mono", {"in", "out"}},
    };
    for (const InfoCase& c : cases) {
        const Output out = runCommand(env_ + "lv2info " + quoted(c.uri));
        ASSERT_EQ(out.status, 0) << out.text;
        const std::string name = std::string("Name:              ") + c.name + "\n";
        std::vector<std::string> wanted = {
            name,
            "Class:             Dynamics Plugin",
            "Has latency:       yes, reported by port 2",
            "Required Features: http://lv2plug.in/ns/ext/urid#map",
            "Optional Features: http://lv2plug.in/ns/lv2core#hardRTCapable",
            "Extension Data:    http://lv2plug.in/ns/ext/state#interface",
            "Symbol:      amount",
            "Name:        Amount",
            "Minimum:     -100.000000",
            "Maximum:     100.000000",
            "Designation: http://lv2plug.in/ns/lv2core#enabled",
            "Designation: http://lv2plug.in/ns/lv2core#latency",
            ZEL_LV2_UI_URI,
            "Class:  http://lv2plug.in/ns/extensions/ui#X11UI",
        };
        for (const char* symbol : c.audioSymbols) {
            wanted.push_back(std::string("Symbol:      ") + symbol + "\n");
        }
        for (const std::string& w : wanted) {
            EXPECT_NE(out.text.find(w), std::string::npos) << c.uri << ": " << w << "\n"
                                                           << out.text;
        }
    }
}

// GStreamer's element name of a plug-in: its URI without the scheme, every
// character but letters, digits, '-' and '+' made a '-'.
std::string gstElementName(const std::string& uri) {
    const std::size_t scheme = uri.find("://");
    std::string name = scheme == std::string::npos ? uri : uri.substr(scheme + 3);
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '+';
        c = kept ? c : '-';
    }
    return name;
}

// GStreamer wraps an LV2 plug-in only when its audio is one input and one
// output stream: the stereo plug-in's grouped ports make one stereo stream.
TEST_F(Lv2Tools, GstreamerListsBothPlugins) {
    std::string why;
    const std::string gst = gstreamer(why);
    if (gst.empty()) {
        GTEST_SKIP() << why;
    }
    const Output plugins = runCommand(gst + "gst-inspect-1.0 lv2");
    const std::string stereo = gstElementName(ZEL_LV2_URI);
    const std::string mono = gstElementName(ZEL_LV2_MONO_URI);
    EXPECT_NE(plugins.text.find(stereo + ": ZEL Brennic\n"), std::string::npos) << plugins.text;
    EXPECT_NE(plugins.text.find(mono + ": ZEL Brennic Mono\n"), std::string::npos) << plugins.text;

    // The stereo element takes and gives two channels and runs in a pipeline.
    const Output element = runCommand(gst + "gst-inspect-1.0 " + quoted(stereo));
    ASSERT_EQ(element.status, 0) << element.text;
    EXPECT_NE(element.text.find("channels: 2"), std::string::npos) << element.text;
    const fs::path out = dir_ / "gst.wav";
    const Output pipeline =
        runCommand(gst +
                   "gst-launch-1.0 -q audiotestsrc num-buffers=20 samplesperbuffer=1024 ! "
                   "audio/x-raw,format=F32LE,rate=48000,channels=2 ! " +
                   quoted(stereo) + " ! wavenc ! filesink location=" + quoted(out.string()));
    ASSERT_EQ(pipeline.status, 0) << pipeline.text;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 20 * 1024);
}

// The sample count is frames times channels. A default object, with no channels and no samples, is
// what readWav returns for a file it can't open.
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
};

bool writeFloatWav(const fs::path& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    // Float samples keep the test signal exactly as generated; an integer format would round it
    // before either tool saw it.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const auto frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
    const bool ok = sf_writef_float(f, audio.samples.data(), frames) == frames;
    // The file is closed first and ok is looked at second, so the handle is released even after a
    // short write, and an error while closing counts as failure.
    return sf_close(f) == 0 && ok;
}

Audio readWav(const fs::path& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, audio.samples.data(), info.frames);
    sf_close(f);
    return audio;
}

struct RenderCase {
    const char* name;
    bool mono;
    int rate;
    const char* amountText; // brennic's --amount
    const char* amountPort; // the host's amount port value
    long latency;
};

// Three seconds of the test signal's phrases at the case's rate.
Audio caseInput(const RenderCase& c) {
    Audio in;
    in.rate = c.rate;
    in.channels = c.mono ? 1 : 2;
    const long frames = 3L * c.rate;
    for (long n = 0; n < frames; ++n) {
        for (int ch = 0; ch < in.channels; ++ch) {
            const auto at44k = static_cast<std::int64_t>(n * 44100L / c.rate);
            in.samples.push_back(static_cast<float>(zel::test::testSignal(at44k, ch)));
        }
    }
    return in;
}

// What a host wrote for the case from `input` into `viaHost` equals what
// `brennic render` makes of it, once the latency is taken off the host's front.
void expectEqualsRender(const RenderCase& c, const fs::path& input, const fs::path& viaHost) {
    const fs::path viaRender = viaHost.parent_path() / "render.wav";
    const Output render =
        runCommand(std::string(BRENNIC_PATH) + " render " + quoted(input.string()) + " " +
                   quoted(viaRender.string()) + " --amount " + c.amountText + " --force");
    ASSERT_EQ(render.status, 0) << c.name << "\n" << render.text;

    const Audio in = readWav(input);
    const Audio a = readWav(viaHost);
    const Audio r = readWav(viaRender);
    ASSERT_EQ(a.channels, in.channels) << c.name;
    ASSERT_EQ(a.samples.size(), in.samples.size()) << c.name;
    ASSERT_EQ(r.samples.size(), in.samples.size()) << c.name;
    const std::size_t shift = static_cast<std::size_t>(c.latency * in.channels);
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t k = 0; k + shift < a.samples.size(); ++k) {
        if (a.samples[k + shift] != r.samples[k]) {
            first = differing == 0 ? k : first;
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << c.name << ": first differing sample " << first;
    // The shift really matters: the repaired signal is not silence.
    double peak = 0.0;
    for (const float x : r.samples) {
        peak = std::max(peak, static_cast<double>(std::abs(x)));
    }
    EXPECT_GT(peak, 0.05) << c.name;
    fs::remove(viaHost);
    fs::remove(viaRender);
}

TEST_F(Lv2Tools, Lv2applyEqualsBrennicRenderAfterTheLatency) {
    const RenderCase cases[] = {
        {"stereo 48 kHz +100", false, 48000, "+100", "100", 27103},
        {"stereo 44.1 kHz Auto", false, 44100, "Auto", "0", 27064},
        {"mono 96 kHz -40", true, 96000, "-40", "-40", 54207},
    };
    for (const RenderCase& c : cases) {
        const fs::path input = dir_ / "in.wav";
        const fs::path viaLv2 = dir_ / "lv2.wav";
        ASSERT_TRUE(writeFloatWav(input, caseInput(c)));
        const Output apply = runCommand(env_ + "lv2apply -i " + quoted(input.string()) + " -o " +
                                        quoted(viaLv2.string()) + " -c amount " + c.amountPort +
                                        " " + quoted(c.mono ? ZEL_LV2_MONO_URI : ZEL_LV2_URI));
        ASSERT_EQ(apply.status, 0) << c.name << "\n" << apply.text;
        expectEqualsRender(c, input, viaLv2);
    }
}

// GStreamer makes each control port a property. The amount is a number from
// -100 to +100 that a pipeline sets, and the element then renders what
// `brennic render` renders with that amount.
TEST_F(Lv2Tools, GstreamerSetsTheAmountAsANumber) {
    std::string why;
    const std::string gst = gstreamer(why);
    if (gst.empty()) {
        GTEST_SKIP() << why;
    }
    const RenderCase cases[] = {
        {"stereo 48 kHz +40", false, 48000, "+40", "40", 27103},
        {"mono 44.1 kHz -62.5", true, 44100, "-62.5", "-62.5", 27064},
    };
    for (const RenderCase& c : cases) {
        const std::string element = gstElementName(c.mono ? ZEL_LV2_MONO_URI : ZEL_LV2_URI);
        const Output inspect = runCommand(gst + "gst-inspect-1.0 " + quoted(element));
        ASSERT_EQ(inspect.status, 0) << inspect.text;
        const std::size_t amount = inspect.text.find("  amount ");
        ASSERT_NE(amount, std::string::npos) << inspect.text;
        const std::string property =
            inspect.text.substr(amount, inspect.text.find("  enabled ") - amount);
        EXPECT_NE(property.find("Float. Range:"), std::string::npos) << property;
        EXPECT_NE(property.find("-100 -"), std::string::npos) << property;

        const fs::path input = dir_ / "in.wav";
        const fs::path viaGst = dir_ / "gst.wav";
        ASSERT_TRUE(writeFloatWav(input, caseInput(c)));
        // The wrapper starts every toggle port off, whatever its default:
        // the pipeline switches the effect on.
        std::string pipeline = gst + "gst-launch-1.0 -q filesrc";
        addArgument(pipeline, "location=" + input.string());
        pipeline += " ! wavparse ! " + quoted(element);
        addArgument(pipeline, std::string("amount=") + c.amountPort);
        pipeline += " enabled=true ! wavenc ! filesink";
        addArgument(pipeline, "location=" + viaGst.string());
        const Output run = runCommand(pipeline);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.text;
        expectEqualsRender(c, input, viaGst);
    }
}

} // namespace
