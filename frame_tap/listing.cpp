#include "listing.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "check.h"
#include "text.h"

namespace {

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
    std::string out = message_type_name(m.type);
    char fields[256];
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

// One item of the cutter of direction `dir`, at the item's own time.
void list_item(listing *l, int dir, const cut_item &item, const char *cut_off_why)
{
    const long long t_us = item.at_us;
    const size_t len = static_cast<size_t>(item.len);
    switch (item.kind) {
    case cut_kind::frame:
        if (item.msg.type == MSG_COMPUTE_DATA) {
            list_compute_data(l, t_us, dir, item.msg);
        } else {
            list(l, t_us, dir, describe(item.msg));
        }
        break;
    case cut_kind::refused:
        list(l, t_us, dir, "bad checksum: " + hex_text(item.bytes, len));
        break;
    case cut_kind::unknown: {
        char what[32];
        snprintf(what, sizeof(what), "unknown byte 0x%02x", item.bytes[0]);
        list(l, t_us, dir, what);
        break;
    }
    case cut_kind::cut_off:
        list(l, t_us, dir, std::string(cut_off_why) + hex_text(item.bytes, len));
        break;
    }
}

constexpr const char *CUT_OFF_IN_TIME = "cut off after 500 ms: ";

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
    for (frame_cutter &c : l->cut) {
        cutter_init(&c);
    }
}

long long listing_deadline(const listing *l)
{
    long long when = LLONG_MAX;
    if (l->run.open) {
        when = l->run.last_us + CUT_OFF_US;
    }
    for (const frame_cutter &c : l->cut) {
        when = std::min(when, cutter_deadline(&c));
    }
    return when;
}

void listing_advance(listing *l, long long t_us)
{
    // What ends first is listed first; the run goes before a frame cut off
    // at the same time.
    for (;;) {
        const long long when = listing_deadline(l);
        if (when >= t_us) {
            return;
        }
        if (l->run.open && l->run.last_us + CUT_OFF_US == when) {
            list_run(l);
            continue;
        }
        for (int dir = 0; dir < DIR_COUNT; ++dir) {
            cut_item item;
            if (cutter_deadline(&l->cut[dir]) == when && cutter_expire(&l->cut[dir], t_us, &item)) {
                list_item(l, dir, item, CUT_OFF_IN_TIME);
                break;
            }
        }
    }
}

void listing_bytes(listing *l, long long t_us, int dir, const uint8_t *bytes, size_t count)
{
    CHECK(dir >= 0 && dir < DIR_COUNT);
    listing_advance(l, t_us);
    frame_cutter &c = l->cut[dir];
    cutter_feed(&c, bytes, count, t_us);
    for (cut_item item; cutter_next(&c, &item);) {
        list_item(l, dir, item, CUT_OFF_IN_TIME);
    }
}

void listing_end(listing *l, long long t_us)
{
    listing_advance(l, t_us);
    if (l->run.open) {
        list_run(l);
    }
    for (int dir = 0; dir < DIR_COUNT; ++dir) {
        cut_item item;
        if (cutter_end(&l->cut[dir], t_us, &item)) {
            list_item(l, dir, item, "cut off at the end: ");
        }
    }
}
