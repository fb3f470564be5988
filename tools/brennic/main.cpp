// brennic: the plug-in's repair chain for sound files.
#include "engine/engine.h"
#include "engine/formats.h"
#include "knob/knob_policy.h"
#include "tools/brennic/audio_file.h"
#include "tools/brennic/render.h"
#include "tools/brennic/report.h"
#include "tools/brennic/sound_format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zel::render::RenderOptions;
using zel::render::RenderResult;
using zel::render::RenderStats;
using zel::render::RenderStatus;

// Set by the build through the ZEL_VERSION macro, which has to expand to a string literal; cmdInfo
// and --version both print it.
constexpr const char* kVersion = ZEL_VERSION;

bool gClosed[3] = {}; // the standard streams that were closed when we started
// The one flag that asks a render to stop: the handler sets it, renderFile is handed its address,
// and the polling loop of renderOne and the workers of runJobs read it. Nothing resets it, so
// after a signal the process winds down.
std::atomic<bool> gStop{false};
// 0 until a signal arrives, then its number, from which stoppedStatus makes the exit status.
std::atomic<int> gSignal{0};

extern "C" void onSignal(int signal) {
    // The number goes in before the flag, so a thread that sees gStop set also finds the signal
    // that set it. A handler may do little more than store to lock-free atomics; printing or
    // cleaning up here could deadlock, so that is left to the threads that watch gStop.
    gSignal.store(signal);
    gStop.store(true);
}

// Every signal that would end us and can be caught stops the render, which
// then cleans up; faults (a crash) are left to kill us, and the nameless
// temporary files go with the process.
void installSignals() {
    // Zeroed, so sa_flags lacks SA_RESTART: a read or write that blocks in a pipe returns with
    // EINTR after the handler instead of being resumed. interruptOtherThreads depends on this.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                             SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU}) {
        sigaction(signal, &sa, nullptr);
    }
    // Real-time signals end a process by default as well. SIGRTMIN and SIGRTMAX are values looked
    // up at run time, since the C library keeps some of the range for itself, hence a loop over
    // the range rather than entries in the list above.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaction(signal, &sa, nullptr);
    }
    // A closed pipe on standard output fails the write instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit, let the write fail and the render clean up
    // rather than be killed with a partial file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The exit status of a render stopped by a signal: 128 + its number.
int stoppedStatus() {
    const int signal = gSignal.load();
    // SIGTERM (15) gives 143. With no signal recorded it falls back to SIGINT, 128 + 2 = 130.
    return 128 + (signal != 0 ? signal : SIGINT);
}

// Shown in the main help and again after an unknown command or help topic, so a new command needs
// a line here as well as a branch in main and cmdHelp.
const char* kCommands = R"(Commands:
  render     repair sound files
  info       version, latency and tail
  help       this text, or a command's own (brennic help render)
)";

// The usage and option texts are shared: mainHelp and renderHelp both print them, so an edit shows
// up in both places.
const char* kRenderUsage = R"(  brennic render [options] IN OUT
  brennic render [options] IN -o OUT
  brennic render [options] --out-dir DIR FILES...
)";

// Holds percent signs ("25%"), so it has to be printed as an argument of %s; used as a format
// string itself, it would have them read as conversions. The ranges and defaults it names are
// enforced in cmdRender and have to be changed together with it.
const char* kRenderOptions =
    R"(  -a, --amount TEXT    the knob, as the plug-in shows it: -100 to +100 or Auto
                       (default Auto; "+50", "-100", "25%" also work)
      --bypass         power off: the dry signal through the same path
  -o, --output FILE    the output file (instead of a second name)
      --format NAME    wav, flac, aiff, ogg, opus, mp3, w64, rf64, caf or au
                       (default: the output's extension, else the input's format)
      --bits N         16, 24, 32 or float (default: the input's, where the
                       format holds it)
      --no-dither      no TPDF dither when the bit depth goes down
      --removed FILE   also write what the repair took out (input minus
                       output, time-aligned; its extension chooses its format)
      --plot FILE      draw the input's and output's spectrograms, the level
                       change and a lane for each stage into FILE (.png, .svg
                       or .pdf)
      --report FILE    write what was measured and what each stage did as one
                       line of JSON per file to FILE ("-": standard output)
      --loudness LUFS  bring the output's integrated loudness to LUFS (-70 to
                       0) with a gain after the repair
      --true-peak DBTP the ceiling of that gain's true peak (-20 to 0, default
                       -1): the gain stops there, with a warning; no limiter
  -f, -y, --force      replace existing outputs (never anything but a file)
      --out-dir DIR    batch mode: write each FILE to DIR under its own name
                       (DIR is created when missing)
  -j, --jobs N         threads: one file's render splits its chain over them;
                       batch mode renders several files at once (default: all
                       cores)
  -q, --quiet          no progress bar and no summary
  -v, --verbose        a line for each stage: what was read, how it was
                       converted, what was written
  -h, --help           this help
      --version        the version, wherever it stands

Values go after a space or an equals sign (--amount=+50, -a +50, -a+50);
short flags combine (-qf, -qfa+50); "--" ends the options. "-" as IN reads
standard input; "-" as OUT writes standard output, which may be a pipe for
WAV (RF64 past 4 GiB), AU, FLAC and Ogg (Vorbis, Opus), not for AIFF, W64,
CAF or MP3; nothing that goes into a pipe is ever rewritten.

A replaced file keeps its permissions and, where you may set them, its owner,
group and extended attributes. It is replaced as a whole, by a new file: a
symbolic link is kept and names the new file, while the other names of a file
with hard links keep the old content (a warning says so).
)";

const char* kRenderAbout = R"(
Runs the plug-in's repair chain over sound files (WAV, AIFF, FLAC, Ogg, ...,
mono or stereo, 1 kHz to 768 kHz). The output is time-aligned with the input
and exactly as long. Every file is written as a nameless file in its target's
folder (under a hidden name where the file system has no nameless files) and
put in place only when all are complete; nothing is left behind on failure or
interruption, and what a killed run left is removed by the next one.

