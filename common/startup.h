#pragma once
// Start-up and shutdown steps that both programs share: the pipe paths from
// the command line, opening the pipes with the error lines, closing them.

#include "shared_data.h"

// Exit status of a program whose pipe cannot be opened.
constexpr int EXIT_PIPE_FAILURE = 100;

struct pipe_paths {
    const char *read_path;  // the pipe the program reads
    const char *write_path; // the pipe the program writes
};

// argv[1] names the pipe read from, argv[2] the pipe written to; a missing
// argument leaves its default. Further arguments are ignored.
pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults);

// Opens the read side (never waits), then the write side (waits for a
// reader), and only then looks at the results, read side first. Returns
// false after printing "ERROR: Cannot open named pipe <path>" and, when the
// path was refused, "ERROR: <path>: <reason>"; a descriptor that did open is
// left to the process exit. A program whose sends do not wait for room
// (program profile) gets its write side in non-blocking mode.
bool open_pipes(const pipe_paths &paths, shared_data *data);

// Closes the read side, then the write side.
void close_pipes(shared_data *data);
