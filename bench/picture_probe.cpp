// picture_probe: the helpers of bench/compare.sh.
//
//   picture_probe run -o REPORT [-p PIDFILE] [-T TIMES] [-e NAME=VALUE]... -- PROGRAM [ARG]...
//       Runs PROGRAM as a child (NAME=VALUE set in its environment only, all
//       descriptors above 2 closed), writes its pid to PIDFILE, waits for it
//       and writes one line to REPORT: "USER_S SYS_S MAXRSS_KIB exit N" or
//       "... signal N", as wait4 reports the child; and "START END" to
//       TIMES: just before the fork, and when wait4 returned. SIGTERM, SIGINT, SIGHUP
//       and SIGQUIT are passed on to the child. Exits with the child's
//       status (128 + signal when it was killed).
//
//   picture_probe drive -a APP_KEYS -m MODULE_KEYS -i APP_STDERR -l LOG
//                       -s STAMPS -c CPU -x TEXT -n COUNT -t TIMEOUT [-q QUIT] PIDFILE...
//       Types the keys of one picture and watches control_app's log. Opens
//       the FIFOs APP_KEYS and MODULE_KEYS (the programs' standard input)
//       and APP_STDERR (control_app's standard error), copies that to LOG
//       and appends to STAMPS, for every line that contains TEXT, the time
//       at which the read that completed the line returned. Types "s" into
//       control_app 1.5 s after the start and "1" 0.5 s later, and "q" into
//       both programs after the COUNT-th such line, or TIMEOUT seconds after
//       the "1", or when the log ends. CPU gets two lines "TIME CPU_S...":
//       at the "1" and at the COUNT-th line, the CPU time of each process
//       whose pid the PIDFILEs hold (clock_getcpuclockid). Then reads the
//       log to its end. Exits 0 after COUNT lines, 3 after TIMEOUT, 4 when
//       the log ended first, 5 when control_app did not end within 20 s of
//       its "q". QUIT gets the time at which the "q" was typed. All times
//       are CLOCK_MONOTONIC seconds.
//
//   picture_probe frames RECORD AFTER DONE_TIMES
//       Reads the record of write_record_shim.so and prints "WRITES
//       DATA_WRITES DATA_FRAMES DONE OTHER LOST BROKEN": the writes looked
//       at, those that held MSG_COMPUTE_DATA and the frames of that type in
//       them; the MSG_DONE and the other frames written after the time
//       AFTER; records that did not fit; writes that were not whole frames.
//       The times of those MSG_DONE go to DONE_TIMES, one per line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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

#include "mono_seconds.h"
#include "write_record.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: picture_probe run -o REPORT [-p PIDFILE] [-T TIMES] [-e NAME=VALUE]... -- PROGRAM [ARG]...\n"
                    "       picture_probe drive -a APP_KEYS -m MODULE_KEYS -i APP_STDERR -l LOG -s STAMPS -c CPU\n"
                    "                           -x TEXT -n COUNT -t TIMEOUT [-q QUIT] PIDFILE...\n"
                    "       picture_probe frames RECORD AFTER DONE_TIMES\n");
    return 2;
}

// Writes `line` and a line end as the whole of the file at `path`; says
// why in a line of "picture_probe <command>" when it cannot.
void write_line_file(const char *command, const char *path, const std::string &line)
{
    FILE *f = fopen(path, "w");
    bool written = f != nullptr && fprintf(f, "%s\n", line.c_str()) >= 0;
    if (f != nullptr && fclose(f) != 0) {
        written = false;
    }
    if (!written) {
        fprintf(stderr, "picture_probe %s: %s: %s\n", command, path, strerror(errno));
    }
}

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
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
    const char *pid_path = nullptr;
    const char *times_path = nullptr;
    std::vector<char *> env;
    int i = 0;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
            pid_path = argv[++i];
        } else if (strcmp(argv[i], "-T") == 0 && i + 1 < argc) {
            times_path = argv[++i];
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
        fprintf(stderr, "picture_probe run: %s: %s\n", out, strerror(errno));
        return 125;
    }

    struct sigaction sa{};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaction(sig, &sa, nullptr);
    }

    const int64_t start_ns = now_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "picture_probe run: fork: %s\n", strerror(errno));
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
        fprintf(stderr, "picture_probe run: cannot start %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    if (pid_path != nullptr) {
        write_line_file("run", pid_path, std::to_string(pid));
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "picture_probe run: wait4: %s\n", strerror(errno));
            return 125;
        }
    }
    const int64_t end_ns = now_ns();
    if (times_path != nullptr) {
        write_line_file("run", times_path, seconds_text(start_ns) + " " + seconds_text(end_ns));
    }
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : WTERMSIG(status);
    fprintf(report, "%.6f %.6f %ld %s %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
            exited ? "exit" : "signal", code);
    if (fclose(report) != 0) {
        fprintf(stderr, "picture_probe run: %s: %s\n", out, strerror(errno));
        return 125;
    }
    return exited ? code : 128 + code;
}