Exit status: 0 when every file was rendered, 1 when one failed, 2 for a usage
error (options, or targets and formats refused before rendering), 128 + the
signal's number when interrupted (130 for Ctrl-C), 141 when the reader of
standard output went away.
)";

const char* kInfoHelp = R"(Usage: brennic info

Prints the version and the repair chain's latency and tail at the sample
rates it runs at directly.
)";

// The stream tells asked-for help from an error: stdout with status 0 when the user wanted it,
// stderr with status 2 when the command was missing.
void mainHelp(std::FILE* to) {
    std::fprintf(to,
                 "brennic - one-knob vocal repair for sound files\n\nUsage:\n%s"
                 "  brennic info\n  brennic help [COMMAND]\n\n%s\nRender options:\n%s",
                 kRenderUsage, kCommands, kRenderOptions);
}

void renderHelp() {
    std::printf("Usage:\n%s\nOptions:\n%s%s", kRenderUsage, kRenderOptions, kRenderAbout);
}

// A usage error of `command` (empty: of brennic itself), with the hint to
// that command's help.
int usage(const std::string& command, const std::string& message) {
    // The command name and its space drop out together when it is empty: "render" ends in "(see
    // brennic render --help)", an empty one in "(see brennic --help)".
    std::fprintf(stderr, "brennic: %s\n(see brennic %s%s--help)\n", message.c_str(),
                 command.c_str(), command.empty() ? "" : " ");
    // Returned rather than left to the caller, so that "return usage(...)" both reports the error
    // and sets the exit status.
    return 2;
}

// For linear levels where 1.0 is full scale: 1.0 reads "0.0", 0.5 reads "-6.0", and digital
// silence goes through minus infinity to "-inf".
std::string dbText(double linear) {
    return zel::render::decibelText(zel::render::decibels(linear));
}

// Gives batch mode its output names: "takes/a.wav" becomes "a.wav", and a path without a slash is
// returned whole.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock(double seconds) {
    // Progress::draw passes NAN while nothing is done yet, as no time left can be estimated; the
    // check also keeps infinite values away from the cast to long, which would be undefined for
    // them.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return "--:--";
    }
    // Rounds to the nearest second before splitting, so that the seconds never show as 60: 125.6
    // becomes 126 and prints "2:06". Minutes run on past an hour, so 3661 s prints "61:01".
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// A one-line bar on stderr that redraws itself over the same line. It holds no count of its own:
// the caller passes the frames done so far. It takes no lock either, so where several threads
// write to stderr the caller must hold gOutput around draw and clear.
class Progress {
public:
    Progress(bool shown, std::int64_t totalFrames, double totalSeconds)
        : shown_(shown), total_(totalFrames), seconds_(totalSeconds), start_(now()) {}

    // With 48000 of 192000 frames done after 2 s, and 4 s of audio in total, the fraction is 0.25:
    // 7 of 30 marks, 0.25 * 4 / 2 = 0.5x real time, and 2 * 0.75 / 0.25 = 6 s left.
    void draw(std::int64_t done) const {
        if (!shown_) {
            return;
        }
        const double elapsed = now() - start_;
        // Held at 1 because the total can be too small: a file that peekFile could not read adds
        // nothing to it. Without the limit, `filled` could pass the bar's width. A total of 0
        // counts as complete, which avoids the division.
        const double fraction =
            total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_))
                       : 1.0;
        const double speed = elapsed > 0.0 ? fraction * seconds_ / elapsed : 0.0;
        const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : NAN;
        constexpr int width = 30;
        const int filled = static_cast<int>(fraction * width);
        // Filled with '#' first, then lengthened with dots to the full width, so the line keeps
        // its length from one draw to the next.
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(width, '.');
        // Starts with a carriage return and has no newline, so each draw covers the one before;
        // stderr text that must stay has to call clear first.
        std::fprintf(stderr, "\r[%s] %3.0f%%  %6.1fx real time  %s left ", bar.c_str(),
                     fraction * 100.0, speed, clock(left).c_str());
        std::fflush(stderr);
    }
    void clear() const {
        // Overwrites the line with 72 blanks and returns to its start. The line drawn is 68
        // columns wide with a time such as "0:06", so a longer bar or more text in draw needs a
        // larger number here.
        if (shown_) {
            std::fprintf(stderr, "\r%*s\r", 72, "");
        }
    }

private:
    static double now() {
        using namespace std::chrono;
        // The steady clock does not jump when the system time is set, so elapsed time cannot go
        // backwards.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    bool shown_;
    std::int64_t total_;
    double seconds_;
    double start_;
};

// In runJobs a worker holds it while it clears the bar and prints, and the main thread while it
// draws, so a bar never lands inside a message. renderOne prints from a single thread and does
// without it.
std::mutex gOutput; // one line at a time on stderr, between progress bars

// A warning for an input cut short after its header was written, or damaged, or "".
std::string shortInputNote(const RenderStats& s) {
    const std::string held = std::to_string(s.framesRead);
    const std::string whole = std::to_string(s.headerFrames);
    // Cut short or damaged, what decodes is rendered and the rest is named.
    if (s.framesRead != s.headerFrames) {
        // With 48000 frames in the header and 30000 decoded this reads "input ended after 30000 of
        // 48000 frames".
        return "input ended after " + held + " of " + whole + " frames";
    }
    // Reached when the counts agree, so damage is named by itself here; a damaged file with fewer
    // frames than its header says gets the message above.
    if (s.damaged) {
        return "input breaks off after " + held + " frames; rendered what decodes";
    }
    return {};
}

std::string warningLine(const std::string& warning) {
    return "brennic: warning: " + warning;
}

// What --quiet still says about a render that succeeded.
std::string quietLine(const std::string& in, const RenderResult& r) {
    // An empty result means there is nothing to say; runJobs and renderOne both test for it, so
    // that --quiet prints no blank line.
    const std::string note = shortInputNote(r.stats);
    return note.empty()
               ? note
               : warningLine((in == "-" ? std::string("standard input") : in) + ": " + note);
}

