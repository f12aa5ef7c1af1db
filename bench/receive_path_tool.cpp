// receive_path_tool: the small helpers of bench/receive_path.sh.
//
//   receive_path_tool run -o FILE [-e NAME=VALUE]... -- PROGRAM [ARG]...
//       Runs PROGRAM as a child (NAME=VALUE set in its environment only, all
//       descriptors above 2 closed), waits for it and writes one line to
//       FILE: "USER_S SYS_S MAXRSS_KB exit N" or "... signal N", the child's
//       own CPU time as the kernel accounts it (wait4). SIGTERM, SIGINT,
//       SIGHUP and SIGQUIT are passed on to the child. Exits with the
//       child's status (128 + signal when it was killed).
//
//   receive_path_tool lines -m TEXT -s STAMPS -l LOG [-n COUNT -f FD]
//       Copies standard input to LOG and, for every line that contains TEXT,
//       appends the CLOCK_MONOTONIC time at which the read that completed
//       the line returned to STAMPS, one "SECONDS.NANOSECONDS" per line.
//       After the COUNT-th such line it writes "done\n" to descriptor FD.
//
//   receive_path_tool now
//       Prints CLOCK_MONOTONIC as "SECONDS.NANOSECONDS".
//
//   receive_path_tool frames FILE AFTER DONE_TIMES
//       Reads the record of receive_path_shim.so in FILE and prints
//       "RECEIVED DATA OK DONE OTHER LOST OTHER_WRITES": the frames written
//       after the time AFTER (seconds, CLOCK_MONOTONIC), all of them, then
//       the MSG_COMPUTE_DATA, MSG_OK, MSG_DONE and other frames among them;
//       records that did not fit; writes that were not one whole frame.
//       MSG_COMPUTE_DATA frames carry no time and are all counted. The times
//       of those MSG_DONE frames go to DONE_TIMES, one per line.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "receive_path_log.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: receive_path_tool run -o FILE [-e NAME=VALUE]... -- PROGRAM [ARG]...\n"
                    "       receive_path_tool lines -m TEXT -s STAMPS -l LOG [-n COUNT -f FD]\n"
                    "       receive_path_tool now\n"
                    "       receive_path_tool frames FILE AFTER DONE_TIMES\n");
    return 2;
}

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string format_time(const timespec &ts)
{
    char text[48];
    snprintf(text, sizeof(text), "%lld.%09ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
    return text;
}

std::string format_ns(int64_t ns)
{
    return format_time({static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)});
}

// ---- run ----------------------------------------------------------------

volatile sig_atomic_t child_pid = 0;

void pass_on(int sig)
{
    if (child_pid > 0) {
        kill(child_pid, sig);
    }
}

double seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

int run(int argc, char **argv)
{
    const char *out = nullptr;
    std::vector<char *> env;
    int i = 0;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "-e") == 0 && i + 1 < argc && strchr(argv[i + 1], '=') != nullptr) {
            env.push_back(argv[++i]);
        } else {
            return usage();
        }
    }
    if (out == nullptr || i >= argc) {
        return usage();
    }
    FILE *report = fopen(out, "w");
    if (report == nullptr) {
        fprintf(stderr, "receive_path_tool run: %s: %s\n", out, strerror(errno));
        return 125;
    }

    struct sigaction sa{};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaction(sig, &sa, nullptr);
    }

    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "receive_path_tool run: fork: %s\n", strerror(errno));
        return 125;
    }
    if (pid == 0) {
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            sigaction(sig, &dfl, nullptr);
        }
        for (char *assignment : env) {
            putenv(assignment);
        }
        close_range(3, ~0U, 0);
        execvp(argv[i], argv + i);
        fprintf(stderr, "receive_path_tool run: cannot start %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }
    child_pid = pid;

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "receive_path_tool run: wait4: %s\n", strerror(errno));
            return 125;
        }
    }
    int code = 0;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        fprintf(report, "%.6f %.6f %ld exit %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime),
                usage.ru_maxrss, code);
    } else {
        code = 128 + WTERMSIG(status);
        fprintf(report, "%.6f %.6f %ld signal %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime),
                usage.ru_maxrss, WTERMSIG(status));
    }
    if (fclose(report) != 0) {
        fprintf(stderr, "receive_path_tool run: %s: %s\n", out, strerror(errno));
        return 125;
    }
    return code;
}

// ---- lines --------------------------------------------------------------

