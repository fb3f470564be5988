// brennic: the plug-in's repair chain for sound files.
#include "engine/engine.h"
#include "knob/knob_policy.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderResult;
using zel::render::RenderStatus;

constexpr const char* kVersion = "2.0.0";

std::atomic<bool> gStop{false};

extern "C" void onSignal(int) {
    gStop.store(true);
}

void installSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Past a file size limit, let the write fail and the render clean up
    // rather than be killed with a partial file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

const char* kMainHelp = R"(brennic - one-knob vocal repair for sound files

Usage:
  brennic render IN OUT [options]         render one file
  brennic render --out-dir DIR [options] FILES...
                                          render many files into DIR
  brennic info                            version, latency and tail
  brennic COMMAND --help                  help for a command
)";

const char* kRenderHelp = R"(Usage:
  brennic render IN OUT [--amount TEXT] [--bypass] [--plot PNG] [--force] [-q]
  brennic render --out-dir DIR [--jobs N] [--amount TEXT] [--bypass] [--force] [-q] FILES...

Runs the plug-in's repair chain over sound files (WAV, AIFF, FLAC, Ogg, ...,
mono or stereo). The output is time-aligned with the input and exactly as
long; it keeps the input's format unless OUT's extension names another.

  --amount TEXT   the knob, as the plug-in shows it: -100 to +100 or Auto
                  (default Auto; "+50", "-100", "25%" also work)
  --bypass        power off: the dry signal through the same path
  --plot PNG      draw the input's and output's spectrograms and the level
                  change into PNG
  --force         replace existing outputs
  --out-dir DIR   batch mode: write each FILE to DIR under its own name
  --jobs N        batch mode: files rendered at once (default: all cores)
  -q              no progress bar and no summary
)";

const char* kInfoHelp = R"(Usage: brennic info

Prints the version and the repair chain's latency and tail at the sample
rates it runs at directly.
)";

int usage(const std::string& message) {
    std::fprintf(stderr, "brennic: %s\n(see brennic render --help)\n", message.c_str());
    return 2;
}

double toDb(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY;
}

std::string dbText(double linear) {
    char buf[32];
    if (linear <= 0.0) {
        return "-inf";
    }
    std::snprintf(buf, sizeof buf, "%.1f", toDb(linear));
    return buf;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return "--:--";
    }
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

class Progress {
public:
    Progress(bool shown, std::int64_t totalFrames, double totalSeconds)
        : shown_(shown), total_(totalFrames), seconds_(totalSeconds), start_(now()) {}

    void draw(std::int64_t done) const {
        if (!shown_) {
            return;
        }
        const double elapsed = now() - start_;
        const double fraction =
            total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_))
                       : 1.0;
        const double speed = elapsed > 0.0 ? fraction * seconds_ / elapsed : 0.0;
        const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : NAN;
        constexpr int width = 30;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %3.0f%%  %6.1fx real time  %s left ", bar.c_str(),
                     fraction * 100.0, speed, clock(left).c_str());
        std::fflush(stderr);
    }
    void clear() const {
        if (shown_) {
            std::fprintf(stderr, "\r%*s\r", 72, "");
        }
    }

private:
    static double now() {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    bool shown_;
    std::int64_t total_;
    double seconds_;
    double start_;
};

