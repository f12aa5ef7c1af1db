#pragma once
// The monotonic clock of the tests and their helpers: deadlines, elapsed
// times, sleeps and waiting for a condition.

#include <chrono>
#include <functional>

using mono_clock = std::chrono::steady_clock;

// Milliseconds on the monotonic clock, for deadlines (now_ms() + timeout);
// only differences between two values mean anything.
long long now_ms();

// Whole milliseconds that have passed since `start`.
long long ms_since(mono_clock::time_point start);

void sleep_ms(int ms);

// Polls `done` every `poll_ms` until it holds or `timeout_ms` have passed;
// returns whether it held. Once the time is up `done` is asked one last
// time. A `done` that costs much (counting lines in a long log) takes a
// longer `poll_ms`.
bool wait_until(const std::function<bool()> &done, int timeout_ms, int poll_ms = 5);
