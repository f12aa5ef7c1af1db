/*
 * Cuts the bytes of each direction into frames and appends a line of text per frame, or per run of
 * frames, to the listing, where the caller takes it. Bytes pass from listing_bytes through
 * take_byte, which collects a frame until its expected length is reached, to frame_complete, which
 * decodes it and lists the result. Each direction has its own cutter, but both share one open run,
 * so a line from either side ends it. Pending items that have timed out are listed before new
 * bytes are looked at.
 */
#include "listing.h"

#include <climits>
#include <cstdio>

#include "check.h"
#include "text.h"

namespace {

// Indexed by the type value itself, so the order must follow the numbering of the types: value 5
// gives "MSG_VERSION". A new type needs its name at its own position.
const char *const TYPE_NAMES[] = {
    "MSG_OK",          "MSG_ERROR",   "MSG_ABORT",   "MSG_DONE",        "MSG_GET_VERSION",
    "MSG_VERSION",     "MSG_STARTUP", "MSG_SET_COMPUTE", "MSG_COMPUTE", "MSG_COMPUTE_DATA",
};

// Bytes as "05 01 00 01 00".
std::string hex_of(const uint8_t *bytes, int count)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

void append_line(listing *l, long long t_us, int dir, const std::string &what)
{
    l->text += listing_time(t_us);
    l->text += ' ';
    l->text += direction_name(dir);
    l->text += ' ';
    l->text += what;
    l->text += '\n';
}

void list_run(listing *l)
{
    const data_run &r = l->run;
    char line[96];
    // The longest line fits: 18 characters up to the x, at most 20 digits of count and 35 for the
    // pixel fields make 73 of the 96.
    snprintf(line, sizeof(line), "MSG_COMPUTE_DATA x%lu cid=%u first=%u,%u last=%u,%u", r.count, r.cid, r.first_re,
             r.first_im, r.last_re, r.last_im);
    // Calls append_line, not list: the run is still open here, so list would call list_run again
    // without end.
    append_line(l, r.last_us, r.dir, line);
    l->run.open = false;
}

// Every line but the one of a run ends the run first: so the run's line,
// listed with the time of its last frame, keeps the listing in time order.
void list(listing *l, long long t_us, int dir, const std::string &what)
{
    if (l->run.open) {
        list_run(l);
    }
    append_line(l, t_us, dir, what);
}

std::string describe(const message &m)
{
    std::string out = TYPE_NAMES[m.type];
    char fields[256];
    // Stays empty for types without fields and for MSG_STARTUP, whose text goes straight into out
    // and so is not bound by this buffer.
    fields[0] = '\0';
    switch (m.type) {
    case MSG_VERSION:
        snprintf(fields, sizeof(fields), " %u.%u.%u", m.data.version.major, m.data.version.minor,
                 m.data.version.patch);
        break;
    case MSG_STARTUP:
        out += " text=\"" + printable_text(m.data.startup.text, STARTUP_TEXT_LEN) + "\"";
        break;
    case MSG_SET_COMPUTE: {
        const msg_set_compute &s = m.data.set_compute;
        snprintf(fields, sizeof(fields), " c_re=%.17g c_im=%.17g d_re=%.17g d_im=%.17g n=%u", s.c_re, s.c_im, s.d_re,
                 s.d_im, s.n);
        break;
    }
    case MSG_COMPUTE: {
        const msg_compute &c = m.data.compute;
        snprintf(fields, sizeof(fields), " cid=%u re=%.17g im=%.17g n_re=%u n_im=%u", c.cid, c.re, c.im, c.n_re,
                 c.n_im);
        break;
    }
    case MSG_COMPUTE_DATA: {
        const msg_compute_data &d = m.data.compute_data;
        snprintf(fields, sizeof(fields), " cid=%u i_re=%u i_im=%u iter=%u", d.cid, d.i_re, d.i_im, d.iter);
        break;
    }
    default:
        break;
    }
    return out + fields;
}

void list_compute_data(listing *l, long long t_us, int dir, const message &m)
{
    const msg_compute_data &d = m.data.compute_data;
    if (l->mode == data_mode::none) {
        return;
    }
    if (l->mode == data_mode::each) {
        list(l, t_us, dir, describe(m));
        return;
    }
    data_run &r = l->run;
    // list_run clears open through the same l->run that r refers to, so the block below then
    // starts a new run with this frame.
    if (r.open && (r.dir != dir || r.cid != d.cid)) {
        list_run(l);
    }
    if (!r.open) {
        r.open = true;
        r.dir = dir;
        r.cid = d.cid;
        r.count = 0;
        r.first_re = d.i_re;
        r.first_im = d.i_im;
    }
    ++r.count;
    r.last_re = d.i_re;
    r.last_im = d.i_im;
    r.last_us = t_us;
}

void frame_complete(listing *l, long long t_us, int dir)
{
    frame_cutter &c = l->cut[dir];
    message m{};
    if (!message_decode(c.frame, c.collected, &m)) {
        list(l, t_us, dir, "bad checksum: " + hex_of(c.frame, c.collected));
    } else if (m.type == MSG_COMPUTE_DATA) {
        list_compute_data(l, t_us, dir, m);
    } else {
        list(l, t_us, dir, describe(m));
    }
    // Reset only after the listing, since hex_of still needs collected; the next byte is then
    // taken as a type byte.
    c.collected = 0;
    c.expected = 0;
}

void take_byte(listing *l, long long t_us, int dir, uint8_t byte)
{
    frame_cutter &c = l->cut[dir];
    if (c.collected == 0) {
        // An unknown byte leaves collected at 0: it gets a line of its own and the byte after it
        // is tried as a type byte, which is how the cutter finds its way back after junk.
        if (!message_wire_size(byte, &c.expected)) {
            char what[32];
            snprintf(what, sizeof(what), "unknown byte 0x%02x", byte);
            list(l, t_us, dir, what);
            return;
        }
        CHECK(c.expected <= static_cast<int>(sizeof(c.frame)));
    }
    c.frame[c.collected++] = byte;
    c.last_us = t_us;
    if (c.collected == c.expected) {
        frame_complete(l, t_us, dir);
    }
}

void cut_off(listing *l, int dir, long long t_us, const char *why)
{
    frame_cutter &c = l->cut[dir];
    list(l, t_us, dir, std::string(why) + hex_of(c.frame, c.collected));
    c.collected = 0;
    c.expected = 0;
}

} // namespace

