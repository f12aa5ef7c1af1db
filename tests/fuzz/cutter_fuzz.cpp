// Fuzz harness of the frame cutter: bytes fed at times the fuzzer chooses,
// looks at the clock in between, and the end of the stream, against a
// model of the framing rules of its own that takes one byte at a time.
//
// Input: operations, each a head byte and a gap byte (the time that passes
// before the operation, see gap_us):
//   head & 3 == 0 or 1  a feed: 1 + (head >> 2) bytes follow, arriving at once
//   head & 3 == 2       a look at the clock (cutter_expire until it says no)
//   head & 3 == 3       a look at the deadline: it must be the model's
// After the last operation the stream ends (cutter_end).

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_cutter.h"
#include "fuzz_check.h"

namespace {

#define REQUIRE(cond, what) FUZZ_REQUIRE("cutter_fuzz", cond, what)

// The time before an operation: often short, often within a few
// microseconds of the cut-off, sometimes long.
long long gap_us(uint8_t g)
{
    if (g < 64) {
        return g * 1000LL;
    }
    if (g < 192) {
        return FRAME_CUT_OFF_US - 64 + (g - 64);
    }
    return (g - 192) * 20000LL;
}

struct item {
    cut_kind kind;
    std::vector<uint8_t> bytes;
    long long at;

    bool operator==(const item &o) const { return kind == o.kind && bytes == o.bytes && at == o.at; }
};

int frame_length(uint8_t type)
{
    static const int lengths[10] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
    return type < 10 ? lengths[type] : 0;
}

// The framing rules, one byte at a time: a started frame whose next byte
// comes more than the cut-off after the one before it is cut off at that
// point; a byte that is no type is an item of its own; a whole frame checks
// out when its bytes sum to 0xFF.
struct model {
    std::vector<uint8_t> frame;
    int want = 0;
    long long last = 0;
    std::vector<item> out;

    long long deadline() const { return frame.empty() ? LLONG_MAX : last + FRAME_CUT_OFF_US; }

    void expire(long long t)
    {
        if (!frame.empty() && t > last + FRAME_CUT_OFF_US) {
            out.push_back({cut_kind::cut_off, frame, last + FRAME_CUT_OFF_US});
            frame.clear();
        }
    }

    void byte(long long t, uint8_t b)
    {
        expire(t);
        if (frame.empty()) {
            want = frame_length(b);
            if (want == 0) {
                out.push_back({cut_kind::unknown, {b}, t});
                return;
            }
        }
        frame.push_back(b);
        last = t;
        if (static_cast<int>(frame.size()) == want) {
            unsigned sum = 0;
            for (uint8_t x : frame) {
                sum += x;
            }
            out.push_back({(sum & 0xFF) == 0xFF ? cut_kind::frame : cut_kind::refused, frame, t});
            frame.clear();
        }
    }

    void end(long long t)
    {
        if (!frame.empty()) {
            out.push_back({cut_kind::cut_off, frame, t});
            frame.clear();
        }
    }
};

item taken(const cut_item &c)
{
    item i{c.kind, std::vector<uint8_t>(c.bytes, c.bytes + c.len), c.at_us};
    if (c.kind == cut_kind::frame) {
        // The record holds the frame: encoding it gives the frame again.
        uint8_t again[sizeof(message)];
        int len = 0;
        REQUIRE(message_encode(&c.msg, again, sizeof(again), &len), "a frame whose record does not encode");
        REQUIRE(std::vector<uint8_t>(again, again + len) == i.bytes, "a frame whose record is another frame");
    }
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    frame_cutter c;
    cutter_init(&c);
    model m;
    std::vector<item> got;
    long long now = 0;
    std::vector<uint8_t> fed;
    size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        now += gap_us(i < size ? data[i++] : 0);
        cut_item out;
        switch (head & 3) {
        case 2:
            while (cutter_expire(&c, now, &out)) {
                got.push_back(taken(out));
            }
            m.expire(now);
            break;
        case 3:
            REQUIRE(cutter_deadline(&c) == m.deadline(), "the deadline is not the model's");
            REQUIRE(cutter_in_frame(&c) == !m.frame.empty(), "a frame started where the model has none, or none");
            break;
        default: {
            fed.clear();
            for (size_t k = 0; k < 1u + (head >> 2) && i < size; ++k) {
                fed.push_back(data[i++]);
            }
            cutter_feed(&c, fed.data(), fed.size(), now);
            while (cutter_next(&c, &out)) {
                got.push_back(taken(out));
            }
            for (uint8_t b : fed) {
                m.byte(now, b);
            }
            break;
        }
        }
        REQUIRE(got == m.out, "the items differ from the model's");
    }
    cut_item out;
    if (cutter_end(&c, now, &out)) {
        got.push_back(taken(out));
    }
    m.end(now);
    REQUIRE(got == m.out, "the items at the end differ from the model's");
    REQUIRE(!cutter_in_frame(&c), "a frame started after the end");
    return 0;
}
