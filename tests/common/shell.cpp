#include "tests/common/shell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zel::test {

namespace {

// The children of every thread of this process.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return pids;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) {
            pids.push_back(pid);
        }
    }
    ::closedir(tasks);
    std::sort(pids.begin(), pids.end());
    return pids;
}

void reap(pid_t pid, int* status) {
    // __WALL: a leftover may be a clone that signals no one when it ends.
    while (::waitpid(pid, status, __WALL) < 0 && errno == EINTR) {
    }
}

// Kills and reaps the children that are not in `before` until none is left:
// the children of one killed become ours as it ends.
void killLeftovers(const std::vector<pid_t>& before) {
    for (;;) {
        std::vector<pid_t> left;
        const std::vector<pid_t> now = children();
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                            std::back_inserter(left));
        if (left.empty()) {
            return;
        }
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : left) {
            reap(pid, nullptr);
        }
    }
}

} // namespace

bool waitBounded(pid_t pid, std::chrono::milliseconds bound, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reap(pid, &status);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ShellOutcome runShell(const std::string& line, std::chrono::seconds bound) {
    // Orphans below us come to us instead of to init, so they can be found.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)subreaper;
    const std::vector<pid_t> before = children();
    ShellOutcome outcome;
    std::string text = line;
    char sh[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, text.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        return outcome;
    }
    int status = 0;
    outcome.timedOut = !waitBounded(pid, bound, status);
    killLeftovers(before);
    if (!outcome.timedOut && WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    return outcome;
}

} // namespace zel::test