std::string summaryLine(const std::string& in, const std::string& out, const RenderOptions& options,
                        const RenderResult& r, double elapsed) {
    const auto& s = r.stats;
    // The cast makes this a floating-point division: 1440000 frames at 48000 Hz are 30.0 s, which
    // rendered in 1.5 s show as 20.0x real time. A rate of 0 gives a length of 0 instead of a
    // division by zero.
    const double seconds = s.rate > 0 ? static_cast<double>(s.frames) / s.rate : 0.0;
    char buf[512];
    // The strings that dbText returns are temporaries; they live until the end of this whole call,
    // so their c_str() pointers hold while snprintf reads them. Storing such a pointer for later
    // would leave it dangling.
    std::snprintf(buf, sizeof buf,
                  "%s -> %s: %.1f s, %d Hz %s, amount %s%s, %.1fx real time; peak %s -> %s dBFS, "
                  "RMS %s -> %s dBFS",
                  in == "-" ? "standard input" : in.c_str(),
                  out == "-" ? "standard output" : out.c_str(), seconds, s.rate,
                  s.channels == 1 ? "mono" : "stereo", options.amountText.c_str(),
                  options.bypass ? " (bypassed)" : "", elapsed > 0.0 ? seconds / elapsed : 0.0,
                  dbText(s.peakIn).c_str(), dbText(s.peakOut).c_str(), dbText(s.rmsIn).c_str(),
                  dbText(s.rmsOut).c_str());
    std::string line = buf;
    // The notes from here on are appended only where they apply, each with its own "; ", so a
    // plain render ends after the RMS levels.
    if (s.clipped > 0) {
        line += "; " + std::to_string(s.clipped) + " samples clipped at full scale";
    }
    if (s.processingRate != s.rate) {
        line +=
            "; converted to " + std::to_string(s.processingRate) + " Hz for processing and back";
    }
    if (s.grewToRf64) {
        line += "; written as RF64, more than a WAV header can count";
    }
    if (s.dithered) {
        line += "; dithered";
    }
    if (const std::string note = shortInputNote(s); !note.empty()) {
        line += "; warning: " + note;
    }
    return line;
}

// The error of a failed render, and what it could not take back (what
// went to a pipe is out).
std::string failureLine(const RenderResult& r) {
    std::string line = "brennic: " + r.error;
    // The cases are tested in this order because a pipe cannot be taken back: if part went to
    // standard output and no file is in place, "nothing was written" would be untrue. An error
    // from before the render completed falls through them all and stands alone, unless files are
    // in place.
    if (r.partOnStdout && r.rendered && r.written.empty()) {
        line += " (nothing was written but what went to standard output)";
    } else if (!r.written.empty()) {
        line += " (already in place: ";
        for (std::size_t i = 0; i < r.written.size(); ++i) {
            // Two files give "already in place: a.wav, b.svg"; the separator goes before every
            // name but the first.
            line += (i > 0 ? ", " : "") + r.written[i];
        }
        line += "; nothing else was written)";
    } else if (r.rendered) {
        line += " (nothing was written)";
    }
    return line;
}

// A file to render and where its output goes.
using Job = zel::render::ReportedFile;

// Messages show a name such as "standard input" for "-", which would mean little to the reader.
std::string streamName(const std::string& path, const char* stream) {
    return path == "-" ? stream : path;
}

// --verbose: a line for each stage of the job, what was read, how it was
// converted and what was written.
std::string stageLines(const Job& job, const RenderOptions& options, const RenderResult& r) {
    using zel::render::describeFormat;
    // The frames reported here are those read from the input, whereas summaryLine takes its length
    // from s.frames.
    const auto& s = r.stats;
    std::string lines;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d Hz %s, %lld frames (%.1f s)", s.rate,
                  s.channels == 1 ? "mono" : "stereo", static_cast<long long>(s.framesRead),
                  s.rate > 0 ? static_cast<double>(s.framesRead) / s.rate : 0.0);
    lines += "read: " + streamName(job.input, "standard input") + ": " +
             describeFormat(s.inFormat) + ", " + buf + "\n";
    // Equal rates mean that nothing was converted, and the line is left out.
    if (s.processingRate != s.rate) {
        lines += "convert: " + std::to_string(s.rate) + " Hz to " +
                 std::to_string(s.processingRate) + " Hz for the repair chain and back; the dry " +
                 "signal stays at " + std::to_string(s.rate) + " Hz\n";
    }
    lines += "repair: amount " + options.amountText + (options.bypass ? " (bypassed)" : "") +
             ", latency of " + std::to_string(s.latency) + " frames taken off, " +
             std::to_string(options.threads) + (options.threads == 1 ? " thread" : " threads") +
             "\n";
    // The main output and the removed part are described alike, but each has its own format and
    // dither flag: one may go to a format that needs dither while the other does not.
    const auto written = [&](const std::string& what, int format, bool dithered) {
        lines += "write: " + what + ": " + describeFormat(format) +
                 (dithered ? ", with TPDF dither" : "") + "\n";
    };
    written(streamName(job.output, "standard output"), s.format, s.dithered);
    // A format of 0 stands for no removed part having been written.
    if (s.removedFormat != 0) {
        written(options.removedPath + " (removed part)", s.removedFormat, s.removedDithered);
    }
    if (!options.plotPath.empty()) {
        lines += "write: " + options.plotPath + " (plot)\n";
    }
    // Every stage adds its own newline and both callers add one after the text, so the last one
    // goes. The string cannot be empty here, as the read and repair lines are added without a
    // condition.
    lines.pop_back();
    return lines;
}

// True when standard output is a pipe whose reader has gone.
bool readerGone() {
    struct stat st {};
    // A closed reader exists only for pipes and sockets. For a file, a terminal or a failed fstat
    // the answer is no, and the caller reports the render's own error.
    if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return false;
    }
    // The timeout of 0 makes this a look at the current state, not a wait. poll reports POLLERR
    // and POLLHUP without being asked for them; on Linux the write end of a pipe shows POLLERR
    // once its last reader is closed.
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// A closed reader downstream ends the render as it would end a program
// killed by SIGPIPE, without a word.
constexpr int kReaderGoneStatus = 128 + SIGPIPE;

