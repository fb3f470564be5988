// Shared fixture of the renderer's tests: a private folder, sound files
// written and read back, and the command run with its messages kept.
#pragma once

#include "engine/engine.h"
#include "tests/common/shell.h"
#include "tests/common/signals.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zel::test {

// True when `part` stands in `text` (a command's output).
inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;             // as read back
    std::vector<float> samples; // interleaved
    std::int64_t frames() const {
        return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
    }
};

class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brennic-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A tone with a little noise (or a second tone, where the noise would not
    // survive a rate conversion), so a misalignment shows.
    static Audio makeSignal(int rate, int channels, double seconds, bool noisy = true) {
        Audio a;
        a.rate = rate;
        a.channels = channels;
        const auto n = static_cast<std::size_t>(seconds * rate);
        const auto tone = zel::test::sine(997.0, 0.4, rate, n);
        const auto noise =
            noisy ? zel::test::whiteNoise(0.05, n, 7) : zel::test::sine(3001.0, 0.1, rate, n);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                a.samples.push_back(tone[i] + (c == 0 ? noise[i] : -noise[i]));
            }
        }
        return a;
    }

    // Speech-like: voiced syllables on a gliding pitch with two formants,
    // pauses with breaths, plosive thumps, sibilant bursts, a steady rumble
    // and a room-noise floor, so every stage of the chain has work.
    static Audio speechLike(int rate, int channels, double seconds) {
        constexpr double kPi = 3.141592653589793;
        Audio a;
        a.rate = rate;
        a.channels = channels;
        const auto n = static_cast<std::size_t>(seconds * rate);
        zel::test::Noise noise(99);
        double phase = 0.0;
        double hiss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            const int syllable = static_cast<int>(t / 0.3);
            const double in = t - syllable * 0.3; // 0.18 s voiced, then a pause
            double v = 0.0;
            if (in < 0.18) {
                const double f0 = 120.0 + 60.0 * std::sin(2.0 * kPi * 0.7 * t) + 80.0 * in;
                phase += 2.0 * kPi * f0 / rate;
                const double envelope = std::sin(kPi * in / 0.18);
                for (int h = 1; h <= 16 && h * f0 < 0.45 * rate; ++h) {
                    const double f = h * f0;
                    const double formants = std::exp(-std::pow((f - 600.0) / 250.0, 2.0)) +
                                            0.6 * std::exp(-std::pow((f - 1800.0) / 400.0, 2.0));
                    v += envelope * (0.05 + formants) * std::sin(h * phase) / h;
                }
                v *= 0.3;
                if (syllable % 5 == 0 && in < 0.03) { // a thump at the onset
                    v += 0.5 * std::exp(-in / 0.008) * std::sin(2.0 * kPi * 55.0 * in);
                }
            } else if (syllable % 3 == 1) { // a breath in the pause
                v += 0.02 * std::sin(kPi * (in - 0.18) / 0.12) * noise.uniform();
            }
            const double white = noise.uniform();
            if (syllable % 4 == 2 && in > 0.1 && in < 0.18) { // sibilance
                v += 0.15 * (white - hiss);
            }
            hiss = white;
            v += 0.01 * std::sin(2.0 * kPi * 40.0 * t) + 0.0005 * noise.uniform();
            for (int c = 0; c < channels; ++c) {
                a.samples.push_back(static_cast<float>(c == 0 ? v : 0.8 * v));
            }
        }
        return a;
    }

    static void write(const std::string& file, const Audio& a,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24) {
        writeTagged(file, a, format, {});
    }

    // A sound file with text tags (libsndfile's SF_STR_* and their text).
    static void writeTagged(const std::string& file, const Audio& a, int format,
                            const std::vector<std::pair<int, std::string>>& tags) {
        SF_INFO info{};
        info.samplerate = a.rate;
        info.channels = a.channels;
        info.format = format;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        for (const auto& [type, text] : tags) {
            sf_set_string(f, type, text.c_str());
        }
        sf_writef_float(f, a.samples.data(), a.frames());
        sf_close(f);
    }

    static Audio read(const std::string& file) {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        Audio a;
        if (f == nullptr) {
            return a;
        }
        a.rate = info.samplerate;
        a.channels = info.channels;
        a.format = info.format;
        // In blocks: a file written to a pipe does not know its length.
        std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
        for (sf_count_t got; (got = sf_readf_float(f, block.data(), 4096)) > 0;) {
            a.samples.insert(a.samples.end(), block.begin(), block.begin() + got * info.channels);
        }
        sf_close(f);
        return a;
    }

    // The folder's names, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    static int run(const std::string& args) {
        return bounded(std::string(BRENNIC_PATH) + " " + args);
    }

    struct Outcome {
        int status = -1;
        std::string out; // standard output
        std::string err; // standard error
    };
    // Runs a shell command line in the folder, "brennic" standing for the
    // program, and keeps what it printed.
    Outcome shell(const std::string& line) const {
        std::string command = line;
        for (std::size_t at = 0; (at = command.find("brennic", at)) != std::string::npos;) {
            command.replace(at, 7, BRENNIC_PATH);
            at += std::string(BRENNIC_PATH).size();
        }
        const std::string outFile = dir_ + "/../" + name() + ".out";
        const std::string errFile = dir_ + "/../" + name() + ".err";
        Outcome o;
        o.status = bounded("cd '" + dir_ + "' && { " + command + " ; } >'" + outFile + "' 2>'" +
                           errFile + "'");
        o.out = slurp(outFile);
        o.err = slurp(errFile);
        std::remove(outFile.c_str());
        std::remove(errFile.c_str());
        return o;
    }

    // Sends `signal` to a render stuck on a pipe that the test holds open, so
    // the signal comes mid-render however fast the machine. `start` starts
    // the render in the background (its process in $pid) and the pipe's other
    // end on the named pipe "p" (in $w), which creates "taken" once the render
    // has moved data through the pipe; that wait is bounded at 30 s. Gives
    // the render's exit status and removes "p" and "taken".
    Outcome signalStuck(const std::string& start, const std::string& signal) const {
        return shell("mkfifo p; " + start +
                     "; for i in $(seq 300); do [ -e taken ] && break; sleep 0.1; done; kill -s " +
                     signal + " $pid; wait $pid; s=$?; kill $w; rm -f p taken; exit $s");
    }
    // `start` lines for signalStuck, from a render line without redirections:
    // its standard output read for the first 100 kB and then left full, or
    // its standard input fed `file` (larger than a pipe holds, so that "taken"
    // means the render has read most of it) and then kept open.
    static std::string outputStopsBeingRead(const std::string& render) {
        return "(head -c 100000 >/dev/null; : >taken; exec sleep 120) <p & w=$!; " + render +
               " >p & pid=$!";
    }
    static std::string inputKeptOpen(const std::string& file, const std::string& render) {
        return "(cat " + file + "; : >taken; exec sleep 120) >p & w=$!; " + render + " <p & pid=$!";
    }

    // The exit status of a shell line; nothing it started outlives it, and
    // one still running after kShellBound fails the test.
    static int bounded(const std::string& line) {
        const ShellOutcome o = runShell(line);
        EXPECT_FALSE(o.timedOut) << "still running after " << kShellBound.count()
                                 << " s, killed: " << line;
        return o.status;
    }

    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string name() const { return dir_.substr(dir_.find_last_of('/') + 1); }

    std::string dir_;
    zel::oneknob::Engine engine_;
};

} // namespace zel::test
