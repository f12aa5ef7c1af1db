#pragma once
// The two pipes of a program: their paths from the command line, opening
// them with the programs' error lines, closing them.

#include "shared_data.h"

struct pipe_paths {
    const char *read_path;  // the pipe the program reads
    const char *write_path; // the pipe the program writes
};

// argv[1] names the pipe read from, argv[2] the pipe written to; a missing
// argument leaves its default. Further arguments are ignored.
pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults);

// Opens the read side (never waits), then the write side (waits for a
// reader), into data->fd_in and data->fd_out. Returns false after
// report_pipe's lines (pipe_report.h): for the read side at once, without
// opening the write side. A descriptor that did open is left to the process
// exit. Both descriptors are in blocking mode.
bool open_pipes(const pipe_paths &paths, shared_data *data);

// Closes the read side, then the write side.
void close_pipes(shared_data *data);
