// The renderer's report and loudness target: its measurements against an
// independent meter (ffmpeg's ebur128 filter), the gain toward a loudness
// target and its ceiling, the events it finds on the demo mix, and output
// that stays the same whoever reads what the stages did.
#include "tests/tools/render_fixture.h"

#include <nlohmann/json.hpp>

namespace {

using zel::test::Audio;
using zel::test::has;
using Json = nlohmann::json;

// What ffmpeg's ebur128 filter (with its true peak) measured of a file.
struct Measured {
    double integratedLufs = NAN;
    double truePeakDb = NAN;
};

class ReportTest : public zel::test::RenderFixture {
protected:
    // Its values at full precision come from the filter's per-frame metadata:
    // the integrated loudness so far (the last one is the file's) and the
    // true peak so far, linear.
    Measured ffmpeg(const std::string& file) const {
        const Outcome o = shell("ffmpeg -nostdin -hide_banner -nostats -i '" + file +
                                "' -af ebur128=peak=true:metadata=1,ametadata=print:file=- "
                                "-f null - 2>/dev/null");
        Measured m;
        double peak = 0.0;
        std::istringstream in(o.out);
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq);
            const double value = std::strtod(line.c_str() + eq + 1, nullptr);
            if (key == "lavfi.r128.I") {
                m.integratedLufs = value;
            } else if (key == "lavfi.r128.true_peak") {
                peak = std::max(peak, value);
            }
        }
        m.truePeakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY;
        return m;
    }

    // The report's one line for a render.
    static Json reportOf(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        return Json::parse(line, nullptr, false);
    }

    // The demo mix of three spoken phrases, demo.wav, and the mixer's list
    // of where it put each fault.
    Outcome mixDemo() const {
        // The mixer's path names it after the renderer, which shell() would replace.
        ::setenv("DEMO_MIX", DEMO_MIX_PATH, 1);
        return shell(
            "espeak-ng -s 150 -w s1.wav 'Hello, and welcome back to the show. Today we talk "
            "about sound.' && espeak-ng -s 150 -w s2.wav 'Breathing is natural, but it should "
            "never steal the scene.' && espeak-ng -s 150 -w s3.wav 'We keep the voice and lose "
            "the noise, one knob at a time.' && \"$DEMO_MIX\" --times demo.wav s1.wav s2.wav "
            "s3.wav");
    }

    // Speech-like at a level: a gain on the fixture's signal.
    static Audio scaled(Audio a, double db) {
        for (float& v : a.samples) {
            v = static_cast<float>(v * std::pow(10.0, db / 20.0));
        }
        return a;
    }
};