// The cores this process may run on.
int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores in the affinity mask rather than those of the machine: under taskset with 2
    // of 16 cores the answer is 2, and no more threads than that are started by default.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0 when it cannot tell, and callers divide by and start this
    // many threads, so the answer is at least 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Opens the report for `files`, or says why it cannot be: 2 for a usage
// error, 1 when it cannot be created, 0 when it is open (or not asked for).
int openReport(zel::render::ReportFile& report, const std::string& path,
               const std::vector<zel::render::ReportedFile>& files, const RenderOptions& options) {
    if (path.empty()) {
        return 0;
    }
    // Checked before the file is opened, so a report that may not be written is refused as a usage
    // error with nothing created; a failure to open it afterwards is a failure of the system and
    // gives 1.
    if (std::string why = zel::render::checkReport(path, files, options); !why.empty()) {
        return usage("render", why);
    }
    std::string error;
    if (!report.open(path, error)) {
        std::fprintf(stderr, "brennic: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Puts the report in place once every file was rendered; 1 when it fails.
int closeReport(zel::render::ReportFile& report, const std::string& path, bool force) {
    std::string error;
    // Without a path no report was opened, and the test stops before commit is called on it. A
    // batch comes here even when some of its files failed; an interrupted one returns earlier and
    // leaves its report uncommitted.
    if (path.empty() || report.commit(force, error)) {
        return 0;
    }
    std::fprintf(stderr, "brennic: %s\n", error.c_str());
    return 1;
}

// Renders the batch with a pool of workers that take jobs from a shared counter, while the calling
// thread draws the bar. A failed file does not stop the others; its error is printed, tallied and
// shown in the table. The exit status is worked out after all workers have joined.
int runJobs(const std::vector<Job>& jobs, const RenderOptions& options, int workers, bool quiet,
            bool verbose, const std::string& reportPath) {
    // Sized before the threads start and never resized. Each worker writes only the entry of the
    // job it took, so the entries need no lock, and the main thread reads them after the join.
    std::vector<std::pair<zel::render::ReportedFile, RenderResult>> results(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        results[i].first = jobs[i];
        // Stays in place for jobs that no worker gets to after a stop, so that the closing table
        // has a reason to show for them.
        results[i].second.error = "not rendered";
    }
    zel::render::ReportFile report;
    if (const int refused = openReport(report, reportPath, jobs, options); refused != 0) {
        return refused;
    }
    std::atomic<std::size_t> next{0};
    // Shared by all renders, so the bar shows the progress of the whole batch and not of one file.
    std::atomic<std::int64_t> done{0};
    std::atomic<int> rendered{0};
    std::atomic<int> failed{0};
    std::atomic<int> refused{0};
    std::int64_t totalFrames = 0;
    double totalSeconds = 0.0;
    for (const auto& job : jobs) {
        std::int64_t frames = 0;
        int rate = 0;
        // A file that cannot be peeked at is left out of the totals only; it is still rendered,
        // and its error comes from renderFile.
        if (zel::render::peekFile(job.input, frames, rate)) {
            totalFrames += frames;
            totalSeconds += static_cast<double>(frames) / rate;
        }
    }
    const bool bar = !quiet && ::isatty(STDERR_FILENO) != 0;
    Progress progress(bar, totalFrames, totalSeconds);
    // The threads go to files first; a file's render uses its share of them.
    const int threads = workers;
    // `threads` keeps the number asked for, so it must be copied before this line lowers
    // `workers`. With 8 threads, 3 files get 3 workers with 8 / 3 = 2 threads each, and 20 files
    // get 8 workers with 1 each. Both limits of at least 1 keep the division and the pool valid.
    workers = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));
    RenderOptions perFile = options;
    perFile.threads = std::max(1, threads / workers);
    perFile.readActivity = !quiet; // for the closing table
    std::vector<std::thread> pool;
    // Set to the full number before any thread starts; counting up inside the threads would let
    // the loop below see 0 and end before the first one had begun.
    std::atomic<int> running{workers};
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            // One engine for each worker, used again for one file after another, so no two threads
            // share an engine.
            auto engine = std::make_unique<zel::oneknob::Engine>();
            for (;;) {
                // fetch_add gives each index to one worker only. Numbers past the end are
                // harmless: the worker that draws one leaves the loop. Jobs are started in list
                // order but may finish in any.
                const std::size_t i = next.fetch_add(1);
                if (i >= jobs.size() || gStop.load()) {
                    break;
                }
                const auto t0 = std::chrono::steady_clock::now();
                const RenderResult r = zel::render::renderFile(jobs[i].input, jobs[i].output,
                                                               perFile, *engine, &done, &gStop);
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                // Stays empty for a render that was interrupted, which then prints nothing of its
                // own and is counted in the closing tally.
                std::string line;
                if (r.status == RenderStatus::ok) {
                    rendered.fetch_add(1);
                    line = quiet ? quietLine(jobs[i].input, r)
                                 : summaryLine(jobs[i].input, jobs[i].output, options, r, elapsed);
                    // Uses perFile rather than options, so that the line names the threads this
                    // file really had.
                    if (verbose) {
                        line = stageLines(jobs[i], perFile, r) + "\n" + line;
                    }
                    for (const std::string& warning : r.warnings) {
                        // The quiet line may be empty, and a newline before the first warning
                        // would then print a blank line.
                        if (!line.empty()) {
                            line += '\n';
                        }
                        line += warningLine(warning);
                    }
                } else if (r.status == RenderStatus::failed) {
                    failed.fetch_add(1);
                    // Refusals are counted within the failures, which lets the exit status tell a
                    // batch of nothing but refusals from one with real failures.
                    refused.fetch_add(r.refused ? 1 : 0);
                    line = failureLine(r);
                }
                // Workers call this without holding gOutput and in whatever order they finish; the
                // index says which file the line belongs to. A file that was not rendered hands in
                // an empty string.
                if (!reportPath.empty()) {
                    report.add(i, r.status == RenderStatus::ok
                                      ? zel::render::reportLine(results[i].first, perFile, r)
                                      : std::string());
                }
                results[i].second = r;
                if (!line.empty()) {
                    const std::lock_guard lock(gOutput);
                    // The bar is wiped before the message is printed and comes back with the next
                    // draw below it. The whole text goes out under one lock, so the lines of two
                    // files do not mix.
                    progress.clear();
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
            }
            // The last thing a worker does, after its final message, so the main thread stops
            // drawing only when no more output is due.
            running.fetch_sub(1);
        });
    }
    // Wakes every 10 ms to notice the end quickly but draws on every tenth pass, about ten times a
    // second.
    for (int tick = 0; running.load() > 0; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tick % 10 == 9) {
            const std::lock_guard lock(gOutput);
            progress.draw(done.load());
        }
    }
    for (auto& t : pool) {
        t.join();
    }
    progress.clear();
    // Whatever neither succeeded nor failed was interrupted or never started: of 10 jobs with 6
    // rendered and 1 failed, 3 are left.
    const int left = static_cast<int>(jobs.size()) - rendered.load() - failed.load();
    if (!quiet || failed.load() > 0 || left > 0) {
        std::string tally = std::to_string(rendered.load()) + " rendered, " +
                            std::to_string(failed.load()) + " failed";
        if (left > 0) {
            tally += ", " + std::to_string(left) + " not written (interrupted)";
        }
        if (!quiet) {
            std::fprintf(stderr, "%s", zel::render::batchTable(results).c_str());
        }
        std::fprintf(stderr, "%s\n", tally.c_str());
    }
    // Tested before the report is closed: after a stop the report is not committed, and the
    // signal's status takes precedence over that of any failed file.
    if (gStop.load()) {
        return stoppedStatus();
    }
    if (closeReport(report, reportPath, options.force) != 0) {
        return 1;
    }
    // Only refusals: the command asked for what cannot be.
    if (failed.load() > 0 && refused.load() == failed.load()) {
        return 2;
    }
    return failed.load() > 0 ? 1 : 0;
}