void summary(const std::string& in, const std::string& out, const RenderResult& r, double elapsed) {
    const auto& s = r.stats;
    const double seconds = s.rate > 0 ? static_cast<double>(s.frames) / s.rate : 0.0;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s -> %s: %.1f s, %d Hz %s, %.1fx real time; peak %s -> %s dBFS, RMS %s -> "
                  "%s dBFS",
                  in.c_str(), out.c_str(), seconds, s.rate, s.channels == 1 ? "mono" : "stereo",
                  elapsed > 0.0 ? seconds / elapsed : 0.0, dbText(s.peakIn).c_str(),
                  dbText(s.peakOut).c_str(), dbText(s.rmsIn).c_str(), dbText(s.rmsOut).c_str());
    std::string line = buf;
    if (s.clipped > 0) {
        line += "; " + std::to_string(s.clipped) + " samples clipped at full scale";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

struct Job {
    std::string in;
    std::string out;
};

int runJobs(const std::vector<Job>& jobs, const RenderOptions& options, int workers, bool quiet) {
    std::vector<RenderResult> results(jobs.size());
    std::vector<double> times(jobs.size(), 0.0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::int64_t totalFrames = 0;
    double totalSeconds = 0.0;
    for (const auto& job : jobs) {
        std::int64_t frames = 0;
        int rate = 0;
        if (zel::render::peekFile(job.in, frames, rate)) {
            totalFrames += frames;
            totalSeconds += static_cast<double>(frames) / rate;
        }
    }
    const bool bar = !quiet && ::isatty(STDERR_FILENO) != 0;
    workers = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));
    std::vector<std::thread> pool;
    std::atomic<int> running{workers};
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            auto engine = std::make_unique<zel::oneknob::Engine>();
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= jobs.size() || gStop.load()) {
                    break;
                }
                const auto t0 = std::chrono::steady_clock::now();
                results[i] = zel::render::renderFile(jobs[i].in, jobs[i].out, options, *engine,
                                                     &done, &gStop);
                times[i] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            running.fetch_sub(1);
        });
    }
    Progress progress(bar, totalFrames, totalSeconds);
    for (int tick = 0; running.load() > 0; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tick % 10 == 9) {
            progress.draw(done.load());
        }
    }
    for (auto& t : pool) {
        t.join();
    }
    progress.clear();
    int status = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& r = results[i];
        if (r.status == RenderStatus::ok) {
            if (!quiet) {
                if (r.stats.processingRate != r.stats.rate) {
                    std::fprintf(stderr,
                                 "%s: converted from %d Hz to %d Hz for processing and back\n",
                                 jobs[i].in.c_str(), r.stats.rate, r.stats.processingRate);
                }
                summary(jobs[i].in, jobs[i].out, r, times[i]);
            }
        } else if (r.status == RenderStatus::interrupted || (gStop.load() && r.error.empty())) {
            status = status == 0 ? 130 : status;
        } else {
            std::fprintf(stderr, "brennic: %s\n", r.error.c_str());
            status = 1;
        }
    }
    if (gStop.load()) {
        std::fprintf(stderr, "brennic: interrupted; unfinished outputs were not written\n");
        return 130;
    }
    return status;
}

int renderOne(const Job& job, const RenderOptions& options, bool quiet) {
    auto engine = std::make_unique<zel::oneknob::Engine>();
    std::atomic<std::int64_t> done{0};
    RenderResult result;
    std::atomic<bool> finished{false};
    double elapsed = 0.0;
    std::thread worker([&] {
        const auto t0 = std::chrono::steady_clock::now();
        result = zel::render::renderFile(job.in, job.out, options, *engine, &done, &gStop);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        finished.store(true);
    });
    const bool bar = !quiet && ::isatty(STDERR_FILENO) != 0;
    std::int64_t total = 0;
    int rate = 0;
    const bool known = zel::render::peekFile(job.in, total, rate);
    Progress progress(bar, total, known ? static_cast<double>(total) / rate : 0.0);
    for (int tick = 0; !finished.load(); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tick % 10 == 9) {
            progress.draw(done.load());
        }
    }
    worker.join();
    progress.clear();
    if (result.status == RenderStatus::interrupted) {
        std::fprintf(stderr, "brennic: interrupted; %s was not written\n", job.out.c_str());
        return 130;
    }
    if (result.status != RenderStatus::ok) {
        std::fprintf(stderr, "brennic: %s\n", result.error.c_str());
        return 1;
    }
    if (!quiet) {
        if (result.stats.processingRate != result.stats.rate) {
            std::fprintf(stderr, "%s: converted from %d Hz to %d Hz for processing and back\n",
                         job.in.c_str(), result.stats.rate, result.stats.processingRate);
        }
        summary(job.in, job.out, result, elapsed);
        if (!options.plotPath.empty()) {
            std::fprintf(stderr, "plot: %s\n", options.plotPath.c_str());
        }
    }
    return 0;
}

