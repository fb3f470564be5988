/*
 * Counts heap allocations per thread by replacing the global operator new and, without a
 * sanitizer, glibc's malloc family, and detects system calls by running work in a forked child
 * that the kernel kills on a forbidden one. Every replacement reports to one pair of thread-local
 * variables, which advance only while an AllocationScope is open on that thread. probeRealtime
 * joins both checks, so its work runs twice.
 */
#include "tests/common/realtime.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <linux/seccomp.h>
#include <new>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// Kept apart from the macro above because AddressSanitizer only rules out replacing malloc, while
// ThreadSanitizer also rules out the seccomp child.
#define ZEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_TSAN 1
#endif
#endif

namespace {

// Never reset: a scope takes the difference from its own starting value, so scopes can nest.
// Constant initialisation lets malloc touch these without running a constructor.
thread_local std::uint64_t tAllocations = 0;
thread_local int tScopes = 0;

inline void noteAllocation() noexcept {
    if (tScopes > 0) {
        ++tAllocations;
    }
}

} // namespace

#ifndef ZEL_TEST_SANITIZED
extern "C" {
// glibc's own entry points; calling malloc by name from the replacements would recurse forever.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    // The error is returned, not thrown, and the caller's pointer stays untouched on failure.
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}
#endif

namespace {

void* allocate(std::size_t size) {
    // Where malloc is replaced too, the call below notes the same request again: one new adds 2
    // there and 1 under a sanitizer. Zero means the same in both.
    noteAllocation();
    // malloc(0) may return null, which would pass for exhaustion here, while operator new must
    // return a non-null pointer.
    if (size == 0) {
        size = 1;
    }
    void* p = std::malloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    noteAllocation();
    auto a = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments below the pointer size, so on a 64-bit system a request
    // for 4 becomes 8.
    if (a < sizeof(void*)) {
        a = sizeof(void*);
    }
    void* p = nullptr;
    if (::posix_memalign(&p, a, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}
// Every form of delete can end in free, since both allocation helpers take their memory from the
// malloc family.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace zel::test {

AllocationScope::AllocationScope() : start_(tAllocations) {
    ++tScopes;
}

AllocationScope::~AllocationScope() {
    --tScopes;
}

std::uint64_t AllocationScope::count() const {
    return tAllocations - start_;
}

bool countsMalloc() {
#ifdef ZEL_TEST_SANITIZED
    return false;
#else
    return true;
#endif
}

bool runsWithoutSystemCalls(const std::function<void()>& work) {
#ifdef ZEL_TEST_TSAN
    work();
    return true;
#else
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // Strict mode cannot be left again, so it is entered only in the child.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            _exit(3);
        }
        work();
        // exit_group is not allowed in strict mode; plain exit is.
        syscall(SYS_exit, 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A child killed by seccomp ended by a signal, so WIFEXITED is false; status 3 from a failed
    // prctl also gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

RealtimeReport probeRealtime(const std::function<void()>& work) {
    RealtimeReport report;
    {
        // The inner block closes the scope before the fork, and the child then starts from the
        // state this first run left behind.
        AllocationScope scope;
        work();
        report.allocations = scope.count();
    }
    report.noSystemCalls = runsWithoutSystemCalls(work);
    return report;
}

} // namespace zel::test
