/*
 * Compares two termios values field by field; control characters besides VMIN and VTIME don't
 * count.
 */
#include "terminal_attrs.h"

bool same_terminal(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}