int cmdRender(int argc, char** argv) {
    RenderOptions options;
    std::vector<std::string> files;
    std::string outDir;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool quiet = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                return nullptr;
            }
            (void)name;
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kRenderHelp, stdout);
            return 0;
        } else if (a == "--amount") {
            const char* text = value("--amount");
            if (text == nullptr) {
                return usage("--amount needs a value, such as Auto, +50 or -100");
            }
            double amount = 0.5;
            if (!zel::oneknob::knob_policy::parse(text, amount)) {
                return usage(std::string("cannot read the amount \"") + text +
                             "\" (use -100 to +100 or Auto)");
            }
            options.amount = amount;
        } else if (a == "--bypass") {
            options.bypass = true;
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "--plot") {
            const char* path = value("--plot");
            if (path == nullptr) {
                return usage("--plot needs a file name");
            }
            options.plotPath = path;
        } else if (a == "--out-dir") {
            const char* path = value("--out-dir");
            if (path == nullptr) {
                return usage("--out-dir needs a folder");
            }
            outDir = path;
        } else if (a == "--jobs" || a == "-j") {
            const char* n = value("--jobs");
            char* end = nullptr;
            const long v = n ? std::strtol(n, &end, 10) : 0;
            if (n == nullptr || *end != '\0' || v < 1 || v > 1024) {
                return usage("--jobs needs a number from 1 to 1024");
            }
            jobs = static_cast<int>(v);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (outDir.empty()) {
        if (files.size() != 2) {
            return usage("render takes an input and an output file");
        }
        if (files[0] == files[1]) {
            return usage("the output " + files[1] + " is the input; choose another output");
        }
        return renderOne({files[0], files[1]}, options, quiet);
    }
    if (files.empty()) {
        return usage("no input files");
    }
    if (!options.plotPath.empty()) {
        return usage("--plot renders one file; it does not go with --out-dir");
    }
    struct stat st {};
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return usage("the output folder " + outDir + " does not exist");
    }
    std::vector<Job> list;
    std::map<std::string, std::string> seen;
    for (const auto& f : files) {
        Job job{f, outDir + "/" + baseName(f)};
        if (auto [it, fresh] = seen.emplace(job.out, f); !fresh) {
            return usage(it->second + " and " + f + " would both be written to " + job.out);
        }
        list.push_back(job);
    }
    return runJobs(list, options, jobs, quiet);
}

int cmdInfo(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kInfoHelp, stdout);
            return 0;
        }
        return usage(std::string("info takes no arguments: ") + argv[i]);
    }
    std::printf("brennic %s (ZEL Brennic repair chain)\n", kVersion);
    std::printf("%-10s %10s %10s %12s %10s\n", "rate (Hz)", "latency", "tail", "latency (s)",
                "tail (s)");
    auto engine = std::make_unique<zel::oneknob::Engine>();
    for (int rate : {44100, 48000, 88200, 96000}) {
        if (!engine->prepare(rate, 2048, 2)) {
            std::printf("%-10d %10s\n", rate, "unavailable");
            continue;
        }
        std::printf("%-10d %10d %10d %12.3f %10.3f\n", rate, engine->latency(), engine->tail(),
                    engine->latency() / static_cast<double>(rate),
                    engine->tail() / static_cast<double>(rate));
    }
    std::printf("Other rates are converted to 48 kHz (96 kHz above 96 kHz) and back.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    installSignals();
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kMainHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("brennic %s\n", kVersion);
        return 0;
    }
    const std::string command = argv[1];
    if (command == "render") {
        return cmdRender(argc - 2, argv + 2);
    }
    if (command == "info") {
        return cmdInfo(argc - 2, argv + 2);
    }
    return usage("unknown command " + command);
}
