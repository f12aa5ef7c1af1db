#include "frame_cutter.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "check.h"

namespace {

void between_frames(frame_cutter *c)
{
    c->collected = 0;
    c->expected = 0;
}

// The started frame as an item of `kind` at `t_us`; the cutter is between
// frames afterwards. The bytes stay in c->frame until the next call.
void take_started(frame_cutter *c, cut_kind kind, long long t_us, cut_item *out)
{
    out->kind = kind;
    out->bytes = c->frame;
    out->len = c->collected;
    out->at_us = t_us;
    between_frames(c);
}

// A whole frame of `len` bytes at `bytes`, complete at `t_us`.
void whole_frame(const uint8_t *bytes, int len, long long t_us, cut_item *out)
{
    out->bytes = bytes;
    out->len = len;
    out->at_us = t_us;
    out->kind = message_decode(bytes, len, &out->msg) ? cut_kind::frame : cut_kind::refused;
}

} // namespace

void cutter_init(frame_cutter *c)
{
    between_frames(c);
    c->last_us = 0;
    c->in = nullptr;
    c->in_end = nullptr;
    c->in_us = 0;
}

void cutter_feed(frame_cutter *c, const uint8_t *bytes, size_t count, long long t_us)
{
    CHECK(c->in == c->in_end);
    c->in = bytes;
    c->in_end = bytes + count;
    c->in_us = t_us;
}

long long cutter_deadline(const frame_cutter *c)
{
    return c->collected > 0 ? c->last_us + FRAME_CUT_OFF_US : LLONG_MAX;
}

bool cutter_in_frame(const frame_cutter *c)
{
    return c->collected > 0;
}

bool cutter_next(frame_cutter *c, cut_item *out)
{
    if (c->in == c->in_end) {
        return false;
    }
    if (c->collected > 0 && c->in_us > cutter_deadline(c)) {
        take_started(c, cut_kind::cut_off, cutter_deadline(c), out);
        return true;
    }
    if (c->collected == 0) {
        const uint8_t *p = c->in;
        int len = 0;
        if (!message_wire_size(*p, &len)) {
            c->in = p + 1;
            out->kind = cut_kind::unknown;
            out->bytes = p;
            out->len = 1;
            out->at_us = c->in_us;
            return true;
        }
        CHECK(static_cast<size_t>(len) <= sizeof(c->frame));
        if (c->in_end - p >= len) {
            // Whole in the bytes fed: cut straight from them.
            c->in = p + len;
            whole_frame(p, len, c->in_us, out);
            return true;
        }
        c->expected = len;
    }
    // The started frame takes what it still lacks, or all there is.
    const ptrdiff_t part = std::min<ptrdiff_t>(c->in_end - c->in, c->expected - c->collected);
    std::copy(c->in, c->in + part, c->frame + c->collected);
    c->collected += static_cast<int>(part);
    c->in += part;
    c->last_us = c->in_us;
    if (c->collected < c->expected) {
        return false; // the bytes fed are used up
    }
    whole_frame(c->frame, c->collected, c->in_us, out);
    between_frames(c);
    return true;
}

bool cutter_expire(frame_cutter *c, long long t_us, cut_item *out)
{
    CHECK(c->in == c->in_end);
    if (c->collected == 0 || t_us <= cutter_deadline(c)) {
        return false;
    }
    take_started(c, cut_kind::cut_off, cutter_deadline(c), out);
    return true;
}

bool cutter_end(frame_cutter *c, long long t_us, cut_item *out)
{
    CHECK(c->in == c->in_end);
    if (c->collected == 0) {
        return false;
    }
    take_started(c, cut_kind::cut_off, t_us, out);
    return true;
}
