#pragma once
// The clock of every timeout and rate limit.

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC).
long long monotonic_ms();

// Microseconds of the same clock.
long long monotonic_us();
