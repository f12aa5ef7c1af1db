#pragma once
// The forwarding of frame_tap between the two programs' pipes, with the
// listing on standard output and the record.

#include "options.h"

// Opens the four pipes of `options` (action run) and forwards until SIGINT,
// SIGTERM or SIGHUP; then gives the readers up to a second to take what the
// tap still holds for them, and tells what they did not take as dropped.
// Returns the exit status: 0 after such a signal,
// EXIT_PIPE_FAILURE (after the programs' lines) when a pipe is refused, at
// start or when it is opened again, EXIT_RECORD_FAILURE when the record
// cannot be written.
int run_tap(const tap_options &options);