// Once stopped, a render waiting on a pipe must not wait on: the pipes stop
// blocking and the worker is signalled, so a pending read or write returns.
void unblockPipes(const Job& job) {
    for (const int fd :
         {job.input == "-" ? STDIN_FILENO : -1, job.output == "-" ? STDOUT_FILENO : -1}) {
        // A descriptor of -1 marks a side that is a named file and is skipped. Standard streams
        // that are neither pipe nor socket keep their mode.
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
}

// Sends the signal to every other thread of the process: the render's reader
// and writer may sit in a pipe's read or write on any of them, and the
// handler's return ends that call.
void interruptOtherThreads(int signal) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    while (const dirent* entry = ::readdir(tasks)) {
        // The entries are thread ids; "." and ".." turn into 0 and are passed over. The calling
        // thread leaves itself out, since it has to go on polling.
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid > 0 && tid != self) {
            ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(tid), signal);
        }
    }
    ::closedir(tasks);
}

// Renders one file on a worker thread while the calling thread polls: it draws the bar and, after
// a signal, breaks the worker out of a blocked pipe. Its return value is the exit status. Messages
// wait until the worker has been joined and the bar cleared.
int renderOne(const Job& job, RenderOptions options, int threads, bool quiet, bool verbose,
              const std::string& reportPath) {
    options.threads = threads;
    zel::render::ReportFile report;
    if (const int refused = openReport(report, reportPath, {job}, options); refused != 0) {
        return refused;
    }
    auto engine = std::make_unique<zel::oneknob::Engine>();
    std::atomic<std::int64_t> done{0};
    // Plain variables, written by the worker and read here only after the join, which makes its
    // writes visible. The loop below may look at `finished`, `done` and gStop, which are atomic,
    // but not at these.
    RenderResult result;
    std::atomic<bool> finished{false};
    double elapsed = 0.0;
    std::thread worker([&] {
        const auto t0 = std::chrono::steady_clock::now();
        result = zel::render::renderFile(job.input, job.output, options, *engine, &done, &gStop);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        finished.store(true);
    });
    const bool bar = !quiet && ::isatty(STDERR_FILENO) != 0;
    std::int64_t total = 0;
    int rate = 0;
    // When the length is unknown the bar is not shown at all, and `rate` is not divided by.
    const bool known = zel::render::peekFile(job.input, total, rate);
    Progress progress(bar && known, total, known ? static_cast<double>(total) / rate : 0.0);
    bool unblocked = false;
    for (int tick = 0; !finished.load(); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (gStop.load()) {
            // The pipes need switching only once, but the signal goes out again on every pass: a
            // thread may enter another blocking call just after the last one, and a single signal
            // would then miss it.
            if (!unblocked) {
                unblockPipes(job);
                unblocked = true;
            }
            // Sends on the signal that came in, so the handler stores the same number again and
            // the exit status stays that of the first cause.
            interruptOtherThreads(gSignal.load() != 0 ? gSignal.load() : SIGINT);
        }
        if (tick % 10 == 9) {
            progress.draw(done.load());
        }
    }
    worker.join();
    progress.clear();
    // A pipe that stopped blocking fails the read or write it ended.
    if (result.status == RenderStatus::interrupted ||
        (gStop.load() && result.status == RenderStatus::failed && result.written.empty())) {
        // A failure after a stop is reported as an interruption only while no file is in place.
        // Once some are, "nothing was written" would be false, so that case goes on to
        // failureLine, which lists them.
        std::fprintf(stderr, "brennic: interrupted; %s\n",
                     result.partOnStdout ? "what went to standard output is incomplete"
                                         : "nothing was written");
        return stoppedStatus();
    }
    if (result.status != RenderStatus::ok) {
        // Comes before both error messages, so that "brennic ... | head" ends quietly with 141
        // instead of complaining about a failed write.
        if (job.output == "-" && readerGone()) {
            return kReaderGoneStatus;
        }
        // A target or format refused before rendering counts as misuse of the command and gives 2
        // with the hint to the help, not 1.
        if (result.refused) {
            return usage("render", result.error);
        }
        std::fprintf(stderr, "%s\n", failureLine(result).c_str());
        return 1;
    }
    if (quiet && !quietLine(job.input, result).empty()) {
        std::fprintf(stderr, "%s\n", quietLine(job.input, result).c_str());
    }
    if (verbose) {
        std::fprintf(stderr, "%s\n", stageLines(job, options, result).c_str());
    }
    for (const std::string& warning : result.warnings) {
        std::fprintf(stderr, "%s\n", warningLine(warning).c_str());
    }
    if (!quiet) {
        std::fprintf(stderr, "%s\n",
                     summaryLine(job.input, job.output, options, result, elapsed).c_str());
        if (!options.removedPath.empty()) {
            std::fprintf(stderr, "removed: %s\n", options.removedPath.c_str());
        }
        if (!options.plotPath.empty()) {
            std::fprintf(stderr, "plot: %s\n", options.plotPath.c_str());
        }
    }
    // Reached only after a successful render; the returns above leave the report uncommitted.
    if (!reportPath.empty()) {
        report.add(0, zel::render::reportLine(job, options, result));
    }
    return closeReport(report, reportPath, options.force);
}

