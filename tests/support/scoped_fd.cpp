/*
 * Closes, swaps or hands over one descriptor, -1 marking none.
 */
#include "scoped_fd.h"

#include <unistd.h>

void scoped_fd::reset(int f)
{
    if (fd >= 0) {
        close(fd);
    }
    fd = f;
}

int scoped_fd::release()
{
    const int f = fd;
    fd = -1;
    return f;
}
