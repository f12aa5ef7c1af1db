#include "log_limit.h"

#include <climits>
#include <cstdio>

#include "clock.h"

log_limit log_limit_make(const char *count_format)
{
    return log_limit{count_format, 0, false, 0, 0};
}

bool log_limit_allows(log_limit *limit)
{
    const long long now = monotonic_ms();
    if (limit->window_open && now - limit->window_start >= LOG_LIMIT_WINDOW_MS) {
        log_limit_report_now(limit); // the lines held back in the window that is over
    }
    // The time is tested again because log_limit_report_now leaves an expired window open when
    // nothing was held back.
    if (!limit->window_open || now - limit->window_start >= LOG_LIMIT_WINDOW_MS) {
        limit->window_open = true;
        limit->window_start = now;
        limit->printed = 0;
    }
    if (limit->printed < LOG_LIMIT_LINES) {
        ++limit->printed;
        return true;
    }
    ++limit->held_back;
    return false;
}

bool log_limit_count_due(const log_limit *limit)
{
    return limit->held_back != 0 && monotonic_ms() - limit->window_start >= LOG_LIMIT_WINDOW_MS;
}

long long log_limit_count_due_at(const log_limit *limit)
{
    return limit->held_back != 0 ? limit->window_start + LOG_LIMIT_WINDOW_MS : LLONG_MAX;
}

unsigned long log_limit_take_count(log_limit *limit)
{
    const unsigned long held = limit->held_back;
    limit->held_back = 0;
    limit->window_open = false;
    return held;
}

void log_limit_report_due(log_limit *limit)
{
    if (log_limit_count_due(limit)) {
        log_limit_report_now(limit);
    }
}

void log_limit_report_now(log_limit *limit)
{
    if (limit->held_back == 0) {
        return;
    }
    fprintf(stderr, limit->count_format, log_limit_take_count(limit));
}
