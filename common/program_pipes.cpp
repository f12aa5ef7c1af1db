#include "program_pipes.h"

#include "pipe_open.h"
#include "pipe_report.h"

pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults)
{
    return pipe_paths{argc > 1 ? argv[1] : defaults.read_path, argc > 2 ? argv[2] : defaults.write_path};
}

bool open_pipes(const pipe_paths &paths, shared_data *data)
{
    // A read side that cannot be had is said at once: the write side's open
    // may wait for a reader for as long as the other program is not there.
    io_refusal refusal = io_refusal::none;
    data->fd_in = io_open_reader(paths.read_path, &refusal);
    if (data->fd_in == -1) {
        report_pipe(paths.read_path, refusal);
        return false;
    }
    data->fd_out = io_open_writer(paths.write_path, &refusal);
    if (data->fd_out == -1) {
        report_pipe(paths.write_path, refusal);
        return false;
    }
    return true;
}

void close_pipes(shared_data *data)
{
    io_close_fd(data->fd_in);
    io_close_fd(data->fd_out);
}
