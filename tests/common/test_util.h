#pragma once
// Small RAII helpers for the tests of the shared core: a private temporary
// folder with FIFOs in it, descriptors that close themselves, standard error
// captured into a file, and waiting with a deadline.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_util {

using mono = std::chrono::steady_clock;

inline long long elapsed_ms(mono::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(mono::now() - since).count();
}

inline void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls `done` every 5 ms until it holds or `timeout_ms` have passed;
// returns whether it held.
inline bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    const auto start = mono::now();
    while (!done()) {
        if (elapsed_ms(start) > timeout_ms) {
            return done();
        }
        sleep_ms(5);
    }
    return true;
}

// A folder made with mkdtemp under $TMPDIR (or /tmp), removed with all its
// contents when the object goes.
struct temp_dir {
    std::string path;

    temp_dir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/common-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            path = buf.data();
        }
    }
    ~temp_dir()
    {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    std::string file(const std::string &name) const { return path + "/" + name; }

    // Creates a FIFO called `name` in the folder; returns its path, or an
    // empty string when mkfifo failed.
    std::string make_fifo(const std::string &name) const
    {
        const std::string p = file(name);
        return mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
    }
};

// A descriptor that is closed when the object goes.
struct scoped_fd {
    int fd = -1;

    scoped_fd() = default;
    explicit scoped_fd(int f) : fd(f) {}
    ~scoped_fd() { reset(); }
    scoped_fd(const scoped_fd &) = delete;
    scoped_fd &operator=(const scoped_fd &) = delete;

    void reset(int f = -1)
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = f;
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Sends descriptor 2 into a file for as long as the object lives. Writes to
// standard error are unbuffered, so text() sees every line at once.
struct stderr_capture {
    int saved = -1;
    int file = -1;

    explicit stderr_capture(const std::string &path)
    {
        std::fflush(stderr);
        file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved = dup(STDERR_FILENO);
        if (file >= 0 && saved >= 0) {
            dup2(file, STDERR_FILENO);
        }
    }
    ~stderr_capture()
    {
        std::fflush(stderr);
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        if (file >= 0) {
            close(file);
        }
    }
    stderr_capture(const stderr_capture &) = delete;
    stderr_capture &operator=(const stderr_capture &) = delete;

    bool ok() const { return file >= 0 && saved >= 0; }

    std::string text() const
    {
        std::string out;
        char buf[4096];
        off_t off = 0;
        for (;;) {
            const ssize_t r = pread(file, buf, sizeof(buf), off);
            if (r <= 0) {
                return out;
            }
            out.append(buf, static_cast<size_t>(r));
            off += r;
        }
    }

    bool wait_for_text(const std::string &what, int timeout_ms) const
    {
        return wait_until([&] { return text().find(what) != std::string::npos; }, timeout_ms);
    }
};

// A forked child that is always reaped: the destructor kills and waits for
// it unless wait() has already collected its status.
struct child_process {
    pid_t pid = -1;
    int status = 0;

    child_process() = default;
    explicit child_process(pid_t p) : pid(p) {}
    ~child_process()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // Waits up to `timeout_ms` for the child to end; returns whether it did,
    // with its wait status in `status`.
    bool wait(int timeout_ms)
    {
        if (pid <= 0) {
            return false;
        }
        const bool ended = wait_until([&] {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid;
        }, timeout_ms);
        if (ended) {
            pid = -1;
        }
        return ended;
    }
};

inline std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace test_util
