// Every signal that ends the process and can be caught stops a render with
// 128 + its number and leaves nothing behind; a kill leaves nothing either,
// or what the next run removes. Each signal arrives mid-render for certain:
// while the render waits on a pipe the test holds and does not serve.
#include "tests/tools/render_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <utility>

namespace {

using SignalsTest = zel::test::RenderFixture;

// Generous bounds on waits that are only there to turn a hang into a failure.
constexpr int kWaitMs = 60000;

struct Ended {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// A started render; one that a failed assertion leaves running is killed
// and reaped on the way out, so no render outlives its test.
struct Running {
    pid_t pid;
    explicit Running(pid_t started) : pid(started) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts brennic in `dir` with the given standard input and output.
pid_t start(const std::string& dir, const std::vector<std::string>& args, int in, int out,
            const std::string& errFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::chdir(dir.c_str()) != 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // The test's own choices for these signals are not the render's.
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(BRENNIC_PATH));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(BRENNIC_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the render to end, at most kWaitMs; a run that does not end is
// killed. Either way it is reaped.
Ended finish(Running& running) {
    const pid_t pid = std::exchange(running.pid, -1);
    Ended r;
    r.pid = pid;
    r.ended = zel::test::waitBounded(pid, std::chrono::milliseconds(kWaitMs), r.status);
    return r;
}

// Waits until `fd` has something to read, at most kWaitMs.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitMs) == 1;
}

std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

struct Signal {
    const char* name;
    int number;
};

// The signals that end a process unless it catches them, and that it can.
std::vector<Signal> stopSignals() {
    return {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},
            {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
            {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
            {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},       {"SIGSTKFLT", SIGSTKFLT},
            {"SIGXCPU", SIGXCPU}, {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX}};
}

// Mid-render: standard output is a pipe the test stops reading once the
// first bytes arrive, so the render is blocked with the removed part and the
// plot under way when the signal comes.
TEST_F(SignalsTest, EverySignalMidRenderLeavesNothing) {
    write(path("long.wav"), makeSignal(48000, 2, 5.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<Signal> cases = stopSignals();
    // Ignored: the render goes on (a closed reader and a size limit fail its writes instead).
    cases.push_back({"SIGPIPE", SIGPIPE});
    cases.push_back({"SIGXFSZ", SIGXFSZ});
    // Not to be caught: the files under way have no names, so nothing is left;
    // where the file system gives them hidden names, the next run removes them.
    cases.push_back({"SIGKILL", SIGKILL});
    for (const Signal& s : cases) {
        SCOPED_TRACE(s.name);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const std::string err = dir_ + "/../" + name() + ".err";
        Running render{
            start(dir_, {"render", "-q", "long.wav", "-", "--removed", "r.wav", "--plot", "p.svg"},
                  STDIN_FILENO, out[1], err)};
        ::close(out[1]);
        ASSERT_TRUE(readable(out[0])) << "no output within " << kWaitMs << " ms";
        ::kill(render.pid, s.number);
        const bool ignored = s.number == SIGPIPE || s.number == SIGXFSZ;
        const std::string stream = ignored ? drain(out[0]) : "";
        const Ended r = finish(render);
        ::close(out[0]);
        const std::string said = slurp(err);
        std::remove(err.c_str());
        ASSERT_TRUE(r.ended) << "still running after " << kWaitMs << " ms";
        if (s.number == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(r.status));
            EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
            const auto next = shell("brennic render -q long.wav next.wav");
            EXPECT_EQ(next.status, 0) << next.err;
            auto names = listing();
            EXPECT_EQ(names, (std::vector<std::string>{"long.wav", "next.wav"}));
            std::remove(path("next.wav").c_str());
            continue;
        }
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
        auto names = listing();
        if (ignored) {
            EXPECT_EQ(WEXITSTATUS(r.status), 0) << said;
            EXPECT_EQ(names, (std::vector<std::string>{"long.wav", "p.svg", "r.wav"}));
            EXPECT_EQ(stream.size(), 44u + 5 * 48000 * 4); // the header, then every frame
            std::remove(path("r.wav").c_str());
            std::remove(path("p.svg").c_str());
        } else {
            EXPECT_EQ(WEXITSTATUS(r.status), 128 + s.number) << said;
            EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
            EXPECT_EQ(names, std::vector<std::string>{"long.wav"});
        }
    }
}

// While standard input is being kept: the test writes more than a pipe
// holds, so the render is reading when the signal comes; every target is
// named, and none may appear.
TEST_F(SignalsTest, EverySignalWhileReadingStandardInputLeavesNothing) {
    write(path("in.wav"), makeSignal(48000, 2, 2.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string bytes = slurp(path("in.wav"));
    ::signal(SIGPIPE, SIG_IGN);
    for (const Signal& s : stopSignals()) {
        SCOPED_TRACE(s.name);
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const std::string err = dir_ + "/../" + name() + ".err";
        Running render{
            start(dir_, {"render", "-q", "-", "out.wav", "--removed", "r.wav", "--plot", "p.svg"},
                  in[0], null, err)};
        ::close(in[0]);
        ::close(null);
        // Blocks until the render has taken all but a pipe's worth of it.
        constexpr std::size_t kPart = 262144;
        ASSERT_EQ(::write(in[1], bytes.data(), kPart), static_cast<ssize_t>(kPart));
        ::kill(render.pid, s.number);
        const Ended r = finish(render);
        ::close(in[1]);
        const std::string said = slurp(err);
        std::remove(err.c_str());
        ASSERT_TRUE(r.ended) << "still running after " << kWaitMs << " ms";
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
        EXPECT_EQ(WEXITSTATUS(r.status), 128 + s.number) << said;
        EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
    }
}

} // namespace