// Creates `dir` and the folders above it that are missing, adding those it
// made to `made`.
bool makeFolders(const std::string& dir, std::vector<std::string>& made, std::string& error) {
    // Tries each prefix that ends before a slash, then the whole: "a/b/c" makes "a", "a/b" and
    // "a/b/c". Starting at 1 keeps the leading slash of an absolute path from being tried as an
    // empty name.
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') {
            continue;
        }
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0777) == 0) {
            // Only folders that this run made are listed, outermost first; one that already
            // existed must not be removed by the caller afterwards.
            made.push_back(part);
        } else if (errno != EEXIST) {
            error = "cannot create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    // mkdir says EEXIST for a plain file of that name too, so the end result has to be checked to
    // be a folder.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    return true;
}

// One row of the option table. A new option needs a row there, a branch in `apply` and a line in
// the help; with the row alone it would be accepted and do nothing.
struct RenderOption {
    const char* name;
    // Each character is a short form by itself: "fy" makes both -f and -y mean --force.
    const char* letters; // short forms, "" for none
    // Decides whether the parser takes the rest of the word or the next word as a value, and
    // whether "=value" is an error.
    bool takesValue;
};

constexpr RenderOption kRenderOptionTable[] = {
    {"amount", "a", true},   {"bypass", "", false},   {"output", "o", true},
    {"format", "", true},    {"bits", "", true},      {"no-dither", "", false},
    {"removed", "", true},   {"plot", "", true},      {"force", "fy", false},
    {"out-dir", "", true},   {"jobs", "j", true},     {"quiet", "q", false},
    {"verbose", "v", false}, {"help", "h", false},    {"report", "", true},
    {"loudness", "", true},  {"true-peak", "", true},
};

