#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "mono_clock.h"

namespace {

constexpr int START_TIMEOUT_MS = 30000;
constexpr int STOP_TIMEOUT_MS = 5000;

bool reachable(const std::string &display)
{
    if (display.size() < 2 || display[0] != ':')
        return false;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

std::string read_log(int fd)
{
    std::string text;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof(buf), off);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
        if (text.size() > 16384)
            break;
    }
    return text;
}

std::string describe_status(int status)
{
    char buf[64];
    if (WIFEXITED(status))
        std::snprintf(buf, sizeof(buf), "exited with status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::snprintf(buf, sizeof(buf), "was killed by signal %d", WTERMSIG(status));
    else
        std::snprintf(buf, sizeof(buf), "ended (status 0x%x)", status);
    return buf;
}

// Waits up to timeout_ms for `pid` to end; true once it has been reaped.
bool reap_within(pid_t pid, int timeout_ms, int *status)
{
    return wait_until(
        [&] {
            const pid_t r = waitpid(pid, status, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
        },
        timeout_ms, 10);
}

} // namespace

bool xvfb_start(xvfb_server *server, std::string *error)
{
    const std::string xvfb = find_executable("Xvfb");
    if (xvfb.empty()) {
        *error = "Xvfb is not installed (no executable 'Xvfb' in PATH); a private X server "
                 "needs it: install the package that provides Xvfb (Debian: xvfb)";
        return false;
    }

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = std::string("pipe2 for Xvfb -displayfd failed: ") + std::strerror(errno);
        return false;
    }
    // The server's messages go to an unlinked file, shown only if it fails.
    char log_template[] = "/tmp/xvfb-log-XXXXXX";
    const int log_fd = mkostemp(log_template, O_CLOEXEC);
    if (log_fd >= 0)
        unlink(log_template);

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    const std::string fd_arg = std::to_string(ready[1]);
    std::vector<std::string> args = {xvfb,     "-displayfd", fd_arg,  "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp",    "-noreset"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork for Xvfb failed: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        if (log_fd >= 0)
            close(log_fd);
        return false;
    }
    if (pid == 0) {
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
#else
        (void)parent;
#endif
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
        }
        if (log_fd >= 0)
            dup2(log_fd, 2);
        fcntl(ready[1], F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);

    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    bool complete = false;
    const long long deadline = now_ms() + START_TIMEOUT_MS;
    while (!complete) {
        const long long left = deadline - now_ms();
        if (left <= 0)
            break;
        pollfd p = {ready[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char c;
        const ssize_t n = read(ready[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n')
            complete = !number.empty();
        else if (c >= '0' && c <= '9')
            number += c;
        else
            break;
    }
    close(ready[0]);

    if (!complete) {
        int status = 0;
        std::string what;
        if (reap_within(pid, STOP_TIMEOUT_MS, &status)) {
            what = "Xvfb " + describe_status(status) + " before it reported its display";
        } else {
            what = "Xvfb did not report a display within " + std::to_string(START_TIMEOUT_MS / 1000) +
                   " s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        *error = what + " (" + xvfb + " -displayfd ... -screen 0 1024x768x24 -nolisten tcp)";
        if (log_fd >= 0)
            *error += "; its output:\n" + read_log(log_fd);
        if (log_fd >= 0)
            close(log_fd);
        return false;
    }
    if (log_fd >= 0)
        close(log_fd);

    server->pid = pid;
    server->display = ":" + number;
    return true;
}

void xvfb_stop(xvfb_server *server)
{
    if (server->pid <= 0) {
        return;
    }
    kill(server->pid, SIGTERM);
    int status = 0;
    if (!reap_within(server->pid, STOP_TIMEOUT_MS, &status)) {
        kill(server->pid, SIGKILL);
        waitpid(server->pid, &status, 0);
    }
    server->pid = -1;
    server->display.clear();
}

bool xvfb_reachable(const std::string &display)
{
    return reachable(display);
}
