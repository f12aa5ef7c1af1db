#include "usage.h"

#include <cstdio>
#include <cstring>

#include "release.h"

namespace {

void print_usage(const program_usage &u)
{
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
           "  %d  a pipe cannot be opened\n"
           "A broken internal check prints its assertion on standard error and aborts\n"
           "the program (SIGABRT; a shell shows status 134).\n"
           "%s",
           u.name, u.name, u.summary, u.default_read, u.default_write, u.keys, EXIT_PIPE_FAILURE, u.exit_notes);
}

} // namespace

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
