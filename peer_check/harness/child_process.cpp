#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mono_clock.h"
#include "temp_path.h"

extern char **environ;

namespace {

constexpr int READER_POLL_MS = 20;

void set_cloexec(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// The test's environment without the variables `removed`, with `extra`
// ("NAME=value") added or replacing.
std::vector<std::string> merged_environment(const std::vector<std::string> &extra,
                                            const std::vector<std::string> &removed)
{
    std::vector<std::string> env;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &x : extra) {
            if (x.substr(0, x.find('=')) == name) {
                replaced = true;
            }
        }
        for (const std::string &x : removed) {
            replaced = replaced || x == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The sanitizer option variables that the test runs with, each extended by
// a log_path under `dir` so that the child's reports land in files there.
// Empty when the test runs without sanitizer options.
std::vector<std::string> sanitizer_log_options(const std::string &dir)
{
    std::vector<std::string> out;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char *value = std::getenv(name);
        if (value == nullptr) {
            continue;
        }
        std::string options = value;
        if (!options.empty()) {
            options += ':';
        }
        out.push_back(std::string(name) + "=" + options + "log_path=" + dir + "/report");
    }
    return out;
}

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void run_child(int slave, int err_write, const child_options &options, char *const *argv,
                            char *const *envp)
{
    setsid();
    if (options.controlling_terminal) {
        ioctl(slave, TIOCSCTTY, 0);
    }
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(err_write, STDERR_FILENO);
    for (int fd : options.closed_fds) {
        close(fd);
    }
#if defined(__linux__)
    close_range(3, ~0U, 0);
#else
    for (int fd = 3; fd < 1024; ++fd) {
        close(fd);
    }
#endif
    // A program started from a shell gets default dispositions and an empty
    // signal mask, whatever the test process did with its own.
    const int reset[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD};
    for (int sig : reset) {
        ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    for (const child_options::limit &l : options.limits) {
        struct rlimit rl;
        rl.rlim_cur = l.value;
        rl.rlim_max = l.value;
        setrlimit(l.resource, &rl);
    }

    execvpe(argv[0], argv, envp);
    const char text[] = "child_process: exec failed\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof(text) - 1);
    (void)ignored;
    _exit(127);
}

int decode_status(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return child_process::killed_by(WTERMSIG(status));
    }
    return child_process::TIMED_OUT;
}

void print_report(const std::string &reports)
{
    fprintf(stderr, "child_process: the program reported a sanitizer finding:\n%s", reports.c_str());
}

} // namespace

void (*child_sanitizer_report)(const std::string &reports) = print_report;

void kill_process_group(pid_t group, int sig)
{
    if (group > 0) {
        kill(-group, sig);
    }
}

child_process::child_process(const std::vector<std::string> &argv, const child_options &options)
{
    if (argv.empty() || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return;
    }
    set_cloexec(master);
    set_cloexec(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave, &initial_termios);

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> extra_env = options.env;
    if (std::getenv("ASAN_OPTIONS") || std::getenv("UBSAN_OPTIONS") || std::getenv("LSAN_OPTIONS") ||
        std::getenv("TSAN_OPTIONS")) {
        report_dir_ = make_temp_dir("child-reports");
        if (!report_dir_.empty()) {
            const std::vector<std::string> logs = sanitizer_log_options(report_dir_);
            extra_env.insert(extra_env.end(), logs.begin(), logs.end());
        }
    }
    std::vector<std::string> env = merged_environment(extra_env, options.unset_env);
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_env = c_strings(env);

    const pid_t child = fork();
    if (child == 0) {
        run_child(slave, err_pipe[1], options, c_args.data(), c_env.data());
    }
    close(err_pipe[1]);
    if (child < 0) {
        close(err_pipe[0]);
        return;
    }
    pid = child;
    spawned_ = true;
    stderr_fd_ = err_pipe[0];
    stderr_reader_ = std::thread([this] { read_loop(stderr_fd_, &stderr_, &stderr_eof_, nullptr); });
    stdout_reader_ = std::thread([this] { read_loop(master, &stdout_, nullptr, &stdout_idle_); });
}

child_process::~child_process()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    stop_ = true;
    if (stderr_reader_.joinable()) {
        stderr_reader_.join();
    }
    if (stdout_reader_.joinable()) {
        stdout_reader_.join();
    }
    for (int *fd : {&stderr_fd_, &master, &slave}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (!report_dir_.empty()) {
        const std::string reports = sanitizer_reports();
        if (!reports.empty()) {
            child_sanitizer_report(reports);
        }
        std::error_code ec;
        std::filesystem::remove_all(report_dir_, ec);
    }
}

std::string child_process::sanitizer_reports() const
{
    std::string all;
    if (report_dir_.empty()) {
        return all;
    }
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(report_dir_, ec)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

void child_process::read_loop(int fd, std::string *into, std::atomic<bool> *eof, std::atomic<int> *idle)
{
    char buf[4096];
    while (!stop_ && !(idle != nullptr && stop_stdout_)) {
        struct pollfd pfd {};
        pfd.fd = fd;
        pfd.events = POLLIN;
        const int ready = poll(&pfd, 1, READER_POLL_MS);
        if (ready == 0) {
            if (idle != nullptr) {
                ++*idle;
            }
            continue;
        }
        if (ready < 0) {
            continue; // interrupted
        }
        const ssize_t r = read(fd, buf, sizeof(buf));
        if (r > 0) {
            std::lock_guard<std::mutex> lock(mtx_);
            into->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file on the pipe; EIO on a master whose slave is gone.
            if (eof != nullptr) {
                *eof = true;
                return;
            }
            if (idle != nullptr) {
                ++*idle;
            }
            sleep_ms(READER_POLL_MS);
        }
    }
}

bool child_process::send_keys(const std::string &keys, int timeout_ms)
{
    if (master < 0) {
        return false;
    }
    const auto start = mono_clock::now();
    size_t done = 0;
    while (done < keys.size()) {
        // The master is non-blocking: a full terminal buffer is waited on
        // here, within the time given.
        const ssize_t w = write(master, keys.data() + done, keys.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        const long long left = timeout_ms - ms_since(start);
        if (left <= 0) {
            return false;
        }
        struct pollfd pfd {};
        pfd.fd = master;
        pfd.events = POLLOUT;
        poll(&pfd, 1, static_cast<int>(left < 50 ? left : 50));
    }
    return true;
}

void child_process::close_terminal()
{
    stop_stdout_ = true;
    if (stdout_reader_.joinable()) {
        stdout_reader_.join();
    }
    if (master >= 0) {
        close(master);
        master = -1;
    }
}

std::string child_process::stderr_text() const
{
    std::lock_guard<std::mutex> lock(mtx_);
    return stderr_;
}

std::string child_process::stdout_text() const
{
    std::lock_guard<std::mutex> lock(mtx_);
    return stdout_;
}

bool child_process::wait_for(const std::string *text, const std::string &needle, int timeout_ms, size_t from) const
{
    return wait_until([&] {
        std::lock_guard<std::mutex> lock(mtx_);
        return text->find(needle, from) != std::string::npos;
    }, timeout_ms);
}

bool child_process::wait_for_stderr(const std::string &needle, int timeout_ms, size_t from) const
{
    return wait_for(&stderr_, needle, timeout_ms, from);
}

bool child_process::wait_for_stdout(const std::string &needle, int timeout_ms, size_t from) const
{
    return wait_for(&stdout_, needle, timeout_ms, from);
}

int child_process::wait_exit(int timeout_ms)
{
    if (pid <= 0) {
        return exit_result_;
    }
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms, 2)) {
        return TIMED_OUT;
    }
    pid = -1;
    exit_result_ = decode_status(status);

    // Let the readers take up what the child wrote last: the error pipe
    // reaches end of file, the pty has nothing left to read.
    const auto drain = mono_clock::now();
    constexpr int DRAIN_MS = 1000;
    wait_until([&] { return stderr_eof_.load(); }, DRAIN_MS, 2);
    const int idle = stdout_idle_;
    const int left = std::max(0, DRAIN_MS - static_cast<int>(ms_since(drain)));
    wait_until([&] { return master < 0 || stop_stdout_ || stdout_idle_ != idle; }, left, 2);
    return exit_result_;
}

bool child_process::running()
{
    return wait_exit(0) == TIMED_OUT && pid > 0;
}

bool child_process::signal(int sig)
{
    return pid > 0 && kill(pid, sig) == 0;
}

bool child_process::wait_stopped(int timeout_ms) const
{
    if (pid <= 0) {
        return false;
    }
    // The third field of /proc/PID/stat is the state; 'T': stopped by a signal.
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    return wait_until(
        [&] {
            std::ifstream in(stat_path);
            std::string line;
            std::getline(in, line);
            const size_t paren = line.rfind(')');
            return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
        },
        timeout_ms);
}

bool child_process::slave_termios(struct termios *out) const
{
    return slave >= 0 && tcgetattr(slave, out) == 0;
}

std::string child_process::describe(int result)
{
    if (result == TIMED_OUT) {
        return "still running (timed out)";
    }
    if (result >= SIGNAL_BASE) {
        return std::string("killed by signal ") + std::to_string(result - SIGNAL_BASE) + " (" +
               strsignal(result - SIGNAL_BASE) + ")";
    }
    return "exit code " + std::to_string(result);
}

std::string find_executable(const std::string &name)
{
    const auto runnable = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) {
        return "";
    }
    if (name.find('/') != std::string::npos) {
        return runnable(name) ? name : "";
    }
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        // Built as a path: g++ 12 at -O3 takes the string assignments and
        // sums for overlapping copies (-Wrestrict).
        const std::filesystem::path dir = end > start ? std::filesystem::path(dirs.substr(start, end - start))
                                                      : std::filesystem::path(".");
        const std::string candidate = (dir / name).string();
        if (runnable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}
