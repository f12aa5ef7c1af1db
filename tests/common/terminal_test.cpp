// Raw mode on a real pseudo-terminal. terminal_raw_mode works on standard
// input, so each case runs in a forked child whose controlling terminal is
// the pty slave; the parent types on the master, reads what the child and
// the line discipline write, and looks at the slave's attributes itself.

#include "terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "check.h"
#include "forked_child.h"
#include "mono_clock.h"
#include "scoped_fd.h"
#include "text_util.h"

namespace {

// --- in the child ----------------------------------------------------------

void child_say(const char *text)
{
    const size_t len = std::strlen(text);
    if (write(STDOUT_FILENO, text, len) != static_cast<ssize_t>(len)) {
        _exit(120);
    }
}

// Reads exactly `count` bytes from standard input.
std::string child_read(size_t count)
{
    std::string got;
    while (got.size() < count) {
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) {
            _exit(121);
        }
        got += c;
    }
    return got;
}

// --- in the parent ---------------------------------------------------------

// The raw attributes the child should end up with: the original ones through
// cfmakeraw, with output post-processing switched on again.
struct termios expected_raw(const struct termios &orig)
{
    struct termios raw = orig;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;
    return raw;
}

// Empty when the attributes that raw mode and its restore touch are equal,
// otherwise a description of the differences.
std::string attr_diff(const struct termios &got, const struct termios &want)
{
    std::ostringstream out;
    out << std::hex;
    if (got.c_iflag != want.c_iflag) {
        out << " c_iflag " << got.c_iflag << " != " << want.c_iflag;
    }
    if (got.c_oflag != want.c_oflag) {
        out << " c_oflag " << got.c_oflag << " != " << want.c_oflag;
    }
    if (got.c_cflag != want.c_cflag) {
        out << " c_cflag " << got.c_cflag << " != " << want.c_cflag;
    }
    if (got.c_lflag != want.c_lflag) {
        out << " c_lflag " << got.c_lflag << " != " << want.c_lflag;
    }
    for (int i = 0; i < NCCS; ++i) {
        if (got.c_cc[i] != want.c_cc[i]) {
            out << " c_cc[" << std::dec << i << std::hex << "] " << int(got.c_cc[i]) << " != " << int(want.c_cc[i]);
        }
    }
    if (cfgetispeed(&got) != cfgetispeed(&want) || cfgetospeed(&got) != cfgetospeed(&want)) {
        out << " speed";
    }
    return out.str();
}

struct Terminal : testing::Test {
    scoped_fd master;
    scoped_fd slave;
    struct termios orig {};
    std::string output; // everything read from the master so far

    void SetUp() override
    {
        int m = -1;
        int s = -1;
        ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        master.reset(m);
        slave.reset(s);
        ASSERT_EQ(tcgetattr(slave.fd, &orig), 0);
        // A fresh pty is cooked: otherwise nothing below could tell raw mode.
        ASSERT_TRUE(orig.c_lflag & ECHO);
        ASSERT_TRUE(orig.c_lflag & ICANON);
        ASSERT_TRUE(orig.c_lflag & ISIG);
        ASSERT_TRUE(orig.c_oflag & OPOST);
        ASSERT_TRUE(orig.c_oflag & ONLCR);
    }

