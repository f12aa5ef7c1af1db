#pragma once
// A program started by a test as a separate process, the way a user starts it
// in a terminal: its standard input and standard output are a fresh
// pseudo-terminal whose master the test keeps, its standard error goes into a
// pipe. Two reader threads collect the pty output and the standard error into
// strings that the test may look at at any time.
//
// The child is always reaped: the destructor kills it (SIGKILL) and waits for
// it when the test has not collected its exit already.
//
// Sanitizer builds: when the test runs with ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS or TSAN_OPTIONS set, the child gets the same options with a
// log_path of its own, so that a report never mixes into the standard error
// that the tests compare. Whatever the child reported is handed to
// child_sanitizer_report when the object goes (the test support fails the
// running test with it), and can be read with sanitizer_reports() before.

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The sanitizer the programs under test were built with ("address",
// "thread"), or "" for none. A sanitizer's shadow memory takes terabytes of
// address space, so a program built with one cannot run under an
// address-space limit (RLIMIT_AS).
#if defined(TEST_SANITIZER)
constexpr const char *PROGRAMS_SANITIZER = TEST_SANITIZER;
#else
constexpr const char *PROGRAMS_SANITIZER = "";
#endif

// Called by ~child_process with what the child reported to its sanitizer,
// when it reported anything. Prints it on standard error unless replaced.
extern void (*child_sanitizer_report)(const std::string &reports);

// Where execvp finds the program `name`: `name` itself when it holds a
// '/', else the first file of that name in PATH (an empty entry is the
// current folder) that is a regular file this process may execute. "" when
// there is none.
std::string find_executable(const std::string &name);

// Sends `sig` to every process of the group `group` (a child started here
// leads a session and a group of its own, with its pid as their id). Does
// nothing for a group of 0 or less.
void kill_process_group(pid_t group, int sig);

struct child_options {
    // "NAME=value" entries added to (or replacing in) the test's environment.
    std::vector<std::string> env;
    // Names of variables of the test's environment the child does not get.
    std::vector<std::string> unset_env;
    // Standard descriptors (0, 1, 2) that the child starts with closed.
    std::vector<int> closed_fds;
    // true: the child starts a session of its own with the pty as its
    // controlling terminal (a terminal window). Closing the master then
    // hangs the terminal up and sends SIGHUP to the child.
    // false: a session of its own without a controlling terminal; closing the
    // master only ends its input (reads give end of file).
    bool controlling_terminal = true;
    // Resource limits (RLIMIT_*, soft and hard value) set in the child before
    // the exec, e.g. to make thread creation fail.
    struct limit {
        int resource;
        rlim_t value;
    };
    std::vector<limit> limits;
};

struct child_process {
    pid_t pid = -1;   // -1 when the spawn failed or once the child was reaped
    int master = -1;  // pty master: what the test types, where the output appears; -1 once closed
    int slave = -1;   // the parent's own descriptor of the pty slave, for its attributes
    struct termios initial_termios {}; // the slave's attributes before the child started

    // Wait results of wait_exit() other than an exit code (0-255).
    static constexpr int TIMED_OUT = -1;   // still running when the time was up
    static constexpr int SIGNAL_BASE = 256; // killed by signal s: SIGNAL_BASE + s
    static constexpr int killed_by(int sig) { return SIGNAL_BASE + sig; }

    // Starts argv[0] (a path, or a name looked up in PATH) with the arguments
    // argv. started() tells whether the fork succeeded; a failed exec shows as
    // exit code 127 with a line on standard error.
    explicit child_process(const std::vector<std::string> &argv, const child_options &options = child_options());
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    bool started() const { return spawned_; }

    // Writes `keys` to the pty master, as typed keys; returns whether all were
    // written within `timeout_ms` (a program that stops reading its terminal
    // stops taking keys once the terminal's buffer is full). Keys typed
    // before the program switched its terminal to raw mode are line-buffered
    // and echoed by the terminal, so type only after the program said so on
    // standard error.
    bool send_keys(const std::string &keys, int timeout_ms = 60000);

    // Closes the master (the terminal goes away). See child_options for what
    // the child then sees.
    void close_terminal();

    // Everything the child wrote to standard error so far.
    std::string stderr_text() const;
    // Waits up to `timeout_ms` until the standard error, from byte `from` on
    // (an earlier size of stderr_text()), contains `needle`.
    bool wait_for_stderr(const std::string &needle, int timeout_ms, size_t from = 0) const;

    // Everything the child wrote to its standard output (the pty) so far.
    // The terminal post-processes output (OPOST/ONLCR): "\n" shows as "\r\n".
    std::string stdout_text() const;
    bool wait_for_stdout(const std::string &needle, int timeout_ms, size_t from = 0) const;

    // Waits up to `timeout_ms` for the child to end and reaps it. Returns its
    // exit code (0-255), killed_by(signal), or TIMED_OUT while it still runs.
    // Once the child was reaped every call returns the same result.
    int wait_exit(int timeout_ms);

    // True while the child has not been reaped and has not ended yet.
    bool running();

    // Sends a signal to the child if it has not been reaped.
    bool signal(int sig);

    // Waits up to `timeout_ms` until the child is stopped (after SIGSTOP: the
    // signal takes effect a moment after it was sent). Linux only.
    bool wait_stopped(int timeout_ms = 5000) const;

    // The pty slave's current attributes; false when they cannot be read
    // (after the terminal was closed, for instance).
    bool slave_termios(struct termios *out) const;

    // A readable text for a wait_exit() result, for test messages.
    static std::string describe(int result);

    // Every sanitizer report the child has written so far; empty in a build
    // without sanitizers and for a child that reported nothing.
    std::string sanitizer_reports() const;

private:
    bool spawned_ = false;
    std::string report_dir_; // where the child's sanitizer reports go; empty without sanitizers
    int exit_result_ = TIMED_OUT;
    int stderr_fd_ = -1;
    std::atomic<bool> stop_{false};        // both readers end
    std::atomic<bool> stop_stdout_{false}; // the pty reader ends (terminal closed)
    std::atomic<bool> stderr_eof_{false};  // the error pipe reached end of file
    std::atomic<int> stdout_idle_{0};      // pty polls that found nothing to read
    mutable std::mutex mtx_;
    std::string stderr_;
    std::string stdout_;
    std::thread stderr_reader_;
    std::thread stdout_reader_;

    void read_loop(int fd, std::string *into, std::atomic<bool> *eof, std::atomic<int> *idle);
    bool wait_for(const std::string *text, const std::string &needle, int timeout_ms, size_t from) const;
};
