// Test helpers for the update request: a local manifest server run from
// https_server.py, and a queue that stands in for the host's main thread.
#pragma once

#include "support/update_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a Python server script as a child process and gives the tests a task queue to drain on
// their own thread. The constructor makes a scratch folder, spawns the script with pipes on its
// input and output, and reads one line holding three port numbers, from which the URL helpers
// build loopback addresses. The destructor stops and reaps the child, then removes the folder. In
// the queue, posters add tasks from other threads and the test takes them out by calling runUntil
// or drain. Suites deriving from the fixture at the end share one server, and each test first
// checks that it is ready.
extern char** environ;

namespace zel::test {

// The three servers of https_server.py, started in a scratch folder.
class ManifestServer {
public:
    // Failures do not throw: each early return leaves the ports at 0, so ready() reports false and
    // the destructor frees whatever was set up so far.
    ManifestServer() {
        char dir[] = "/tmp/zel-https-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        int in[2];
        int out[2];
        // Close-on-exec keeps the raw pipe ends out of the child, while the copies made on
        // descriptors 0 and 1 stay open. If the child inherited in[1], it would hold its own input
        // open and never see it close.
        if (pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = ZEL_TEST_SERVER_SCRIPT;
        char python[] = "python3";
        char* argv[] = {python, script.data(), dir_.data(), nullptr};
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. With out[1] still open here, a child that died early
        // would not show up as end of file in readPorts.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (rc != 0) {
            // The pid is unspecified after a failed spawn, so it is reset to keep the destructor
            // from signalling an unrelated process.
            pid_ = -1;
            close(out[0]);
            return;
        }
        readPorts(out[0]);
        close(out[0]);
    }

    ~ManifestServer() {
        if (stdin_ >= 0) {
            close(stdin_); // the server stops when its input closes
        }
        // The child is reaped before the folder goes, so it cannot still be using its files. The
        // test for a positive pid matters because kill with -1 would signal every process it may
        // reach.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    ManifestServer(const ManifestServer&) = delete;
    ManifestServer& operator=(const ManifestServer&) = delete;

    bool ready() const { return good_ > 0 && wrong_ > 0 && plain_ > 0; }
    std::string url(const std::string& path) const { return at("https", good_, path); }
    std::string wrongNameUrl(const std::string& path) const { return at("https", wrong_, path); }
    std::string plainUrl(const std::string& path) const { return at("http", plain_, path); }
    std::string trustFile() const { return dir_ + "/ca.pem"; }

private:
    static std::string at(const char* scheme, int port, const std::string& path) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    void readPorts(int fd) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The line may arrive in pieces, so reading goes on until a newline, end of file, a read
        // error or 20 seconds. The 200 ms poll lets the deadline be checked while the child is
        // quiet.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
        // sscanf may set some ports before it fails. "ports 5001 5002" fills two and returns 2, so
        // all three are cleared together.
        if (std::sscanf(line.c_str(), "ports %d %d %d", &good_, &wrong_, &plain_) != 3) {
            good_ = wrong_ = plain_ = 0;
        }
    }

    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int good_ = 0;
    int wrong_ = 0;
    int plain_ = 0;
};

// Tasks posted from any thread, run on the test's own thread.
class MainQueue {
public:
    zel::updates::PostToMain poster() {
        // Posters hold the state weakly, so a task posted after the queue is gone is dropped
        // instead of reaching freed memory.
        std::weak_ptr<State> weak = state_;
        return [weak](std::function<void()> task) {
            if (auto s = weak.lock()) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->tasks.push_back(std::move(task));
                s->signal.notify_all();
            }
        };
    }

    // Runs tasks until done() holds or the time is up; returns done().
    template <typename Done> bool runUntil(Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(state_->mutex);
                // The limit counts only while the queue is empty: tasks already queued still run
                // after it, until done() holds.
                if (!state_->signal.wait_until(lock, end, [&] { return !state_->tasks.empty(); })) {
                    return done();
                }
                // The task is moved out under the lock but runs after its release, since a task
                // that posts again would otherwise deadlock on the mutex.
                task = std::move(state_->tasks.front());
                state_->tasks.pop_front();
            }
            task();
        }
        return true;
    }

    // Waits, running nothing, until a task is queued; false when none came.
    bool waitForTask(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->signal.wait_for(lock, limit, [&] { return !state_->tasks.empty(); });
    }

    // Runs whatever is queued now.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                if (state_->tasks.empty()) {
                    return;
                }
                task = std::move(state_->tasks.front());
                state_->tasks.pop_front();
            }
            task();
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable signal;
        std::deque<std::function<void()>> tasks;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Tests sharing one ManifestServer, started before the suite's first test.
class ManifestServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ManifestServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with port
        // 0.
        ASSERT_TRUE(server_->ready()) << "the local test server did not start";
    }

    static inline ManifestServer* server_ = nullptr;
};

} // namespace zel::test
