#include "options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "release.h"

namespace {

const char HELP[] =
    "Usage: frame_tap [--data=MODE] [--record FILE] FROM_APP TO_MODULE FROM_MODULE TO_APP\n"
    "       frame_tap --dump FILE [--data=MODE]\n"
    "       frame_tap -h | --help | --version\n"
    "\n"
    "Sits between control_app and comp_module: forwards every byte each of them\n"
    "writes to the other one unchanged and at once, junk included, and lists\n"
    "every frame on standard output, one line per frame, as it passes. Either\n"
    "program may be started first, quit or be restarted while the tap runs: a\n"
    "hang-up of one side is passed on to the other, and a write to a side whose\n"
    "reader has gone fails (EPIPE) as it would without the tap. The tap runs\n"
    "until SIGINT (Ctrl-C), SIGTERM or SIGHUP; bytes it still holds for a full\n"
    "pipe then are written on if the reader takes them within 1 s, and are told\n"
    "dropped otherwise.\n"
    "\n"
    "Pipes (FIFOs of this user, not writable by others, that must exist):\n"
    "  FROM_APP     read: the pipe control_app writes (its default\n"
    "               /tmp/computational_module.in)\n"
    "  TO_MODULE    written: the pipe comp_module reads (its first argument)\n"
    "  FROM_MODULE  read: the pipe comp_module writes (its second argument)\n"
    "  TO_APP       written: the pipe control_app reads (its default\n"
    "               /tmp/computational_module.out)\n"
    "The two pipes read are locked as the programs lock theirs, and no pipe may\n"
    "be named twice, also not under two names (a link, \"DIR/./p\"). A write side\n"
    "is opened once it has a reader; until then the other side's pipe is not read.\n"
    "For example, with control_app on its default pipes:\n"
    "  comp_module /tmp/m.in /tmp/m.out\n"
    "  frame_tap /tmp/computational_module.in /tmp/m.in /tmp/m.out /tmp/computational_module.out\n"
    "\n"
    "Options:\n"
    "  --data=chunk   list a run of MSG_COMPUTE_DATA frames of one cid as one line\n"
    "                 with its count and its first and last pixel, written when\n"
    "                 the run ends: another frame, another cid or a 500 ms pause\n"
    "                 (the default)\n"
    "  --data=each    list every MSG_COMPUTE_DATA frame on a line of its own\n"
    "  --data=none    list no MSG_COMPUTE_DATA frames\n"
    "  --record FILE  also write every byte read, with its time and direction, to\n"
    "                 FILE: created with mode 0600, or emptied when it is a regular\n"
    "                 file of this user; a symbolic link, anything else or a file\n"
    "                 of another user is refused; SIGINT, SIGTERM and SIGHUP\n"
    "                 leave a complete record\n"
    "  --dump FILE    list the record FILE instead, line for line as it was listed\n"
    "                 live; nothing is opened but FILE\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Listing: one line per frame, flushed as written: the time since the tap\n"
    "started in seconds, the direction (app>mod: control_app to comp_module,\n"
    "mod>app: the other way), the type's name and its fields as name=value\n"
    "(doubles with 17 significant digits, so that they are exact; the text of\n"
    "MSG_STARTUP with bytes outside printable ASCII as \\xNN):\n"
    "    1.034002 app>mod MSG_SET_COMPUTE c_re=-0.40000000000000002 c_im=0.59999999999999998 d_re=0.0050000000000000001 d_im=-0.0045833333333333334 n=60\n"
    "    1.500230 app>mod MSG_COMPUTE cid=0 re=-1.6000000000000001 im=1.1000000000000001 n_re=64 n_im=48\n"
    "    1.600420 mod>app MSG_COMPUTE_DATA x3072 cid=0 first=0,0 last=63,47\n"
    "    1.600431 mod>app MSG_DONE\n"
    "Frames are cut as the programs' receivers cut them: by the type byte and\n"
    "its length. What they would drop is listed too:\n"
    "    4.000001 mod>app bad checksum: 05 01 00 01 00\n"
    "    4.000002 mod>app unknown byte 0x99\n"
    "    5.000003 mod>app cut off after 500 ms: 07 00 00\n"
    "(a frame whose next byte did not come within 500 ms, listed at the time it\n"
    "was cut off). When the tap stops, a frame still incomplete is listed as\n"
    "\"cut off at the end: ...\". The tap's own log (pipes opened and closed,\n"
    "hang-ups passed on, bytes read and not passed on: \"WARN: app>mod: N bytes\n"
    "read were not written: ...\") goes to standard error.\n"
    "\n"
    "Record: a 16-byte header \"frame_tap rec 1\\n\", then per read the time in\n"
    "microseconds since the start (8 bytes), the direction (1 byte: 0 app>mod,\n"
    "1 mod>app), the length (4 bytes) and the bytes; integers least significant\n"
    "byte first. An end entry (direction 2, length 0) closes a complete record.\n"
    "Bytes read and not written on get a drop entry after their read (direction\n"
    "3, length 5: their direction, 1 byte, and their count, 4 bytes), which\n"
    "--dump tells on standard error.\n"
    "See README.md, \"Watching the protocol\".\n"
    "\n"
    "Exit status:\n"
    "  0    stopped by SIGINT, SIGTERM or SIGHUP; --dump of a complete record\n"
    "  1    the record cannot be written; --dump: the record cannot\n"
    "       be read, is no record, or is incomplete (what it holds is listed)\n"
    "  2    a wrong command line, one pipe named twice among them\n"
    "  100  a pipe cannot be opened or is refused (\"ERROR: Cannot open named pipe\n"
    "       PATH\", then the reason: not a FIFO, owned by another user, writable by\n"
    "       others, in use by another process, replaced while it was being opened),\n"
    "       at start or when it is opened again; or the record's path is refused\n"
    "       (a symbolic link, not a regular file, a file of another user)\n"
    "A broken internal check prints its assertion on standard error and aborts\n"
    "the program (SIGABRT; a shell shows status 134).\n";

// Returns false in every case, so that a caller can report and fail in one statement. The two
// strings are joined as they are: `what` brings its own separator at the end, and `arg` is "" when
// there is nothing to quote.
bool usage_error(const char *what, const char *arg)
{
    fprintf(stderr, "frame_tap: %s%s\nTry 'frame_tap --help'.\n", what, arg);
    return false;
}

// Matches the whole word in lower case. On failure *mode keeps its value, and the caller reports
// the text; the empty value of "--data=" fails here as well.
bool parse_mode(const char *text, data_mode *mode)
{
    if (strcmp(text, "chunk") == 0) {
        *mode = data_mode::chunk;
    } else if (strcmp(text, "each") == 0) {
        *mode = data_mode::each;
    } else if (strcmp(text, "none") == 0) {
        *mode = data_mode::none;
    } else {
        return false;
    }
    return true;
}

// The value of option `name` at argv[*i]: "--name=value", or "--name" and
// the next argument. Returns nullptr when argv[*i] is not that option;
// *missing tells that it is, but without a value.
const char *option_value(int argc, char *argv[], int *i, const char *name, bool *missing)
{
    const char *arg = argv[*i];
    const size_t len = strlen(name);
    // Only a prefix match; the character after the prefix decides. With the name "--data", an
    // argument "--data=each" has '=' there and "--data" has the terminator, while "--database" has
    // 'b' and is not this option.
    if (strncmp(arg, name, len) != 0) {
        return nullptr;
    }
    if (arg[len] == '=') {
        // For "--record=" this is a pointer to an empty string, not nullptr, so the option still
        // counts as given.
        return arg + len + 1;
    }
    if (arg[len] != '\0') {
        return nullptr;
    }
    if (*i + 1 >= argc) {
        *missing = true;
        return nullptr;
    }
    // Moves the caller's loop index, so that the value is not parsed again as an argument. The
    // value is taken whatever it looks like: "--record --dump" records into a file named "--dump".
    ++*i;
    return argv[*i];
}

// Whether two paths name one file: "DIR/./p", "DIR//p", a link to p or a
// hard link of it. stat follows links as the opens of the pipes do; a path
// that cannot be looked at (it does not exist yet) names no file here.
bool same_file(const char *a, const char *b)
{
    struct stat sa {};
    struct stat sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool parse_options(int argc, char *argv[], tap_options *out)
{
    *out = tap_options{};
    int paths = 0;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            if (paths == PIPE_COUNT) {
                return usage_error("one pipe too many: ", arg);
            }
            out->paths[paths++] = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_done = true;
            continue;
        }
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            out->action = tap_action::help;
            return true;
        }
        if (strcmp(arg, "--version") == 0) {
            out->action = tap_action::version;
            return true;
        }
        bool missing = false;
        if (const char *v = option_value(argc, argv, &i, "--data", &missing)) {
            if (!parse_mode(v, &out->mode)) {
                return usage_error("--data takes chunk, each or none, not ", v);
            }
        } else if (const char *r = option_value(argc, argv, &i, "--record", &missing)) {
            out->record_path = r;
        } else if (const char *d = option_value(argc, argv, &i, "--dump", &missing)) {
            out->dump_path = d;
        } else if (missing) {
            return usage_error("a value must follow ", arg);
        } else {
            return usage_error("unknown option ", arg);
        }
    }
    if (out->dump_path != nullptr) {
        if (out->record_path != nullptr || paths > 0) {
            return usage_error("--dump takes a record and no pipes", "");
        }
        out->action = tap_action::dump;
        return true;
    }
    if (paths < PIPE_COUNT) {
        return usage_error("four pipes are needed: FROM_APP TO_MODULE FROM_MODULE TO_APP", "");
    }
    // A pipe named twice would have the tap read what it writes itself, or
    // send one program's frames back into it.
    for (int i = 0; i < PIPE_COUNT; ++i) {
        for (int j = i + 1; j < PIPE_COUNT; ++j) {
            if (strcmp(out->paths[i], out->paths[j]) == 0) {
                return usage_error("a pipe named twice: ", out->paths[i]);
            }
            if (same_file(out->paths[i], out->paths[j])) {
                const std::string both = std::string(out->paths[i]) + " and " + out->paths[j];
                return usage_error("a pipe named twice: ", both.c_str());
            }
        }
    }
    return true;
}

void print_help()
{
    fputs(HELP, stdout);
    fflush(stdout);
}

void print_version()
{
    printf("frame_tap %s\n", release_version());
    fflush(stdout);
}
