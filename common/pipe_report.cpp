#include "pipe_report.h"

#include <cstdio>

void report_pipe(const char *path, io_refusal why)
{
    fprintf(stderr, "ERROR: Cannot open named pipe %s\n", path);
    if (why != io_refusal::none) {
        fprintf(stderr, "ERROR: %s: %s\n", path, io_refusal_text(why));
    }
}
