// Checks that code is real-time safe: it neither allocates nor makes a
// system call (so it cannot block on a lock, sleep or do I/O).
#pragma once

#include <cstdint>
#include <functional>

namespace zel::test {

// Counts heap allocations made by the calling thread while a scope is open.
// Global operator new and, where no sanitizer owns them, malloc and friends
// are replaced in any test binary that uses this.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations by this thread since the scope opened.
    std::uint64_t count() const;

private:
    std::uint64_t start_;
};

// True when malloc itself is counted, not only operator new.
bool countsMalloc();

// Runs `work` in a forked child under the kernel's strict seccomp mode, where
// any system call other than read, write and exit kills the process. Returns
// true when the child finished cleanly. The child sees a copy of the parent's
// memory, so prepare objects before the call. Under ThreadSanitizer (whose
// runtime makes system calls of its own) this runs `work` in-process and
// always returns true.
bool runsWithoutSystemCalls(const std::function<void()>& work);

// Both checks together: `work` runs once in-process with allocation counting
// (the count is returned through `allocations`) and once in the seccomp child.
struct RealtimeReport {
    std::uint64_t allocations = 0;
    bool noSystemCalls = false;
};
RealtimeReport probeRealtime(const std::function<void()>& work);

} // namespace zel::test
