#include "startup.h"

#include <cstdio>
#include <cstring>

#include "check.h"
#include "pipe_open.h"
#include "process.h"
#include "julia_pipes_version.h"

namespace {

void print_usage(const program_usage &u)
{
    // The arguments match the %s marks by position: the name twice, the summary, both default
    // paths, the keys, the exit notes.
    printf("Usage: %s [READ_PIPE [WRITE_PIPE]]\n"
           "       %s -h | --help | --version\n"
           "\n"
           "%s"
           "\n"
           "Pipes (FIFOs of this user that must exist; the write side waits for a reader):\n"
           "  READ_PIPE   the pipe read from, default %s\n"
           "  WRITE_PIPE  the pipe written to, default %s\n"
           "\n"
           "Keys on the terminal (single keys, no Enter):\n"
           "%s"
           "\n"
           "Exit status:\n"
           "  0    after the user quit\n"
           "  100  a pipe cannot be opened\n"
           "A broken internal check prints its assertion on standard error and aborts\n"
           "the program (SIGABRT; a shell shows status 134).\n"
           "%s",
           u.name, u.name, u.summary, u.defaults.read_path, u.defaults.write_path, u.keys, u.exit_notes);
}

} // namespace

const char *release_version()
{
    return JULIA_PIPES_VERSION;
}

bool print_usage_or_version(int argc, char *argv[], const program_usage &usage)
{
    if (argc < 2) {
        return false;
    }
    const char *arg = argv[1];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        print_usage(usage);
    } else if (std::strcmp(arg, "--version") == 0) {
        printf("%s %s\n", usage.name, release_version());
    } else {
        return false;
    }
    fflush(stdout);
    return true;
}

void prepare_process(const program_profile *profile)
{
    process_open_standard_descriptors();
    process_ignore_sigpipe();
    program_profile_set(profile);
}

pipe_paths pipe_paths_from(int argc, char *argv[], pipe_paths defaults)
{
    // With argc 2 only the read path comes from argv and the write path keeps its default. The
    // strings are not copied: the result points into argv or the defaults.
    return pipe_paths{argc > 1 ? argv[1] : defaults.read_path, argc > 2 ? argv[2] : defaults.write_path};
}

void report_pipe(const char *path, io_refusal why)
{
    fprintf(stderr, "ERROR: Cannot open named pipe %s\n", path);
    if (why != io_refusal::none) {
        fprintf(stderr, "ERROR: %s: %s\n", path, io_refusal_text(why));
    }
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
    // io_open resets the refusal first, so nothing is carried over from the read side.
    data->fd_out = io_open_writer(paths.write_path, &refusal);
    if (data->fd_out == -1) {
        report_pipe(paths.write_path, refusal);
        return false;
    }
    // Switched only after the open: a write-only open of a FIFO with O_NONBLOCK fails with ENXIO
    // when there is no reader, instead of waiting for one.
    if (!program_profile_get().sends_wait_for_room) {
        const bool nonblocking = io_set_nonblocking(data->fd_out);
        CHECK(nonblocking);
    }
    return true;
}

// The record keeps the old numbers, so no thread may still read or send through them.
void close_pipes(shared_data *data)
{
    io_close_fd(data->fd_in);
    io_close_fd(data->fd_out);
}