// Searches by letter when one is given, and by long name when the letter is 0. Returns a pointer
// into the static table, or null for an unknown option.
const RenderOption* findOption(const std::string& name, char letter) {
    for (const auto& option : kRenderOptionTable) {
        if (letter != 0 ? std::strchr(option.letters, letter) != nullptr && *option.letters != 0
                        : name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The number in an amount's text lies beyond the knob's ends (the knob
// itself would hold it at the end).
bool amountOutOfRange(const std::string& text) {
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // "+150" is out of range and "25%" is not. "Auto" holds no number, so strtod leaves `end` at
    // the start and the answer is no.
    return end != text.c_str() && std::abs(number) > 100.0;
}

// Works in three steps: read the whole line into local variables, check how the options go
// together, then render one file or, with --out-dir, a batch. Nothing is created before the checks
// are through, so a usage error leaves no folder or file behind.
int cmdRender(int argc, char** argv) {
    RenderOptions options;
    std::vector<std::string> files;
    std::string output;
    std::string outDir;
    int jobs = coresAvailable();
    bool quiet = false;
    bool verbose = false;
    bool help = false;
    bool optionsEnded = false;
    std::string report;
    bool truePeakGiven = false;
    // The views point to the names in the static option table, not to the argument strings, so
    // they stay valid. Options that are not tracked here may be repeated, and the last one counts.
    std::set<std::string_view> named; // the options that name a file or folder, once each
    auto bad = [](const std::string& message) { return usage("render", message); };
    // Applies one option; returns a usage error's message, or "".
    const auto apply = [&](const RenderOption& known, const std::string& value) -> std::string {
        const std::string name = std::string("--") + known.name;
        const std::string_view opt = known.name;
        // A second name would silently replace the first.
        if (opt == "output" || opt == "plot" || opt == "removed" || opt == "out-dir" ||
            opt == "report") {
            const char* what = opt == "out-dir" ? "folder" : "file";
            if (!named.insert(opt).second) {
                return name + " was given twice; it names one " + what;
            }
            if (value.empty()) {
                return name + (opt == "out-dir" ? " needs a folder name" : " needs a file name");
            }
        }
        if (opt == "help") {
            help = true;
        } else if (opt == "amount") {
            double amount = 0.5;
            if (!zel::oneknob::knob_policy::parse(value.c_str(), amount)) {
                return "cannot read the amount \"" + value + "\" (use -100 to +100 or Auto)";
            }
            if (amountOutOfRange(value)) {
                return "the amount " + value + " is out of range: use -100 to +100, or Auto";
            }
            options.amount = amount;
            char text[16];
            // The text is made from the parsed value, so summaries show the amount in one form
            // however it was typed.
            zel::oneknob::knob_policy::format(amount, text, sizeof text);
            options.amountText = text;
        } else if (opt == "bypass") {
            options.bypass = true;
        } else if (opt == "force") {
            options.force = true;
        } else if (opt == "quiet") {
            quiet = true;
        } else if (opt == "verbose") {
            verbose = true;
        } else if (opt == "no-dither") {
            options.dither = false;
        } else if (opt == "output") {
            output = value;
        } else if (opt == "plot") {
            options.plotPath = value;
        } else if (opt == "removed") {
            options.removedPath = value;
        } else if (opt == "out-dir") {
            outDir = value;
        } else if (opt == "report") {
            report = value;
        } else if (opt == "loudness" || opt == "true-peak") {
            const bool target = opt == "loudness";
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            const double lowest = target ? -70.0 : -20.0;
            // The whole text must be a number: "-14" passes, "-14x" stops at the x. The empty text
            // needs its own test, as strtod would give 0 with `end` at the terminator, which looks
            // like a valid 0. isfinite turns away "nan", which both range comparisons would let
            // through.
            if (value.empty() || *end != '\0' || !std::isfinite(v) || v < lowest || v > 0.0) {
                return name + (target ? " needs a loudness from -70 to 0 LUFS"
                                      : " needs a ceiling from -20 to 0 dBTP");
            }
            (target ? options.loudness : options.truePeakCeiling) = v;
            // Remembered separately because the ceiling has a default, so its value alone cannot
            // show whether it was given.
            truePeakGiven = truePeakGiven || !target;
        } else if (opt == "format") {
            static constexpr std::string_view kFormats[] = {"wav", "flac", "aiff", "ogg", "opus",
                                                            "mp3", "w64",  "rf64", "caf", "au"};
            if (std::find(std::begin(kFormats), std::end(kFormats), value) == std::end(kFormats)) {
                return "--format takes wav, flac, aiff, ogg, opus, mp3, w64, rf64, caf or au, "
                       "not \"" +
                       value + "\"";
            }
            options.container = zel::render::formatForName(value);
        } else if (opt == "bits") {
            if (value == "float") {
                options.bits = zel::render::kFloatBits;
            } else if (value == "16" || value == "24" || value == "32") {
                options.bits = std::stoi(value);
            } else {
                return "--bits takes 16, 24, 32 or float, not \"" + value + "\"";
            }
        } else if (opt == "jobs") {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // strtol holds a number too large for a long at the largest long, so it fails the
            // upper limit here, before the cast to int could change it.
            if (value.empty() || *end != '\0' || v < 1 || v > 1024) {
                return "--jobs needs a number from 1 to 1024";
            }
            jobs = static_cast<int>(v);
        }
        return {};
    };
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" is a standard stream and thus a file, as is every word after "--". The empty
        // test comes before a[0] and a[1] are looked at.
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string problem;
        if (a[1] == '-') {
            // "--name" or "--name=value".
            const auto eq = a.find('=');
            // For "--amount=+50" the equals sign is at 8, so the name is the 6 characters from 2,
            // "amount", and the value is "+50".
            const RenderOption* known =
                findOption(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2), 0);
            if (known == nullptr) {
                return bad("unknown option " + a.substr(0, eq));
            }
            std::string value;
            if (eq != std::string::npos) {
                if (!known->takesValue) {
                    return bad(std::string("--") + known->name + " takes no value");
                }
                value = a.substr(eq + 1);
            } else if (known->takesValue) {
                if (i + 1 >= argc) {
                    return bad(std::string("--") + known->name + " needs a value");
                }
                // Takes the next word whatever it begins with, so "--amount -100" reads -100 as
                // the value and not as options.
                value = argv[++i];
            }
            problem = apply(*known, value);
        } else {
            // Short flags combine ("-qf"); one that takes a value takes the
            // rest of the word ("-a+50", "-a=+50") or else the next word.
            for (std::size_t k = 1; k < a.size() && problem.empty(); ++k) {
                const RenderOption* known = findOption({}, a[k]);
                if (known == nullptr) {
                    return bad("unknown option -" + std::string(1, a[k]) +
                               (a.size() > 2 ? " in " + a : std::string()));
                }
                if (!known->takesValue) {
                    // An equals sign after a flag is caught here, where the message can say that
                    // the flag takes no value; otherwise the next pass would call "=" an unknown
                    // option.
                    if (k + 1 < a.size() && a[k + 1] == '=') {
                        return bad(std::string("--") + known->name + " takes no value");
                    }
                    problem = apply(*known, {});
                    continue;
                }
                // In "-qfa+50" q and f are applied first, then a takes "+50" and the loop ends.
                // "-a=" gives an empty value and does not reach for the next word, since that
                // happens only when nothing at all follows the letter.
                std::string value = a.substr(k + 1);
                if (!value.empty() && value[0] == '=') {
                    value.erase(0, 1);
                } else if (value.empty()) {
                    if (i + 1 >= argc) {
                        return bad(std::string("--") + known->name + " needs a value");
                    }
                    value = argv[++i];
                }
                problem = apply(*known, value);
                break;
            }
        }
        if (!problem.empty()) {
            return bad(problem);
        }
    }
    // Comes after parsing but before the files are counted: "render -h" needs no file names, while
    // an error in the options is still reported first.
    if (help) {
        renderHelp();
        return 0;
    }
    // NaN in options.loudness means that no target was asked for; a ceiling without a target would
    // limit a gain that is never applied.
    if (truePeakGiven && std::isnan(options.loudness)) {
        return bad("--true-peak is the ceiling of --loudness; give both");
    }
    // The extra measuring is asked for only when there is a report to put it in.
    options.measure = !report.empty();
    if (outDir.empty()) {
        // -o simply becomes the second name, so the count below also catches an output given both
        // ways: IN OUT -o OTHER makes three.
        if (!output.empty()) {
            files.push_back(output);
        }
        if (files.size() != 2) {
            return bad(files.size() < 2 ? "render takes an input and an output file"
                                        : "render takes one input and one output file (use "
                                          "--out-dir for many)");
        }
        // Two dashes are allowed, as they name different streams: standard input to standard
        // output.
        if (files[0] == files[1] && files[0] != "-") {
            return bad("the output " + files[1] + " is the input; choose another output");
        }
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
            // The descriptor doubles as the index: 0 is standard input and files[0] the input, 1
            // is standard output and files[1] the output. The stream itself now leads to
            // /dev/null, so without this test the render would read nothing or lose its output.
            if (files[fd] == "-" && gClosed[fd]) {
                std::fprintf(stderr, "brennic: standard %s is closed\n",
                             fd == STDIN_FILENO ? "input" : "output");
                return 1;
            }
        }
        // Standard error into the input or a target: not a word may go there.
        if (zel::render::stderrIsAFileOfTheRender(files[0], files[1], options)) {
            return 2;
        }
        return renderOne({files[0], files[1]}, options, jobs, quiet, verbose, report);
    }
    if (!output.empty()) {
        return bad("--output names one file; it does not go with --out-dir");
    }
    if (files.empty()) {
        return bad("no input files");
    }
    if (!options.plotPath.empty() || !options.removedPath.empty()) {
        return bad(std::string(options.plotPath.empty() ? "--removed" : "--plot") +
                   " renders one file; it does not go with --out-dir");
    }
    std::vector<Job> list;
    // From each output path to the input that claimed it first. "a/x.wav" and "b/x.wav" both lead
    // to "x.wav" in the folder, and the second would replace the first, so the batch is refused
    // before anything is rendered.
    std::map<std::string, std::string> seen;
    for (const auto& f : files) {
        if (f == "-") {
            return bad("standard input has no name to write into --out-dir; render it alone");
        }
        // outDir is not empty in this branch, so back() is valid; "out" and "out/" both give
        // "out/x.wav".
        Job job{f, outDir + (outDir.back() == '/' ? "" : "/") + baseName(f)};
        if (zel::render::stderrIsAFileOfTheRender(job.input, job.output, options)) {
            return 2; // standard error into a file of the batch: not a word may go there
        }
        if (auto [it, fresh] = seen.emplace(job.output, f); !fresh) {
            return bad(it->second + " and " + f + " would both be written to " + job.output);
        }
        list.push_back(job);
    }
    std::string error;
    // Walked backwards below, so an inner folder goes before the one that holds it. rmdir refuses
    // a folder with anything in it, which keeps those that received files. This also clears up
    // after makeFolders gave up halfway.
    std::vector<std::string> made;
    const bool ready = makeFolders(outDir, made, error);
    const int status = ready ? runJobs(list, options, jobs, quiet, verbose, report) : 1;
    if (!ready) {
        std::fprintf(stderr, "brennic: %s\n", error.c_str());
    }
    // A folder made for files none of which were written goes again.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
    return status;
}

int cmdInfo(int argc, char** argv) {
    // Either branch returns, so the first argument alone decides between the help and the error.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kInfoHelp, stdout);
            return 0;
        }
        return usage("info", std::string("info takes no arguments: ") + argv[i]);
    }
    std::printf("brennic %s (ZEL Brennic repair chain)\n", kVersion);
    std::printf("%-10s %10s %10s %12s %10s\n", "rate (Hz)", "latency", "tail", "latency (s)",
                "tail (s)");
    auto engine = std::make_unique<zel::oneknob::Engine>();
    for (const double supported : zel::oneknob::kSampleRates) {
        const int rate = static_cast<int>(supported);
        // One engine is prepared anew for each rate, and its latency and tail are read only after
        // that succeeded. A rate it cannot run at gets a row saying so and the table goes on.
        if (!engine->prepare(rate, zel::oneknob::kMaxSliceLength, 2)) {
            std::printf("%-10d %10s\n", rate, "unavailable");
            continue;
        }
        // Shown in frames and in seconds: a latency of 480 frames at 48000 Hz would read 0.010.
        std::printf("%-10d %10d %10d %12.3f %10.3f\n", rate, engine->latency(), engine->tail(),
                    engine->latency() / static_cast<double>(rate),
                    engine->tail() / static_cast<double>(rate));
    }
    std::printf("Other rates from 1 kHz to 768 kHz are converted to 48 kHz (96 kHz above "
                "96 kHz) and back.\n");
    return 0;
}

