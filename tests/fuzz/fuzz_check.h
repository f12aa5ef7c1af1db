#pragma once
// What the fuzz harnesses share: standard error redirected while the code
// under test runs, and a failed check that puts it back first, so that the
// report and libFuzzer's own reach it, then traps.

#include <unistd.h>

#include <cstdio>

namespace fuzz_check {

inline int saved_stderr = -1;

inline void redirect_stderr(int to)
{
    saved_stderr = dup(STDERR_FILENO);
    dup2(to, STDERR_FILENO);
}

inline void restore_stderr()
{
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
        saved_stderr = -1;
    }
}

[[noreturn]] inline void fail(const char *harness, const char *what)
{
    restore_stderr();
    std::fprintf(stderr, "%s: %s\n", harness, what);
    __builtin_trap();
}

} // namespace fuzz_check

// Fails the run of `harness` with `what` unless `cond` holds.
#define FUZZ_REQUIRE(harness, cond, what)                                                                      \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            fuzz_check::fail((harness), (what));                                                               \
        }                                                                                                      \
    } while (0)
