#pragma once
// The lines of a pipe that cannot be had, the same in every program.

#include "pipe_open.h"

// Prints "ERROR: Cannot open named pipe <path>" and, when the path was
// refused (`why` not io_refusal::none), "ERROR: <path>: <reason>", on
// standard error.
void report_pipe(const char *path, io_refusal why);
