#pragma once
// The time stamps of the benchmark's helpers: CLOCK_MONOTONIC in
// nanoseconds, and written as seconds with nine decimals, the form every
// record that bench/compare.sh reads holds.

#include <time.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

inline int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline std::string seconds_text(int64_t ns)
{
    char text[48];
    snprintf(text, sizeof(text), "%" PRId64 ".%09" PRId64, ns / 1000000000, ns % 1000000000);
    return text;
}
