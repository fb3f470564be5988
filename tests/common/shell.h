// Runs a shell command line for a test with a bound on its time, and leaves
// nothing behind: what the line started and did not end (a background job, a
// program whose shell is gone) is killed and reaped before the call returns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace zel::test {

// Far longer than any line of the tests takes (seconds), and well within the
// time a test may take in all.
inline constexpr std::chrono::seconds kShellBound{300};

struct ShellOutcome {
    int status = -1;       // the exit status; -1 when the shell did not exit by itself
    bool timedOut = false; // still running at the bound, and killed
};

// Runs `line` with /bin/sh -c and waits for it at most `bound`. Processes
// the line leaves become this process's children on the way (it makes
// itself their subreaper) and are killed with SIGKILL once the shell has
// ended or been killed; children this process had before are left alone.
ShellOutcome runShell(const std::string& line, std::chrono::seconds bound = kShellBound);

// Waits for this process's child `pid` at most `bound`; past that it is
// killed with SIGKILL. Either way it is reaped and `status` gets its wait
// status. True when it ended by itself.
bool waitBounded(pid_t pid, std::chrono::milliseconds bound, int& status);

} // namespace zel::test
