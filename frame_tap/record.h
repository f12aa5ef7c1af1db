#pragma once
// The record of a tap: every byte read, with its time and direction, so
// that the listing can be made again offline, and every byte read that was
// not passed on. The format (README, "Watching the protocol"), every
// integer least significant byte first:
//
//     header  16 bytes: "frame_tap rec 1\n"
//     entry   time (8 bytes, microseconds since the tap started),
//             kind (1 byte: 0 read from control_app's pipe, 1 read from
//             comp_module's pipe, 2 the end of the record, 3 dropped),
//             length (4 bytes), then that many bytes: as read for kinds 0
//             and 1 (1 to RECORD_MAX_LENGTH); none for the end entry, whose
//             time is when the tap stopped; for a drop entry 5: the
//             direction (1 byte, 0 or 1) and the count (4 bytes, 1 to
//             RECORD_MAX_LENGTH) of the last bytes read in that direction
//             that were not written on, at the time the tap let go of them
//
// The entries follow each other in the order of the reads, their times never
// going back; a drop entry comes after the read it belongs to, before the
// next read of its direction. A record without its end entry is incomplete:
// the tap did not stop on a signal (it was killed, or is still running).
// Drop entries came after the first release of the format: a record without
// them is as it was then, and a dump from before lists a record with one up
// to it and calls it damaged there.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "listing.h"

constexpr char RECORD_MAGIC[] = "frame_tap rec 1\n";
constexpr size_t RECORD_MAGIC_LEN = sizeof(RECORD_MAGIC) - 1;
constexpr size_t RECORD_ENTRY_HEAD = 8 + 1 + 4;
constexpr uint8_t RECORD_END = 2;     // kind of the end entry; the data kinds are tap_direction values
constexpr uint8_t RECORD_DROPPED = 3; // kind of a drop entry
constexpr uint32_t RECORD_DROP_LENGTH = 1 + 4;
// No read of the tap is longer; a longer entry means the file is no record.
constexpr uint32_t RECORD_MAX_LENGTH = 1u << 16;

struct record_writer {
    FILE *file = nullptr; // nullptr: no record is written
    const char *path = nullptr;
    bool failed = false;  // a write failed: told once on standard error, nothing written since
    bool refused = false; // record_open refused the path (it failed for another reason if not)
};

// Creates `path` with mode 0600, or empties the regular file of the tap's
// own user there, and writes the header. Returns false with a line on
// standard error when it cannot, or when the path is refused: a symbolic
// link (never followed), anything but a regular file (a FIFO is not waited
// for), a file of another user; `refused` then tells the refusal apart from
// a failure (no permission, no such folder).
bool record_open(record_writer *w, const char *path);

// One read of direction `dir` at `t_us`. Buffered: see record_flush.
void record_bytes(record_writer *w, long long t_us, int dir, const uint8_t *bytes, size_t count);

// `count` bytes of the last read of direction `dir` that were not written
// on, given up at `t_us`. Buffered, as record_bytes.
void record_dropped(record_writer *w, long long t_us, int dir, size_t count);

// Hands what is buffered to the system; called before the tap waits.
void record_flush(record_writer *w);

// Writes the end entry at `t_us` and closes the file. Returns false when
// anything of the record could not be written.
bool record_close(record_writer *w, long long t_us);

// Lists the record in `path` as it was listed live, on standard output; a
// drop entry is told on standard error, as the live tap told it. Returns
// the exit status: 0 for a complete record; 1 when the file cannot
// be read or is no record (a line on standard error says why, nothing is
// listed), or when it is incomplete (what it holds is listed, then a line on
// standard error says so).
int record_dump(const char *path, data_mode mode);