// On speech as recorded, which holds little near the top of its band (where
// true-peak meters' interpolation filters differ by design).
TEST_F(ReportTest, LoudnessAndTruePeakAgreeWithAnIndependentMeter) {
    ASSERT_EQ(mixDemo().status, 0);
    const Audio demo = read(path("demo.wav"));
    // Stereo: the voice and, a little lower and later, its echo.
    Audio wide;
    wide.rate = demo.rate;
    wide.channels = 2;
    for (std::size_t i = 0; i < demo.samples.size(); ++i) {
        wide.samples.push_back(demo.samples[i]);
        wide.samples.push_back(0.7f * (i >= 480 ? demo.samples[i - 480] : 0.0f));
    }
    write(path("wide.wav"), wide, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        const char* name;
        const char* make; // the input, in.wav, from demo.wav and wide.wav
        const char* amount;
    };
    const Case cases[] = {
        {"48 kHz mono, 24 bits", "cp demo.wav in.wav", "Auto"},
        {"48 kHz stereo, float", "cp wide.wav in.wav", "+100"},
        {"44.1 kHz stereo, 16 bits", "sox wide.wav -b 16 in.wav rate -v 44100", "+50"},
        {"22.05 kHz mono, converted for the chain", "sox demo.wav in.wav rate -v 22050", "Auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.make).status, 0);
        const Outcome o = shell(std::string("brennic render -q -f -a ") + c.amount +
                                " --report - in.wav out.wav");
        ASSERT_EQ(o.status, 0) << o.err;
        const Json j = reportOf(o.out);
        ASSERT_TRUE(j.is_object()) << o.out;
        for (const auto& [side, file] : {std::pair{"before", "in.wav"}, {"after", "out.wav"}}) {
            SCOPED_TRACE(side);
            const Measured m = ffmpeg(file);
            EXPECT_NEAR(j[side]["integrated_lufs"].get<double>(), m.integratedLufs, 0.1);
            EXPECT_NEAR(j[side]["true_peak_dbtp"].get<double>(), m.truePeakDb, 0.2);
            std::printf("[ measured ] %s %s: LUFS %.2f vs %.3f, dBTP %.2f vs %.3f\n", c.name, side,
                        j[side]["integrated_lufs"].get<double>(), m.integratedLufs,
                        j[side]["true_peak_dbtp"].get<double>(), m.truePeakDb);
        }
        const Audio in = read(path("in.wav"));
        EXPECT_EQ(j["rate"], in.rate);
        EXPECT_EQ(j["channels"], in.channels);
        EXPECT_EQ(j["frames"], in.frames());
        EXPECT_EQ(j["clipped_samples"], 0);
    }
}

// The target is reached where the ceiling allows it; where it does not, the
// gain stops at the ceiling, and the warning and the report say so.
TEST_F(ReportTest, LoudnessTargetAndItsCeiling) {
    // The tone with its noise peaks a few dB over its loudness: -16 LUFS fits
    // under -1 dBTP. Speech with thumps peaks far over it: -10 LUFS does not.
    write(path("even.wav"), scaled(makeSignal(48000, 2, 10.0), -20.0));
    write(path("peaky.wav"), speechLike(48000, 1, 10.0));
    Outcome o = shell("brennic render -f --loudness -16 --report r.json even.wav even-out.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    Measured m = ffmpeg("even-out.wav");
    EXPECT_NEAR(m.integratedLufs, -16.0, 0.1);
    EXPECT_LE(m.truePeakDb, -1.0);
    EXPECT_FALSE(has(o.err, "ceiling")) << o.err;
    Json j = reportOf(slurp(path("r.json")));
    EXPECT_EQ(j["loudness"]["stopped_at_ceiling"], false);
    EXPECT_NEAR(j["loudness"]["reached_lufs"].get<double>(), -16.0, 0.05);

    o = shell("brennic render -f --loudness -10 --true-peak -2 --report r.json peaky.wav "
              "peaky-out.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    m = ffmpeg("peaky-out.wav");
    j = reportOf(slurp(path("r.json")));
    EXPECT_EQ(j["loudness"]["stopped_at_ceiling"], true);
    EXPECT_LE(j["after"]["true_peak_dbtp"].get<double>(), -2.0 + 0.005);
    EXPECT_LE(m.truePeakDb, -2.0 + 0.05);
    EXPECT_LT(m.integratedLufs, -10.5);
    EXPECT_NEAR(j["loudness"]["reached_lufs"].get<double>(), m.integratedLufs, 0.1);
    EXPECT_TRUE(has(o.err, "warning: peaky-out.wav: reached ") && has(o.err, "LUFS, not -10.0") &&
                has(o.err, "ceiling of -2.0 dBTP"))
        << o.err;
}

// input x gain = output + removed, where the gain brings the output to the target.
TEST_F(ReportTest, RemovedPartTakesTheSameGain) {
    write(path("in.wav"), scaled(speechLike(48000, 2, 6.0), -12.0),
          SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Outcome o = shell("brennic render -q -f --loudness -18 --true-peak 0 --report r.json "
                            "--removed taken.wav in.wav out.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    const double gainDb = reportOf(slurp(path("r.json")))["loudness"]["gain_db"].get<double>();
    const Audio in = read(path("in.wav"));
    const Audio out = read(path("out.wav"));
    const Audio taken = read(path("taken.wav"));
    ASSERT_EQ(in.samples.size(), out.samples.size());
    ASSERT_EQ(in.samples.size(), taken.samples.size());
    const double gain = std::pow(10.0, gainDb / 20.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < in.samples.size(); ++i) {
        worst = std::max(worst, std::abs(gain * in.samples[i] - out.samples[i] - taken.samples[i]));
    }
    EXPECT_GT(std::abs(gainDb), 1.0);
    EXPECT_LT(worst, 1e-3) << "gain " << gainDb << " dB"; // the report's gain is rounded
}

// Through pipes the output goes out once the whole of it is measured; where
// no temporary file can be made, the render is refused with the reason.
TEST_F(ReportTest, LoudnessTargetThroughPipes) {
    write(path("in.wav"), scaled(makeSignal(48000, 1, 6.0), -24.0));
    Outcome o = shell("cat in.wav | brennic render -q --loudness -20 - - | cat > out.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(ffmpeg("out.wav").integratedLufs, -20.0, 0.1);
    o = shell("TMPDIR=/nonexistent brennic render -q --loudness -20 in.wav - | cat > out2.wav");
    EXPECT_TRUE(has(o.err, "cannot keep the repaired sound for the loudness gain")) << o.err;
    EXPECT_EQ(slurp(path("out2.wav")), "");
}

TEST_F(ReportTest, OptionsThatCannotBe) {
    write(path("in.wav"), makeSignal(48000, 1, 0.5));
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--loudness -100 in.wav out.wav", "--loudness needs a loudness from -70 to 0 LUFS"},
        {"--loudness -16 --true-peak 1 in.wav out.wav", "--true-peak needs a ceiling"},
        {"--true-peak -2 in.wav out.wav", "--true-peak is the ceiling of --loudness"},
        {"--report in.wav in.wav out.wav", "the report in.wav is also an input"},
        {"--report out.wav in.wav out.wav", "the report out.wav is also a file the render"},
        {"--report - in.wav - >/dev/null", "the report cannot go to standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = shell(std::string("brennic render -q ") + c.args);
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(has(o.err, c.says)) << o.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
    }
}

// A batch writes a line per file in the files' order and a table at the end.
TEST_F(ReportTest, BatchReportAndTable) {
    write(path("a.wav"), speechLike(48000, 1, 3.0));
    write(path("b.wav"), scaled(makeSignal(44100, 2, 2.0), -20.0));
    const Outcome o =
        shell("brennic render -j 4 --loudness -20 --report r.json --out-dir done a.wav b.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(slurp(path("r.json")));
    std::vector<Json> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(Json::parse(line, nullptr, false));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["input"], "a.wav");
    EXPECT_EQ(got[1]["input"], "b.wav");
    EXPECT_NEAR(ffmpeg("done/b.wav").integratedLufs, -20.0, 0.1);
    EXPECT_TRUE(has(o.err, "LUFS out") && has(o.err, "\na.wav ") && has(o.err, "\nb.wav "))
        << o.err;
    const Outcome quiet = shell("brennic render -q -f --out-dir done a.wav b.wav");
    EXPECT_EQ(quiet.err, "");
}

// The demo mix places its breaths and thump at known times: the report's
// events stand there.
TEST_F(ReportTest, DemoEventsStandWhereTheMixerPutThem) {
    const Outcome made = mixDemo();
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::pair<double, double>> breaths, thumps;
    std::istringstream placed(made.out);
    std::string what;
    for (double a, b; placed >> what >> a >> b;) {
        if (what == "breath") {
            breaths.emplace_back(a, b);
        } else if (what == "thump") {
            thumps.emplace_back(a, b);
        }
    }
    ASSERT_EQ(breaths.size(), 3u) << made.out;
    ASSERT_EQ(thumps.size(), 1u) << made.out;
    for (const char* amount : {"Auto", "+100"}) {
        SCOPED_TRACE(amount);
        const Outcome o = shell(std::string("brennic render -q -f -a ") + amount +
                                " --report - demo.wav out.wav");
        ASSERT_EQ(o.status, 0) << o.err;
        const Json j = reportOf(o.out);
        // Every breath is found: an event covers most of it.
        for (const auto& [from, to] : breaths) {
            double covered = 0.0;
            for (const Json& e : j["breaths"]) {
                covered += std::max(0.0, std::min(to, e["end"].get<double>()) -
                                             std::max(from, e["start"].get<double>()));
            }
            EXPECT_GT(covered, 0.8 * (to - from)) << "breath at " << from;
        }
        // The thump, and nothing else, is a plosive, found within 20 ms.
        ASSERT_EQ(j["plosives"].size(), 1u) << j["plosives"].dump();
        EXPECT_NEAR(j["plosives"][0]["start"].get<double>(), thumps[0].first, 0.02);
        EXPECT_EQ(j["stages"]["plosive"]["events"], 1);
        EXPECT_EQ(j["stages"]["breath"]["events"], j["breaths"].size());
    }
}

// Reading what the stages did changes nothing of the output, on any number of threads.
TEST_F(ReportTest, OutputIsTheSameWithOrWithoutTheReadings) {
    write(path("in.wav"), speechLike(48000, 2, 4.0));
    write(path("slow.wav"), speechLike(22050, 1, 3.0));
    for (const char* input : {"in.wav", "slow.wav"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(shell(std::string("brennic render -q -f -j 1 ") + input + " plain.wav").status,
                  0);
        const std::string plain = slurp(path("plain.wav"));
        for (const int jobs : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(jobs);
            const Outcome o = shell("brennic render -q -f -j " + std::to_string(jobs) +
                                    " --report r.json --plot p.png " + input + " read.wav");
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(slurp(path("read.wav")) == plain);
        }
    }
}

} // namespace