// ---- drive --------------------------------------------------------------

struct log_watch {
    int in = -1;        // control_app's standard error
    int log = -1;       // its copy
    FILE *stamps = nullptr;
    const char *text = nullptr;
    long count = 0;     // lines that held `text`
    std::string line;   // the line read so far
};

enum class pumped { deadline, count, end };

// Reads the log until `deadline_ns`, the `target`-th line (0: none) or its end.
pumped pump(log_watch &w, int64_t deadline_ns, long target)
{
    char buf[65536];
    for (;;) {
        const int64_t left_ns = deadline_ns - now_ns();
        if (left_ns <= 0) {
            return pumped::deadline;
        }
        pollfd p{w.in, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>((left_ns + 999999) / 1000000));
        if (ready < 0 && errno != EINTR) {
            return pumped::end;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = read(w.in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return pumped::end;
        }
        const std::string stamp = seconds_text(now_ns());
        write_all(w.log, buf, static_cast<size_t>(n));
        bool reached = false;
        for (const char *p = buf, *end = buf + n; p < end;) {
            const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            w.line.append(p, newline == nullptr ? end : newline);
            if (newline == nullptr) {
                break;
            }
            p = newline + 1;
            if (w.line.find(w.text) != std::string::npos) {
                fprintf(w.stamps, "%s\n", stamp.c_str());
                reached = reached || ++w.count == target;
            }
            w.line.clear();
        }
        if (reached) {
            return pumped::count;
        }
    }
}

// "TIME CPU_S..." of the processes `pids`, now.
bool note_cpu(FILE *out, const std::vector<pid_t> &pids)
{
    std::string line = seconds_text(now_ns());
    for (pid_t pid : pids) {
        clockid_t clock{};
        timespec ts{};
        if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
            fprintf(stderr, "picture_probe drive: no CPU clock of process %d\n", pid);
            return false;
        }
        // Appended in two steps: g++ 12 at -O3 takes `" " + temporary` for
        // an overlapping copy (-Wrestrict) that cannot happen.
        line += ' ';
        line += seconds_text(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    }
    fprintf(out, "%s\n", line.c_str());
    fflush(out);
    return true;
}

bool read_pids(const std::vector<const char *> &paths, std::vector<pid_t> *pids)
{
    for (const char *path : paths) {
        FILE *f = fopen(path, "r");
        int pid = 0;
        const bool ok = f != nullptr && fscanf(f, "%d", &pid) == 1 && pid > 0;
        if (f != nullptr) {
            fclose(f);
        }
        if (!ok) {
            fprintf(stderr, "picture_probe drive: no pid in %s\n", path);
            return false;
        }
        pids->push_back(pid);
    }
    return true;
}

int drive(int argc, char **argv)
{
    const char *app_keys_path = nullptr, *module_keys_path = nullptr, *in_path = nullptr, *log_path = nullptr,
               *stamps_path = nullptr, *cpu_path = nullptr, *quit_path = nullptr;
    log_watch w;
    long target = 0;
    double timeout_s = 0;
    std::vector<const char *> pid_paths;
    for (int i = 0; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt.size() != 2 || opt[0] != '-') {
            pid_paths.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        const char *value = argv[++i];
        switch (opt[1]) {
        case 'a': app_keys_path = value; break;
        case 'm': module_keys_path = value; break;
        case 'i': in_path = value; break;
        case 'l': log_path = value; break;
        case 's': stamps_path = value; break;
        case 'c': cpu_path = value; break;
        case 'x': w.text = value; break;
        case 'n': target = strtol(value, nullptr, 10); break;
        case 't': timeout_s = strtod(value, nullptr); break;
        case 'q': quit_path = value; break;
        default: return usage();
        }
    }
    if (app_keys_path == nullptr || module_keys_path == nullptr || in_path == nullptr || log_path == nullptr ||
        stamps_path == nullptr || cpu_path == nullptr || w.text == nullptr || *w.text == '\0' || target <= 0 ||
        timeout_s <= 0) {
        return usage();
    }
    // Opened read-write, a FIFO opens at once, whoever has the other end.
    const int app_keys = open(app_keys_path, O_RDWR | O_CLOEXEC);
    const int module_keys = open(module_keys_path, O_RDWR | O_CLOEXEC);
    w.in = open(in_path, O_RDONLY | O_CLOEXEC); // waits for control_app's side
    w.log = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    w.stamps = fopen(stamps_path, "w");
    FILE *cpu = fopen(cpu_path, "w");
    if (app_keys < 0 || module_keys < 0 || w.in < 0 || w.log < 0 || w.stamps == nullptr || cpu == nullptr) {
        fprintf(stderr, "picture_probe drive: cannot open its files: %s\n", strerror(errno));
        return 2;
    }
    setvbuf(w.stamps, nullptr, _IOLBF, 0);

    const auto quit = [&] {
        const int64_t at = now_ns();
        write_all(app_keys, "q", 1);
        write_all(module_keys, "q", 1);
        if (quit_path != nullptr) {
            write_line_file("drive", quit_path, seconds_text(at));
        }
    };
    int status = 0;
    std::vector<pid_t> pids;
    const int64_t start = now_ns();
    if (pump(w, start + 1500000000, 0) == pumped::end) {
        status = 4;
    } else {
        write_all(app_keys, "s", 1);
        if (pump(w, now_ns() + 500000000, 0) == pumped::end) {
            status = 4;
        } else if (!read_pids(pid_paths, &pids) || !note_cpu(cpu, pids)) {
            status = 2;
        }
    }
    if (status == 0) {
        write_all(app_keys, "1", 1);
        const pumped got = pump(w, now_ns() + static_cast<int64_t>(timeout_s * 1e9), target);
        if (got == pumped::count) {
            status = note_cpu(cpu, pids) ? 0 : 2;
        } else {
            status = got == pumped::deadline ? 3 : 4;
        }
    }
    quit();
    if (status == 3) {
        fprintf(stderr, "picture_probe drive: %ld of %ld lines within %g s\n", w.count, target, timeout_s);
    } else if (status == 4) {
        fprintf(stderr, "picture_probe drive: control_app's log ended after %ld of %ld lines\n", w.count, target);
    }
    if (pump(w, now_ns() + 20000000000, 0) == pumped::deadline && status == 0) {
        fprintf(stderr, "picture_probe drive: control_app did not end within 20 s of its q\n");
        status = 5;
    }
    fclose(cpu);
    fclose(w.stamps);
    return status;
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
        fprintf(stderr, "picture_probe frames: %s: %s\n", path, strerror(errno));
        return 1;
    }
    write_record::header head{};
    if (fread(&head, sizeof(head), 1, in) != 1 || head.magic != write_record::MAGIC) {
        fprintf(stderr, "picture_probe frames: %s is no write record (was the shim loaded?)\n", path);
        fclose(in);
        return 1;
    }
    const uint64_t kept = head.records < head.capacity ? head.records : head.capacity;
    std::vector<write_record::record> records(kept);
    const bool whole = kept == 0 || fread(records.data(), sizeof(records[0]), kept, in) == kept;
    fclose(in);
    if (!whole) {
        fprintf(stderr, "picture_probe frames: %s is cut short\n", path);
        return 1;
    }

    FILE *done_out = fopen(argv[2], "w");
    if (done_out == nullptr) {
        fprintf(stderr, "picture_probe frames: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    constexpr uint32_t MSG_DONE = 3;
    uint64_t done = 0, other = 0;
    for (const auto &r : records) {
        if (r.ns <= after_ns) {
            continue;
        }
        if (r.type == MSG_DONE) {
            ++done;
            fprintf(done_out, "%s\n", seconds_text(r.ns).c_str());
        } else {
            ++other;
        }
    }
    if (fclose(done_out) != 0) {
        fprintf(stderr, "picture_probe frames: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", head.writes,
           head.data_writes, head.data_frames, done, other, head.lost, head.broken_writes);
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
    if (command == "drive") {
        return drive(argc - 2, argv + 2);
    }
    if (command == "frames") {
        return frames(argc - 2, argv + 2);
    }
    return usage();
}