const char *direction_name(int dir)
{
    return dir == DIR_APP_TO_MODULE ? "app>mod" : "mod>app";
}

std::string listing_time(long long t_us)
{
    char digits[40];
    // Whole-number arithmetic, so nothing is rounded. The zero padding matters: 1034002 becomes
    // "1.034002", where a plain %lld would give "1.34002".
    snprintf(digits, sizeof(digits), "%lld.%06lld", t_us / 1000000, t_us % 1000000);
    char aligned[48];
    snprintf(aligned, sizeof(aligned), "%10s", digits);
    return aligned;
}

void listing_init(listing *l, data_mode mode)
{
    *l = listing{};
    l->mode = mode;
}

long long listing_deadline(const listing *l)
{
    long long when = LLONG_MAX;
    if (l->run.open) {
        when = l->run.last_us + CUT_OFF_US;
    }
    for (const frame_cutter &c : l->cut) {
        // An idle cutter still holds the time of its last frame, so collected must be checked
        // before last_us counts.
        if (c.collected > 0 && c.last_us + CUT_OFF_US < when) {
            when = c.last_us + CUT_OFF_US;
        }
    }
    return when;
}

void listing_advance(listing *l, long long t_us)
{
    // What ends first is listed first; the run goes before a frame cut off
    // at the same time.
    for (;;) {
        const long long when = listing_deadline(l);
        // Something due exactly at t_us stays pending: after a byte at 1000000 the frame survives
        // a call at 1500000 and is cut off by one at 1500001. With nothing pending, LLONG_MAX ends
        // the loop here.
        if (when >= t_us) {
            return;
        }
        if (l->run.open && l->run.last_us + CUT_OFF_US == when) {
            list_run(l);
            continue;
        }
        for (int dir = 0; dir < DIR_COUNT; ++dir) {
            const frame_cutter &c = l->cut[dir];
            if (c.collected > 0 && c.last_us + CUT_OFF_US == when) {
                cut_off(l, dir, when, "cut off after 500 ms: ");
                // One item per pass, because listing it changes what is due next; the deadline is
                // worked out afresh.
                break;
            }
        }
    }
}

void listing_bytes(listing *l, long long t_us, int dir, const uint8_t *bytes, size_t count)
{
    CHECK(dir >= 0 && dir < DIR_COUNT);
    // Must come before the loop, or a late byte would be added to a frame that has already timed
    // out.
    listing_advance(l, t_us);
    for (size_t i = 0; i < count; ++i) {
        take_byte(l, t_us, dir, bytes[i]);
    }
}

void listing_end(listing *l, long long t_us)
{
    listing_advance(l, t_us);
    if (l->run.open) {
        list_run(l);
    }
    for (int dir = 0; dir < DIR_COUNT; ++dir) {
        if (l->cut[dir].collected > 0) {
            cut_off(l, dir, t_us, "cut off at the end: ");
        }
    }
}
