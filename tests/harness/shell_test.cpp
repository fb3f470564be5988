// The tests' shell runner leaves no process behind and keeps to its bound.
#include "tests/common/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// True while `pid` names a process (a zombie counts: it is not reaped yet).
bool exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

pid_t readPid(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    std::remove(file.c_str());
    return pid;
}

std::string pidFile() {
    return "/tmp/zel-shell-test-" + std::to_string(::getpid());
}

TEST(Shell, GivesTheExitStatus) {
    EXPECT_EQ(zel::test::runShell("exit 3").status, 3);
    EXPECT_EQ(zel::test::runShell("true").status, 0);
    EXPECT_EQ(zel::test::runShell("kill -KILL $$").status, -1);
}

// A background job and the child of a process whose shell is gone are
// killed and reaped when the line ends.
TEST(Shell, KillsWhatTheLineLeftBehind) {
    const std::string file = pidFile();
    const std::string written = " while [ ! -s " + file + " ]; do sleep 0.01; done";
    for (const std::string& line :
         {"sleep 300 & echo $! >" + file,
          "sh -c 'sleep 300 & echo $! >" + file + "; exec sleep 300' &" + written}) {
        SCOPED_TRACE(line);
        const auto o = zel::test::runShell(line);
        EXPECT_EQ(o.status, 0);
        EXPECT_FALSE(o.timedOut);
        const pid_t left = readPid(file);
        ASSERT_GT(left, 0);
        EXPECT_FALSE(exists(left));
    }
}

TEST(Shell, StopsALineAtItsBound) {
    const std::string file = pidFile();
    const auto o =
        zel::test::runShell("sleep 300 & echo $! >" + file + "; wait", std::chrono::seconds(1));
    EXPECT_TRUE(o.timedOut);
    EXPECT_EQ(o.status, -1);
    const pid_t left = readPid(file);
    ASSERT_GT(left, 0);
    EXPECT_FALSE(exists(left));
}

TEST(Shell, LeavesTheCallersOwnChildrenAlone) {
    char sleep[] = "sleep";
    char seconds[] = "300";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t mine = -1;
    ASSERT_EQ(::posix_spawnp(&mine, "sleep", nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(zel::test::runShell("true").status, 0);
    EXPECT_TRUE(exists(mine));
    int status = 0;
    EXPECT_EQ(::waitpid(mine, &status, WNOHANG), 0); // still running
    ::kill(mine, SIGKILL);
    ::waitpid(mine, &status, 0);
}

} // namespace
