#pragma once
// A child made with fork() in the test itself (the test runs the child's side
// between the fork and _exit), always reaped: the destructor kills it
// (SIGKILL) and waits for it unless wait() has collected its status already.
// For a program started from its path on a terminal, see child_process.h.
//
//     forked_child child(fork());
//     if (child.pid == 0) {
//         ... async-signal-safe calls only ...
//         _exit(status);
//     }
//     ASSERT_GT(child.pid, 0);

#include <sys/types.h>

struct forked_child {
    pid_t pid = -1;  // the child; 0 in the child itself; -1 when fork failed or once reaped
    int status = 0;  // the wait status, once wait() returned true

    forked_child() = default;
    explicit forked_child(pid_t p) : pid(p) {}
    ~forked_child();
    forked_child(const forked_child &) = delete;
    forked_child &operator=(const forked_child &) = delete;

    // Waits up to `timeout_ms` for the child to end; returns whether it did,
    // with its wait status in `status`.
    bool wait(int timeout_ms);
};
