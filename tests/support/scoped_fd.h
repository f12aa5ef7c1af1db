#pragma once
// A descriptor that is closed when the object goes.

struct scoped_fd {
    int fd = -1; // -1 while it holds none

    scoped_fd() = default;
    explicit scoped_fd(int f) : fd(f) {}
    ~scoped_fd() { reset(); }
    scoped_fd(const scoped_fd &) = delete;
    scoped_fd &operator=(const scoped_fd &) = delete;

    // Closes the descriptor held, if any, and holds `f` instead.
    void reset(int f = -1);

    // Gives the descriptor up without closing it; returns it.
    int release();
};
