#pragma once
// The "Alarm" worker: the tick on which the module computes a pending chunk.

// Thread start routine; `arg` is the program's shared_data. Pushes
// {SRC_ALARM, EV_ALARM} at once and then every 100 ms on the monotonic
// clock, missed ticks not made up, until the quit flag is set, which ends
// its wait at once; it then logs its exit and returns null, pushing nothing
// more.
void *alarm_thread(void *arg);
