#include "startup.h"

#include <cstdio>

#include "check.h"
#include "io_nonblock.h"
#include "program.h"

pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults)
{
    return pipe_paths{argc > 1 ? argv[1] : defaults.read_path, argc > 2 ? argv[2] : defaults.write_path};
}

namespace {

void report_pipe(const char *path, io_refusal why)
{
    fprintf(stderr, "ERROR: Cannot open named pipe %s\n", path);
    if (why != io_refusal::none) {
        fprintf(stderr, "ERROR: %s: %s\n", path, io_refusal_text(why));
    }
}

} // namespace

bool open_pipes(const pipe_paths &paths, shared_data *data)
{
    io_refusal read_refusal = io_refusal::none;
    io_refusal write_refusal = io_refusal::none;
    data->fd_in = io_open_reader(paths.read_path, &read_refusal);
    data->fd_out = io_open_writer(paths.write_path, &write_refusal);
    if (data->fd_in == -1) {
        report_pipe(paths.read_path, read_refusal);
        return false;
    }
    if (data->fd_out == -1) {
        report_pipe(paths.write_path, write_refusal);
        return false;
    }
    if (!program_profile_get().sends_wait_for_room) {
        CHECK(io_set_nonblocking(data->fd_out));
    }
    return true;
}

void close_pipes(shared_data *data)
{
    io_close_fd(data->fd_in);
    io_close_fd(data->fd_out);
}
