#pragma once
// The "Alarm" worker: the tick on which the module computes a pending chunk.

// Thread start routine; `arg` is the program's shared_data. Pushes
// {SRC_ALARM, EV_ALARM} at once and again after every sleep of 100 ms,
// without catching up, until it sees the quit flag after a sleep; it then
// logs its exit and returns null, pushing nothing more.
void *alarm_thread(void *arg);
