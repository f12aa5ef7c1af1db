#pragma once
// A FIFO opened at both ends in the test's own process, the way the
// programs open their pipes: for the tests of the sender and the receiver,
// which write and read it themselves.

#include <string>

#include "fifo_dir.h"
#include "scoped_fd.h"

// Makes the FIFO `name` in `dir` and opens it with the programs' own opens:
// the read side first (io_open_reader, which does not wait), then the write
// side (io_open_writer, which then finds its reader and returns at once).
// Returns the FIFO's path, or "" when a step failed: `*reader` and `*writer`
// then hold what was opened before it.
std::string open_fifo_pair(const fifo_dir &dir, const std::string &name, scoped_fd *reader, scoped_fd *writer);
