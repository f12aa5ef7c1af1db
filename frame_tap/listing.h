#pragma once
// The listing of the frames that pass the tap: the bytes of each direction
// are cut into frames as the programs' receivers cut them (frame_cutter.h:
// by type byte and length, a frame whose next byte does not come within
// 500 ms is cut off) and every frame becomes one line of text:
//
//     "  1.500230 app>mod MSG_COMPUTE cid=0 re=-1.6000000000000001 ..."
//
// Time is given by the caller in microseconds, and the lines depend on the
// bytes and their times alone, so a record listed offline gives the very
// lines of the live listing. A line that ends something pending (a run of
// MSG_COMPUTE_DATA, a frame waiting for its next byte) is listed with the
// time at which it ended, not the time at which the caller noticed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_cutter.h"
#include "message.h"

// How MSG_COMPUTE_DATA frames are listed.
enum class data_mode {
    chunk, // a run of frames of one cid as one line: count, first and last pixel
    each,  // every frame on a line of its own
    none,  // not at all
};

// The two directions, as they are named in the listing and the record.
enum tap_direction : int {
    DIR_APP_TO_MODULE = 0, // "app>mod": read from what control_app writes
    DIR_MODULE_TO_APP = 1, // "mod>app": read from what comp_module writes
    DIR_COUNT = 2,
};

// "app>mod" or "mod>app".
const char *direction_name(int dir);

// A run of MSG_COMPUTE_DATA without a further frame for this long is over:
// the receivers' partial-frame timeout, after which a frame is cut off too.
constexpr long long CUT_OFF_US = FRAME_CUT_OFF_US;

// A run of MSG_COMPUTE_DATA frames of one cid (--data=chunk).
struct data_run {
    bool open = false; // false: no run; the other fields mean nothing
    int dir = 0;
    uint8_t cid = 0;
    unsigned long count = 0;
    uint8_t first_re = 0, first_im = 0; // pixel of the first frame
    uint8_t last_re = 0, last_im = 0;   // pixel of the last frame
    long long last_us = 0;              // time of the last frame
};

struct listing {
    data_mode mode = data_mode::chunk;
    frame_cutter cut[DIR_COUNT];
    data_run run;
    std::string text; // lines listed and not yet taken by the caller
};

void listing_init(listing *l, data_mode mode);

// The bytes of direction `dir` that one read brought at `t_us`. Lists first
// what ended before `t_us` (listing_advance), then the frames the bytes
// complete.
void listing_bytes(listing *l, long long t_us, int dir, const uint8_t *bytes, size_t count);

// Lists what ended before `t_us`: frames cut off, a run of MSG_COMPUTE_DATA
// after its pause, each with the time it ended. Times given to the listing
// never go back.
void listing_advance(listing *l, long long t_us);

// The earliest time after which listing_advance would list something, or
// LLONG_MAX when nothing is pending.
long long listing_deadline(const listing *l);

// The end of the listing at `t_us`: lists what ended before it, then the
// run of MSG_COMPUTE_DATA in progress and every frame still incomplete
// ("cut off at the end: ...", at `t_us`).
void listing_end(listing *l, long long t_us);

// Times as the listing shows them: seconds with six decimals, right-aligned
// in ten columns, as printf's "%10.6f" shows them ("  0.512345").
std::string listing_time(long long t_us);