int lines(int argc, char **argv)
{
    const char *text = nullptr;
    const char *stamps_path = nullptr;
    const char *log_path = nullptr;
    long notify_after = 0;
    int notify_fd = -1;
    for (int i = 0; i < argc; ++i) {
        if (i + 1 >= argc) {
            return usage();
        }
        if (strcmp(argv[i], "-m") == 0) {
            text = argv[++i];
        } else if (strcmp(argv[i], "-s") == 0) {
            stamps_path = argv[++i];
        } else if (strcmp(argv[i], "-l") == 0) {
            log_path = argv[++i];
        } else if (strcmp(argv[i], "-n") == 0) {
            notify_after = strtol(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "-f") == 0) {
            notify_fd = static_cast<int>(strtol(argv[++i], nullptr, 10));
        } else {
            return usage();
        }
    }
    if (text == nullptr || *text == '\0' || stamps_path == nullptr || log_path == nullptr ||
        (notify_after > 0) != (notify_fd >= 0)) {
        return usage();
    }
    int stamps = open(stamps_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int log = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (stamps < 0 || log < 0) {
        fprintf(stderr, "receive_path_tool lines: cannot open %s: %s\n", stamps < 0 ? stamps_path : log_path,
                strerror(errno));
        return 1;
    }

    const size_t text_len = strlen(text);
    std::string line; // the line read so far
    long count = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string stamp = format_time(now) + "\n";
        if (!write_all(log, buf, static_cast<size_t>(n))) {
            fprintf(stderr, "receive_path_tool lines: writing %s: %s\n", log_path, strerror(errno));
            return 1;
        }
        const char *p = buf;
        const char *end = buf + n;
        while (p < end) {
            const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (newline == nullptr) {
                line.append(p, end);
                break;
            }
            line.append(p, newline);
            p = newline + 1;
            if (memmem(line.data(), line.size(), text, text_len) != nullptr) {
                write_all(stamps, stamp.data(), stamp.size());
                if (++count == notify_after) {
                    write_all(notify_fd, "done\n", 5);
                }
            }
            line.clear();
        }
    }
    // A last line without its newline still counts (its time: end of input).
    if (!line.empty() && memmem(line.data(), line.size(), text, text_len) != nullptr) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string stamp = format_time(now) + "\n";
        write_all(stamps, stamp.data(), stamp.size());
        if (++count == notify_after) {
            write_all(notify_fd, "done\n", 5);
        }
    }
    close(stamps);
    close(log);
    return 0;
}

// ---- now ----------------------------------------------------------------

int now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    printf("%s\n", format_time(ts).c_str());
    return 0;
}

// ---- frames -------------------------------------------------------------

int frames(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    const char *path = argv[0];
    char *rest = nullptr;
    const double after_s = strtod(argv[1], &rest);
    if (rest == argv[1] || *rest != '\0') {
        return usage();
    }
    const auto after_ns = static_cast<int64_t>(after_s * 1e9);

    FILE *in = fopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "receive_path_tool frames: %s: %s\n", path, strerror(errno));
        return 1;
    }
    receive_path_log::header head{};
    if (fread(&head, sizeof(head), 1, in) != 1 || head.magic != receive_path_log::MAGIC) {
        fprintf(stderr, "receive_path_tool frames: %s is no frame record (was the shim loaded?)\n", path);
        return 1;
    }
    const uint64_t kept = head.records < head.capacity ? head.records : head.capacity;
    std::vector<receive_path_log::record> records(kept);
    if (kept > 0 && fread(records.data(), sizeof(records[0]), kept, in) != kept) {
        fprintf(stderr, "receive_path_tool frames: %s is cut short\n", path);
        return 1;
    }
    fclose(in);

    FILE *done_out = fopen(argv[2], "w");
    if (done_out == nullptr) {
        fprintf(stderr, "receive_path_tool frames: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    uint64_t ok = 0, done = 0, other = 0;
    for (const auto &r : records) {
        if (r.ns <= after_ns) {
            continue;
        }
        if (r.type == 0) {
            ++ok;
        } else if (r.type == 3) {
            ++done;
            fprintf(done_out, "%s\n", format_ns(r.ns).c_str());
        } else {
            ++other;
        }
    }
    if (fclose(done_out) != 0) {
        fprintf(stderr, "receive_path_tool frames: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
           head.data_frames + ok + done + other, head.data_frames, ok, done, other, head.lost,
           head.other_writes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "run") {
        return run(argc - 2, argv + 2);
    }
    if (command == "lines") {
        return lines(argc - 2, argv + 2);
    }
    if (command == "now" && argc == 2) {
        return now();
    }
    if (command == "frames") {
        return frames(argc - 2, argv + 2);
    }
    return usage();
}
