#include "support/launcher.h"

#include "support/image_pin.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zel::issue_ui {

namespace {

constexpr double pollSeconds = 0.05;

// Starts the program with the address; -1 when it could not start.
pid_t spawn(const std::string& program, const std::string& address) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Nothing of the host's reaches the child but the environment, standard
    // output and error: stdin is /dev/null, other descriptors are closed, and
    // the signal mask and dispositions are the defaults.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::string name = program;
    std::string argument = address;
    char* argv[] = {name.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

struct SpawnLauncher::Launch {
    pid_t pid = -1;
    std::function<void(bool)> done;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t timer = 0;
};

namespace {

// Children still running after their answer, reaped later when no thread
// could wait for them.
std::mutex orphanMutex;
std::vector<pid_t> orphans;

void reapOrphans() {
    std::lock_guard<std::mutex> lock(orphanMutex);
    std::erase_if(orphans, [](pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
    });
}

// Leaves a running child to a thread that waits for it; the thread runs this
// image's code, so only where the image stays mapped.
void leave(pid_t pid) {
    if (zelBrennicKeepRequestImageMapped()) {
        try {
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return;
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(orphanMutex);
    orphans.push_back(pid);
}

} // namespace

SpawnLauncher::SpawnLauncher(HeaderLoop& loop, std::string program)
    : loop_(loop), program_(std::move(program)) {}

SpawnLauncher::~SpawnLauncher() {
    for (auto& launch : pending_) {
        loop_.stopTimer(launch->timer);
        leave(launch->pid);
    }
}

void SpawnLauncher::open(const std::string& address, std::function<void(bool)> done) {
    reapOrphans();
    const pid_t pid = spawn(program_, address);
    if (pid < 0) {
        if (done) {
            done(false);
        }
        return;
    }
    auto launch = std::make_shared<Launch>();
    launch->pid = pid;
    launch->done = std::move(done);
    launch->deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(patience));
    pending_.push_back(launch);
    watch(launch);
}

void SpawnLauncher::watch(const std::shared_ptr<Launch>& launch) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(launch->pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    bool running = r == 0;
    // Exited with success, or reaped elsewhere (SIGCHLD ignored): it started.
    bool opened = r != launch->pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (running && std::chrono::steady_clock::now() < launch->deadline) {
        std::weak_ptr<Launch> weak = launch;
        launch->timer = loop_.startTimer(pollSeconds, [this, weak] {
            if (auto l = weak.lock()) {
                l->timer = 0;
                watch(l);
            }
        });
        if (launch->timer != 0) {
            return;
        }
    }
    if (running) {
        leave(launch->pid);
        opened = true;
    }
    std::function<void(bool)> done = std::move(launch->done);
    std::erase(pending_, launch);
    if (done) {
        done(opened);
    }
}

} // namespace zel::issue_ui