    // Forks a child whose session, controlling terminal and standard streams
    // are the slave, and runs `body` in it; the child exits with 0 after it.
    pid_t spawn(const std::function<void()> &body)
    {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid != 0) {
            return pid;
        }
        close(master.fd);
        // Default effects for the signals under test, whatever the test
        // runner inherited, and no core files in the build folder.
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
            signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit no_core {};
        setrlimit(RLIMIT_CORE, &no_core);
        if (login_tty(dup(slave.fd)) != 0) {
            _exit(122);
        }
        close(slave.fd);
        body();
        _exit(0);
    }

    // Reads from the master until `what` has appeared in the output.
    bool read_until(const std::string &what, int timeout_ms = 10000)
    {
        const auto start = mono_clock::now();
        while (output.find(what) == std::string::npos) {
            const long long left = timeout_ms - ms_since(start);
            if (left <= 0) {
                return false;
            }
            struct pollfd pfd {master.fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) > 0 && (pfd.revents & POLLIN)) {
                char buf[256];
                const ssize_t r = read(master.fd, buf, sizeof(buf));
                if (r > 0) {
                    output.append(buf, static_cast<size_t>(r));
                }
            }
        }
        return true;
    }

    void type(const std::string &keys)
    {
        ASSERT_EQ(write(master.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    struct termios slave_attrs()
    {
        struct termios now {};
        EXPECT_EQ(tcgetattr(slave.fd, &now), 0);
        return now;
    }
};

// Without raw mode the rig does turn Ctrl-C into SIGINT for the child, so
// the raw-mode case below can tell the difference.
TEST_F(Terminal, CookedTerminalTurnsCtrlCIntoASignal)
{
    forked_child child(spawn([] {
        child_say("C\n");
        child_read(1);
        _exit(0);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("C\r\n")) << hex_bytes(output);
    type("\x03");
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGINT);
}

TEST_F(Terminal, RawModePassesCtrlCAsAByteWithoutEchoAndKeepsNewlineTranslation)
{
    forked_child child(spawn([] {
        terminal_raw_mode(false);
        child_say("R\n");
        const std::string keys = child_read(2);
        char line[64];
        std::snprintf(line, sizeof(line), "got %02x %02x\n", static_cast<unsigned char>(keys[0]),
                      static_cast<unsigned char>(keys[1]));
        child_say(line);
        child_read(1);
    }));
    ASSERT_GT(child.pid, 0);
    // "\n" arrives as "\r\n": OPOST is still on.
    ASSERT_TRUE(read_until("R\r\n")) << hex_bytes(output);
    EXPECT_EQ(output, "R\r\n");
    const struct termios raw = slave_attrs();
    EXPECT_EQ(attr_diff(raw, expected_raw(orig)), "");

    output.clear();
    type("\x03" "a");
    ASSERT_TRUE(read_until("got 03 61\r\n")) << hex_bytes(output);
    // Nothing echoed before the child's own line.
    EXPECT_EQ(output, "got 03 61\r\n");

    type("x");
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFEXITED(child.status)) << "killed by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

TEST_F(Terminal, RestorePutsTheOldAttributesBack)
{
    forked_child child(spawn([] {
        terminal_raw_mode(false);
        child_say("R\n");
        child_read(1);
        terminal_raw_mode(true);
        child_say("D\n");
        child_read(2);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("R\r\n")) << hex_bytes(output);
    EXPECT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "");

    type("g");
    ASSERT_TRUE(read_until("D\r\n")) << hex_bytes(output);
    EXPECT_EQ(attr_diff(slave_attrs(), orig), "");

    // Cooked again: the line is echoed and delivered at its end.
    output.clear();
    type("k\n");
    ASSERT_TRUE(read_until("k\r\n")) << hex_bytes(output);
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

TEST_F(Terminal, SwitchingOnTwiceThenRestoringLeavesTheTerminalRaw)
{
    forked_child child(spawn([] {
        terminal_raw_mode(false);
        terminal_raw_mode(false);
        terminal_raw_mode(true);
        child_say("D\n");
        child_read(1);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("D\r\n")) << hex_bytes(output);
    EXPECT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "");
    type("x"); // raw: one byte is enough for the read to return
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

// ---------------------------------------------------------------------------
// A program killed while the terminal is raw must not leave it raw, and the
// signal must still take its default effect.

enum class death { kill_signal, call_abort, failed_check };

struct death_case {
    const char *name;
    int sig;
    death how;
};

void PrintTo(const death_case &c, std::ostream *os)
{
    *os << c.name;
}

struct TerminalDeath : Terminal, testing::WithParamInterface<death_case> {};

TEST_P(TerminalDeath, AttributesAreRestoredAndTheSignalKills)
{
    const death_case c = GetParam();
    forked_child child(spawn([c] {
        terminal_raw_mode(false);
        child_say("R\n");
        if (c.how == death::kill_signal) {
            for (;;) {
                pause();
            }
        }
        child_read(1);
        if (c.how == death::call_abort) {
            abort();
        }
        const int two = 2;
        CHECK(two + two == 5);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("R\r\n")) << hex_bytes(output);
    ASSERT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "") << "raw mode was not on";

    if (c.how == death::kill_signal) {
        ASSERT_EQ(kill(child.pid, c.sig), 0);
    } else {
        type("x");
    }
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << WEXITSTATUS(child.status);
    EXPECT_EQ(WTERMSIG(child.status), c.sig);
    EXPECT_EQ(attr_diff(slave_attrs(), orig), "");
    if (c.how == death::failed_check) {
        EXPECT_TRUE(read_until("Assertion `two + two == 5' failed.")) << output;
    }
}

// A program started with SIGHUP ignored (nohup) keeps ignoring it in raw
// mode: the hang-up must not start to kill it. So with SIGTSTP, which a
// shell without job control has its commands ignore: it must not start to
// stop them.
TEST_F(Terminal, SignalIgnoredAtStartStaysIgnoredInRawMode)
{
    forked_child child(spawn([] {
        signal(SIGHUP, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        terminal_raw_mode(false);
        raise(SIGHUP);
        raise(SIGTSTP);
        child_say("S\n");
        child_read(1);
        terminal_raw_mode(true);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("S\r\n")) << hex_bytes(output);
    type("x");
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFEXITED(child.status)) << "killed by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_EQ(attr_diff(slave_attrs(), orig), "");
}

// ---------------------------------------------------------------------------
// Job control: a program stopped from outside (raw mode makes Ctrl-Z a key)
// hands the terminal back as it found it, and once continued in the
// foreground it is raw again, as a shell's `fg` expects. SIGSTOP cannot be
// caught: the terminal stays raw while the program is stopped, and the
// shell sets its own attributes (cooked) before it continues the job.
//
// The kernel discards the stop signals of a process group without a parent
// in another group of its session (an orphaned one, such as the session
// leader's own), so the program runs as a shell runs a job: in a group of
// its own that has the terminal, below the session leader, which waits for
// it and says on the terminal what became of it.

// In the session leader: runs `job` as a foreground job, prints "job PID"
// and, at each stop, "stopped SIG"; exits with the job's exit status.
[[noreturn]] void run_as_job(const std::function<void()> &job)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        while (tcgetpgrp(STDIN_FILENO) != getpgrp()) {
            usleep(1000);
        }
        job();
        _exit(0);
    }
    if (pid < 0) {
        _exit(123);
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    char line[64];
    std::snprintf(line, sizeof(line), "job %d\n", static_cast<int>(pid));
    child_say(line);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WUNTRACED) != pid) {
            _exit(124);
        }
        if (WIFSTOPPED(status)) {
            std::snprintf(line, sizeof(line), "stopped %d\n", WSTOPSIG(status));
            child_say(line);
            continue;
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
}

struct stop_case {
    const char *name;
    int sig;
    bool caught; // false: SIGSTOP
};

void PrintTo(const stop_case &c, std::ostream *os)
{
    *os << c.name;
}

struct TerminalStop : Terminal, testing::WithParamInterface<stop_case> {
    void SetUp() override
    {
        // ThreadSanitizer runs a program's signal handlers itself, deferred
        // to a point of its choosing, and a handler's stop with the default
        // effect, or its raw mode on SIGCONT, does not happen under it.
        if (std::string(TEST_SANITIZER) == "thread") {
            GTEST_SKIP() << "job control is not seen under ThreadSanitizer's signal handling";
        }
        Terminal::SetUp();
    }

    bool attrs_become(const struct termios &want)
    {
        return wait_until([&] { return attr_diff(slave_attrs(), want).empty(); }, 10000);
    }
};

TEST_P(TerminalStop, StopHandsTheTerminalBackAndContinueMakesItRawAgain)
{
    const stop_case c = GetParam();
    forked_child shell(spawn([] {
        run_as_job([] {
            terminal_raw_mode(false);
            child_say("R\n");
            for (;;) {
                unsigned char c = 0;
                ssize_t r;
                while ((r = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
                }
                const int key = r == 1 ? c : EOF;
                if (key == 'q' || key == EOF) {
                    terminal_raw_mode(true);
                    return;
                }
                char line[32];
                std::snprintf(line, sizeof(line), "got %02x\n", key);
                child_say(line);
            }
        });
    }));
    ASSERT_GT(shell.pid, 0);
    ASSERT_TRUE(read_until("R\r\n")) << hex_bytes(output);
    const size_t job_at = output.find("job ");
    ASSERT_NE(job_at, std::string::npos) << output;
    const pid_t job = static_cast<pid_t>(std::atoi(output.c_str() + job_at + 4));
    ASSERT_GT(job, 0) << output;
    ASSERT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "") << "raw mode was not on";

    // Twice: the handler is back after the first stop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round + 1));
        output.clear();
        ASSERT_EQ(kill(job, c.sig), 0);
        // Stopped with the signal's own default effect.
        ASSERT_TRUE(read_until("stopped " + std::to_string(c.sig) + "\r\n")) << hex_bytes(output);
        if (c.caught) {
            EXPECT_EQ(attr_diff(slave_attrs(), orig), "") << "the terminal was not handed back";
        } else {
            EXPECT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "");
            // What the shell does when it takes the terminal back.
            ASSERT_EQ(tcsetattr(slave.fd, TCSANOW, &orig), 0);
        }

        ASSERT_EQ(kill(job, SIGCONT), 0);
        ASSERT_TRUE(attrs_become(expected_raw(orig))) << "not raw again:" << attr_diff(slave_attrs(), expected_raw(orig));
        // Raw indeed: a key arrives alone and is not echoed.
        output.clear();
        type("x");
        ASSERT_TRUE(read_until("got 78\r\n")) << hex_bytes(output);
        EXPECT_EQ(output, "got 78\r\n");
    }

    type("q");
    ASSERT_TRUE(shell.wait(10000));
    ASSERT_TRUE(WIFEXITED(shell.status)) << "killed by signal " << WTERMSIG(shell.status);
    EXPECT_EQ(WEXITSTATUS(shell.status), 0) << "the job's exit status";
    EXPECT_EQ(attr_diff(slave_attrs(), orig), "");
}

// A session leader's group is orphaned, as is that of a program that a
// shell without job control runs (in a tmux pane, say): the kernel discards
// its stop signals. The program hands the terminal back for the stop that
// does not come, and must take it raw again at once.
TEST_F(Terminal, StopThatTheKernelDiscardsLeavesTheTerminalRaw)
{
    forked_child child(spawn([] {
        terminal_raw_mode(false);
        raise(SIGTSTP); // handled before raise returns
        child_say("S\n");
        child_read(1);
        child_say("D\n");
        child_read(1);
    }));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until("S\r\n")) << hex_bytes(output);
    EXPECT_EQ(attr_diff(slave_attrs(), expected_raw(orig)), "");
    output.clear();
    type("x"); // raw: no echo, and no Enter needed
    ASSERT_TRUE(read_until("D\r\n")) << hex_bytes(output);
    EXPECT_EQ(output, "D\r\n");
    type("y");
    ASSERT_TRUE(child.wait(10000));
    ASSERT_TRUE(WIFEXITED(child.status)) << "killed by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalStop,
                         testing::Values(stop_case{"SIGTSTP", SIGTSTP, true}, stop_case{"SIGTTIN", SIGTTIN, true},
                                         stop_case{"SIGTTOU", SIGTTOU, true}, stop_case{"SIGSTOP", SIGSTOP, false}),
                         [](const testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Signals, TerminalDeath,
                         testing::Values(death_case{"SIGTERM", SIGTERM, death::kill_signal},
                                         death_case{"SIGHUP", SIGHUP, death::kill_signal},
                                         death_case{"SIGINT", SIGINT, death::kill_signal},
                                         death_case{"SIGQUIT", SIGQUIT, death::kill_signal},
                                         death_case{"SIGABRT", SIGABRT, death::kill_signal},
                                         death_case{"abort", SIGABRT, death::call_abort},
                                         death_case{"CHECK", SIGABRT, death::failed_check}),
                         [](const testing::TestParamInfo<death_case> &info) { return std::string(info.param.name); });

} // namespace
