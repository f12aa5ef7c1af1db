/*
 * Reports a failed check on standard error, then aborts.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>

void check_failed(const char *expr, const char *file, int line, const char *func)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    // abort() need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