int cmdHelp(int argc, char** argv) {
    if (argc == 0) {
        mainHelp(stdout);
        return 0;
    }
    const std::string topic = argv[0];
    if (topic == "render") {
        renderHelp();
        return 0;
    }
    if (topic == "info") {
        std::fputs(kInfoHelp, stdout);
        return 0;
    }
    if (topic == "help") {
        mainHelp(stdout);
        return 0;
    }
    std::fprintf(stderr, "brennic: there is no command \"%s\"\n\n%s", topic.c_str(), kCommands);
    // An unknown topic is a usage error, so it gives 2 and writes to stderr, unlike the help texts
    // above.
    return 2;
}

} // namespace

// The streams are put in order before anything else opens a file, and the handlers are in place
// before a command runs. The commands receive the arguments after their own name, and their return
// value is the exit status.
int main(int argc, char** argv) {
    // A closed standard stream would be reused by the first file opened, so
    // that a message could land in an output: it reads and writes nothing.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open takes the lowest free descriptor, and the loop goes upwards from 0, so the new
            // one lands on the number just found closed. The comparison confirms it, and cmdRender
            // reads the flag to refuse "-" for that stream.
            gClosed[fd] = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd;
        }
    }
    installSignals();
    // --version answers anywhere on the line, up to a "--".
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("brennic %s\n", kVersion);
            return 0;
        }
    }
    if (argc < 2) {
        mainHelp(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        mainHelp(stdout);
        return 0;
    }
    if (command == "render") {
        return cmdRender(argc - 2, argv + 2);
    }
    if (command == "info") {
        return cmdInfo(argc - 2, argv + 2);
    }
    if (command == "help") {
        return cmdHelp(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "brennic: unknown command \"%s\"\n\n%s(see brennic --help)\n",
                 command.c_str(), kCommands);
    return 2;
}
