/*
 * Makes a FIFO and opens its read end, then its write end, giving up with an empty path at the
 * first failure.
 */
#include "fifo_pair.h"

#include "pipe_open.h"

std::string open_fifo_pair(const fifo_dir &dir, const std::string &name, scoped_fd *reader, scoped_fd *writer)
{
    const std::string fifo = dir.make_fifo(name);
    if (fifo.empty()) {
        return fifo;
    }
    reader->reset(io_open_reader(fifo.c_str()));
    if (reader->fd < 0) {
        return std::string();
    }
    writer->reset(io_open_writer(fifo.c_str()));
    return writer->fd < 0 ? std::string() : fifo;
}
