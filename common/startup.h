#pragma once
// Start-up and shutdown steps that both programs share: the information
// options of the command line, the process set-up, the pipe paths, opening
// the pipes with the error lines, closing them.

#include "message.h"
#include "pipe_open.h"
#include "program.h"
#include "shared_data.h"

// Exit status of a program whose pipe cannot be opened.
constexpr int EXIT_PIPE_FAILURE = 100;

// The version the module reports in every MSG_VERSION (05 01 00 01 F8 on the
// wire). It belongs to the protocol: it stays as it is when the release
// version that --version prints (project(VERSION)) changes.
constexpr msg_version module_version{1, 0, 1};

struct pipe_paths {
    const char *read_path;  // the pipe the program reads
    const char *write_path; // the pipe the program writes
};

// The release version, project(VERSION) of the top-level CMakeLists.txt:
// what every program prints for --version after its name.
const char *release_version();

// What a program tells about itself for -h, --help and --version.
struct program_usage {
    const char *name;       // as printed, "comp_module" or "control_app"
    const char *summary;    // what the program does: whole lines
    pipe_paths defaults;    // its default pipes
    const char *keys;       // its keys, a line each: "  r    what it does\n"
    const char *exit_notes; // further ways out of the program: whole lines, or ""
};

// Handles the information options, to be called before anything else: when
// argv[1] is exactly "-h" or "--help" it prints the usage, and for
// "--version" the line "<name> <release version>", on standard output,
// and returns true: the program is to exit with status 0 at once, having
// opened nothing and left the terminal alone. For any other command line
// (also a path that merely starts with '-') it prints nothing and returns
// false.
bool print_usage_or_version(int argc, char *argv[], const program_usage &usage);

// The first steps of both programs, before any pipe is opened: /dev/null on
// closed standard descriptors, SIGPIPE ignored, `profile` set as the
// program's profile.
void prepare_process(const program_profile *profile);

// argv[1] names the pipe read from, argv[2] the pipe written to; a missing
// argument leaves its default. Further arguments are ignored.
pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults);

// The lines of a pipe that cannot be opened: "ERROR: Cannot open named pipe
// <path>" and, when the path was refused (`why` not io_refusal::none),
// "ERROR: <path>: <reason>".
void report_pipe(const char *path, io_refusal why);

// Opens the read side (never waits), then the write side (waits for a
// reader). Returns false after printing "ERROR: Cannot open named pipe
// <path>" and, when the path was refused, "ERROR: <path>: <reason>": for the
// read side at once, without opening the write side. A descriptor that did
// open is left to the process exit. A program whose sends do not wait for
// room (program profile) gets its write side in non-blocking mode.
bool open_pipes(const pipe_paths &paths, shared_data *data);

// Closes the read side, then the write side.
void close_pipes(shared_data *data);
