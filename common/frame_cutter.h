#pragma once
// Cutting a byte stream into frames, the one way every reader of the pipes
// cuts them: the programs' receivers, frame_tap's listing, the tests' peer.
//
// A frame is recognised by its type byte alone (message_wire_size gives its
// length) and checked by message_decode; nothing else marks where a frame
// starts. So after a whole frame, a refused frame, a byte that is no message
// type, or a frame whose next byte did not come within FRAME_CUT_OFF_US of
// the one before it, the next byte is taken as the start of a new frame.
//
// The cutter is pure: bytes go in with the time they arrived, and what they
// make comes out in stream order, with the time of the next cut-off. Times
// are microseconds of a clock that never goes back; the cutter only compares
// and adds them. One cutter belongs to one stream and one thread.
//
//     cutter_feed(&c, bytes, count, now);
//     for (cut_item item; cutter_next(&c, &item);) { ... }
//     ... wait at most until cutter_deadline(&c), then:
//     if (cutter_expire(&c, now, &item)) { ... the frame cut off ... }

#include <cstddef>
#include <cstdint>

#include "message.h"

// A started frame whose next byte does not come within this time is cut off.
constexpr long long FRAME_CUT_OFF_US = 500 * 1000;

enum class cut_kind : uint8_t {
    frame,   // a whole frame that message_decode accepted: `msg` holds it
    refused, // a whole frame by its type byte's length that message_decode refused (checksum)
    unknown, // one byte, where a frame would start, that is no message type
    cut_off, // the bytes of a started frame whose next byte did not come in time, or that the stream ended in
};

struct cut_item {
    cut_kind kind;
    // The item's bytes: the frame, the unknown byte, the bytes cut off. They
    // stay valid until the next call on the cutter, and as long as the bytes
    // last fed.
    const uint8_t *bytes;
    int len;
    // When the item was complete: the time of the bytes that ended it; for
    // a frame cut off in time, its last byte's time + FRAME_CUT_OFF_US.
    long long at_us;
    message msg; // kind == frame only
};

struct frame_cutter {
    uint8_t frame[sizeof(message)]; // a frame that the bytes fed so far ended in the middle of
    int collected;                  // its bytes so far; 0: between frames
    int expected;                   // its length by its type byte; 0 between frames
    long long last_us;              // time of its last byte
    const uint8_t *in;              // bytes fed and not yet cut
    const uint8_t *in_end;
    long long in_us;                // when they arrived
};

// Between frames, nothing fed.
void cutter_init(frame_cutter *c);

// Hands the cutter `count` bytes that arrived at `t_us`, which is not before
// any time given to it earlier. The bytes are read by the cutter_next calls
// that follow and must stay valid until cutter_next has returned false.
void cutter_feed(frame_cutter *c, const uint8_t *bytes, size_t count, long long t_us);

// The next item, in stream order: first a started frame whose time ran out
// before the bytes fed arrived, then what those bytes make. Returns false
// once the bytes fed are used up; a frame they leave started waits for more.
bool cutter_next(frame_cutter *c, cut_item *out);

// When the started frame runs out of time: after this, cutter_expire cuts
// it off (and bytes fed later do not continue it). LLONG_MAX between frames.
long long cutter_deadline(const frame_cutter *c);

// Cuts off the started frame if its time ran out before `t_us`
// (t_us > cutter_deadline): returns true with the item, at its deadline.
// Returns false and changes nothing otherwise. The bytes fed must have been
// used up.
bool cutter_expire(frame_cutter *c, long long t_us, cut_item *out);

// The end of the stream at `t_us`: cuts off the started frame, if any, at
// `t_us` whatever its time (cutter_expire first tells a frame whose time ran
// out before). The bytes fed must have been used up.
bool cutter_end(frame_cutter *c, long long t_us, cut_item *out);

// Whether a frame is started: the bytes fed so far ended in the middle of one.
bool cutter_in_frame(const frame_cutter *c);
