// The tap's listing in the test's own process: the line of every frame
// type, the framing of junk (as the receivers cut it), the 500 ms cut-off
// at its very edge, the runs of MSG_COMPUTE_DATA in the three data modes,
// and the property that makes a dump list what the live tap listed: the
// lines depend on the bytes and their times only, however often the clock
// is looked at in between.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "listing.h"
#include "text_util.h"

namespace {

using namespace std::string_literals;

constexpr long long SECOND = 1000000;

void feed(listing &l, long long t_us, int dir, const std::string &bytes)
{
    listing_bytes(&l, t_us, dir, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The lines listed, each without its time column.
std::vector<std::string> untimed(const listing &l)
{
    std::vector<std::string> out;
    for (const std::string &line : split_lines(l.text)) {
        out.push_back(line.size() > 11 ? line.substr(11) : line);
    }
    return out;
}

// The one frame `bytes` alone, listed at 1 s in direction `dir`; the
// listing ends 1 ms later.
std::vector<std::string> listed_alone(const std::string &bytes, data_mode mode = data_mode::each,
                                      int dir = DIR_MODULE_TO_APP)
{
    listing l;
    listing_init(&l, mode);
    feed(l, SECOND, dir, bytes);
    listing_end(&l, SECOND + 1000);
    return untimed(l);
}

struct frame_case {
    const char *name;
    message msg;
    const char *line; // without time and direction
};

void PrintTo(const frame_case &c, std::ostream *os)
{
    *os << c.name;
}

class FrameLine : public ::testing::TestWithParam<frame_case> {};

TEST_P(FrameLine, IsTheTypeNameAndItsFields)
{
    const std::vector<std::string> lines = listed_alone(encode_frame(GetParam().msg));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("mod>app ") + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, FrameLine,
    ::testing::Values(
        frame_case{"ok", make_message(MSG_OK), "MSG_OK"},
        frame_case{"error", make_message(MSG_ERROR), "MSG_ERROR"},
        frame_case{"abort", make_message(MSG_ABORT), "MSG_ABORT"},
        frame_case{"done", make_message(MSG_DONE), "MSG_DONE"},
        frame_case{"get_version", make_message(MSG_GET_VERSION), "MSG_GET_VERSION"},
        frame_case{"version", make_version(1, 0, 1), "MSG_VERSION 1.0.1"},
        frame_case{"version_wide", make_version(255, 0, 17), "MSG_VERSION 255.0.17"},
        frame_case{"startup", make_startup("VOK-SEM-2"), "MSG_STARTUP text=\"VOK-SEM-2\""},
        // Peer text that could act on a terminal is escaped as the programs log it.
        frame_case{"startup_escaped", make_startup("\x1b[2J\nA\x7f"),
                   "MSG_STARTUP text=\"\\x1b[2J\\x0aA\\x7f\\x00\\x00\""},
        frame_case{"set_compute_default", make_default_set_compute(),
                   "MSG_SET_COMPUTE c_re=-0.40000000000000002 c_im=0.59999999999999998 "
                   "d_re=0.0050000000000000001 d_im=-0.0045833333333333334 n=60"},
        frame_case{"set_compute_signs", make_set_compute(-0.0, INFINITY, -INFINITY, 1e300, 255),
                   "MSG_SET_COMPUTE c_re=-0 c_im=inf d_re=-inf d_im=1.0000000000000001e+300 n=255"},
        frame_case{"compute_chunk_0", make_compute(0, -1.6, 1.1, 64, 48),
                   "MSG_COMPUTE cid=0 re=-1.6000000000000001 im=1.1000000000000001 n_re=64 n_im=48"},
        frame_case{"compute_last", make_compute(255, 1.28, -0.88, 255, 1),
                   "MSG_COMPUTE cid=255 re=1.28 im=-0.88 n_re=255 n_im=1"},
        frame_case{"compute_data", make_compute_data(0, 0, 0, 3), "MSG_COMPUTE_DATA cid=0 i_re=0 i_im=0 iter=3"},
        frame_case{"compute_data_high", make_compute_data(99, 63, 47, 61),
                   "MSG_COMPUTE_DATA cid=99 i_re=63 i_im=47 iter=61"}),
    [](const ::testing::TestParamInfo<frame_case> &info) { return std::string(info.param.name); });

// The doubles of the listing give back the very bits on the wire.
TEST(Listing, DoublesAreExact)
{
    const double values[] = {
        -0.4, 0.1, 1.0 / 3, -1.6 + 64 * 0.005, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN,
        -0.0, 0.0, 4.9406564584124654e-324, 2.2250738585072009e-308, 123456789.123456789,
    };
    for (double v : values) {
        const std::vector<std::string> lines = listed_alone(encode_frame(make_compute(1, v, -v, 1, 1)));
        ASSERT_EQ(lines.size(), 1u);
        const std::string &line = lines[0];
        const size_t re = line.find(" re=");
        const size_t im = line.find(" im=");
        ASSERT_NE(re, std::string::npos) << line;
        ASSERT_NE(im, std::string::npos) << line;
        const double back_re = std::strtod(line.c_str() + re + 4, nullptr);
        const double back_im = std::strtod(line.c_str() + im + 4, nullptr);
        EXPECT_EQ(std::memcmp(&back_re, &v, sizeof(v)), 0) << line;
        const double minus = -v;
        EXPECT_EQ(std::memcmp(&back_im, &minus, sizeof(v)), 0) << line;
    }
}

TEST(Listing, LineShowsTheTimeAndTheDirection)
{
    listing l;
    listing_init(&l, data_mode::each);
    feed(l, 512345, DIR_APP_TO_MODULE, encode_frame(make_message(MSG_GET_VERSION)));
    feed(l, 512901, DIR_MODULE_TO_APP, encode_frame(make_version(1, 0, 1)));
    feed(l, 123456 * SECOND + 7, DIR_MODULE_TO_APP, encode_frame(make_message(MSG_OK)));
    EXPECT_EQ(l.text, "  0.512345 app>mod MSG_GET_VERSION\n"
                      "  0.512901 mod>app MSG_VERSION 1.0.1\n"
                      "123456.000007 mod>app MSG_OK\n");
}

// Every byte that is no message type is a line of its own; every type byte
// starts a frame of its length, which the end of the listing finds cut off.
TEST(Listing, EveryFirstByteIsATypeOrUnknown)
{
    for (int b = 0; b < 256; ++b) {
        const std::vector<std::string> lines = listed_alone(std::string(1, static_cast<char>(b)));
        char want[64];
        if (b <= MSG_COMPUTE_DATA) {
            snprintf(want, sizeof(want), "mod>app cut off at the end: %02x", b);
        } else {
            snprintf(want, sizeof(want), "mod>app unknown byte 0x%02x", b);
        }
        ASSERT_EQ(lines.size(), 1u) << b;
        EXPECT_EQ(lines[0], want);
    }
}

// Junk as the receivers see it: a frame with a wrong checksum is listed
// whole, bytes that are no type one by one, and what follows is framed
// again from the next byte.
TEST(Listing, JunkIsCutAsTheReceiversCutIt)
{
    std::string bytes = "\x05\x01\x00\x01\x00"s; // MSG_VERSION 1.0.1 with a checksum of 0
    bytes += "\x99\xff";
    bytes += encode_frame(make_message(MSG_DONE));
    bytes += "\x03\x00"s; // MSG_DONE with a wrong checksum
    bytes += "\x0a";
    const std::vector<std::string> lines = listed_alone(bytes);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "mod>app bad checksum: 05 01 00 01 00",
                         "mod>app unknown byte 0x99",
                         "mod>app unknown byte 0xff",
                         "mod>app MSG_DONE",
                         "mod>app bad checksum: 03 00",
                         "mod>app unknown byte 0x0a",
                     }));
}

// A frame split between two reads at any point is the same frame, listed
// at the time of the read that completes it.
TEST(Listing, FrameSplitAnywhereIsOneFrame)
{
    const std::string frame = encode_frame(make_default_set_compute());
    const std::vector<std::string> whole = listed_alone(frame, data_mode::each, DIR_APP_TO_MODULE);
    ASSERT_EQ(whole.size(), 1u);
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        listing l;
        listing_init(&l, data_mode::each);
        feed(l, SECOND, DIR_APP_TO_MODULE, frame.substr(0, cut));
        EXPECT_EQ(l.text, "") << cut;
        feed(l, SECOND + 499999, DIR_APP_TO_MODULE, frame.substr(cut));
        EXPECT_EQ(l.text, "  1.499999 " + whole[0] + "\n") << cut;
    }
}

// The next byte within 500 ms continues the frame; one later than that
// comes after the cut-off, which is listed at the time it happened: 500 ms
// after the last byte. Each direction has its own frame.
TEST(Listing, FrameCutOffAfter500ms)
{
    struct gap_case {
        long long gap_us;
        std::vector<std::string> want;
    };
    const std::string frame = encode_frame(make_default_set_compute());
    const std::string head = frame.substr(0, 3); // 07 9a 99: the type and two bytes of c_re
    const std::string rest = frame.substr(3);
    const gap_case cases[] = {
        {CUT_OFF_US, {"  1.500000 app>mod MSG_SET_COMPUTE c_re=-0.40000000000000002 c_im=0.59999999999999998 "
                      "d_re=0.0050000000000000001 d_im=-0.0045833333333333334 n=60"}},
        {CUT_OFF_US + 1,
         {"  1.500000 app>mod cut off after 500 ms: 07 9a 99",
          // The rest is junk then: its bytes are framed from the first one.
          "  1.500001 app>mod unknown byte 0x99"}},
    };
    for (const gap_case &c : cases) {
        listing l;
        listing_init(&l, data_mode::each);
        feed(l, SECOND, DIR_APP_TO_MODULE, head);
        // The other direction goes on meanwhile.
        feed(l, SECOND + 100, DIR_MODULE_TO_APP, encode_frame(make_message(MSG_OK)));
        EXPECT_EQ(listing_deadline(&l), SECOND + CUT_OFF_US);
        feed(l, SECOND + c.gap_us, DIR_APP_TO_MODULE, rest.substr(0, 1));
        std::vector<std::string> lines = split_lines(l.text);
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], "  1.000100 mod>app MSG_OK");
        lines.erase(lines.begin());
        if (c.gap_us == CUT_OFF_US) {
            EXPECT_TRUE(lines.empty()) << l.text;
            feed(l, SECOND + c.gap_us, DIR_APP_TO_MODULE, rest.substr(1));
            lines = split_lines(l.text);
            lines.erase(lines.begin());
        }
        EXPECT_EQ(lines, c.want) << c.gap_us;
    }
}

// The clock alone ends a frame too: listing_advance lists the cut-off once
// its time has passed, and not before.
TEST(Listing, ClockCutsOffAWaitingFrame)
{
    listing l;
    listing_init(&l, data_mode::chunk);
    feed(l, 2 * SECOND, DIR_MODULE_TO_APP, "\x07\x00\x00"s);
    listing_advance(&l, 2 * SECOND + CUT_OFF_US);
    EXPECT_EQ(l.text, "");
    listing_advance(&l, 3 * SECOND);
    EXPECT_EQ(l.text, "  2.500000 mod>app cut off after 500 ms: 07 00 00\n");
    EXPECT_EQ(listing_deadline(&l), std::numeric_limits<long long>::max());
}

// The chunk of the module's stream, 64 x 48 frames in row order and then
// MSG_DONE, each frame at its own time.
void feed_chunk(listing &l, long long t_us, uint8_t cid, int n_re = 64, int n_im = 48)
{
    for (int q = 0; q < n_im; ++q) {
        for (int p = 0; p < n_re; ++p) {
            feed(l, t_us++, DIR_MODULE_TO_APP,
                 encode_frame(make_compute_data(cid, static_cast<uint8_t>(p), static_cast<uint8_t>(q), 7)));
        }
    }
}

// --data=chunk: a run of one cid is one line with its count and its first
// and last pixel, listed at the time of its last frame when the run ends:
// at another frame (of either direction), another cid, a 500 ms pause, or
// the end of the listing.
TEST(Listing, RunOfComputeDataIsOneLine)
{
    listing l;
    listing_init(&l, data_mode::chunk);
    feed_chunk(l, SECOND, 0);
    EXPECT_EQ(l.text, "");
    feed(l, SECOND + 5000, DIR_MODULE_TO_APP, encode_frame(make_message(MSG_DONE)));
    feed_chunk(l, 2 * SECOND, 1, 3, 2);
    feed_chunk(l, 2 * SECOND + 10, 2, 2, 1); // another cid
    feed_chunk(l, 3 * SECOND, 3, 1, 1);
    feed(l, 3 * SECOND + 1, DIR_APP_TO_MODULE, encode_frame(make_message(MSG_ABORT))); // the other direction
    feed_chunk(l, 4 * SECOND, 4, 2, 2);
    listing_advance(&l, 4 * SECOND + 3 + CUT_OFF_US); // not yet a pause
    feed_chunk(l, 5 * SECOND, 5, 1, 1);
    listing_advance(&l, 5 * SECOND + CUT_OFF_US + 1); // a pause
    feed_chunk(l, 7 * SECOND, 6, 4, 1);
    feed(l, 7 * SECOND + 3, DIR_APP_TO_MODULE, "\x09\x05"s); // a frame still open at the end
    listing_end(&l, 7 * SECOND + 100000);
    EXPECT_EQ(l.text, "  1.003071 mod>app MSG_COMPUTE_DATA x3072 cid=0 first=0,0 last=63,47\n"
                      "  1.005000 mod>app MSG_DONE\n"
                      "  2.000005 mod>app MSG_COMPUTE_DATA x6 cid=1 first=0,0 last=2,1\n"
                      "  2.000011 mod>app MSG_COMPUTE_DATA x2 cid=2 first=0,0 last=1,0\n"
                      "  3.000000 mod>app MSG_COMPUTE_DATA x1 cid=3 first=0,0 last=0,0\n"
                      "  3.000001 app>mod MSG_ABORT\n"
                      "  4.000003 mod>app MSG_COMPUTE_DATA x4 cid=4 first=0,0 last=1,1\n"
                      "  5.000000 mod>app MSG_COMPUTE_DATA x1 cid=5 first=0,0 last=0,0\n"
                      "  7.000003 mod>app MSG_COMPUTE_DATA x4 cid=6 first=0,0 last=3,0\n"
                      "  7.100000 app>mod cut off at the end: 09 05\n");
}

// --data=each lists every frame, --data=none none of them; the other frames
// are the same in all three modes.
TEST(Listing, DataModesEachAndNone)
{
    for (data_mode mode : {data_mode::each, data_mode::none}) {
        listing l;
        listing_init(&l, mode);
        feed_chunk(l, SECOND, 9, 2, 2);
        feed(l, 2 * SECOND, DIR_MODULE_TO_APP, encode_frame(make_message(MSG_DONE)));
        listing_end(&l, 3 * SECOND);
        if (mode == data_mode::each) {
            EXPECT_EQ(l.text, "  1.000000 mod>app MSG_COMPUTE_DATA cid=9 i_re=0 i_im=0 iter=7\n"
                              "  1.000001 mod>app MSG_COMPUTE_DATA cid=9 i_re=1 i_im=0 iter=7\n"
                              "  1.000002 mod>app MSG_COMPUTE_DATA cid=9 i_re=0 i_im=1 iter=7\n"
                              "  1.000003 mod>app MSG_COMPUTE_DATA cid=9 i_re=1 i_im=1 iter=7\n"
                              "  2.000000 mod>app MSG_DONE\n");
        } else {
            EXPECT_EQ(l.text, "  2.000000 mod>app MSG_DONE\n");
        }
    }
}

// A tiny deterministic generator, so that a failure can be repeated.
struct lcg {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// The live tap looks at the clock whenever its poll returns; a dump only at
// the times of the reads. Both must list the same: for streams of frames,
// junk and pauses around 500 ms, listing with extra clock looks in between
// gives the same text as listing without.
TEST(Listing, ClockLooksInBetweenChangeNothing)
{
    const std::string frames[] = {
        encode_frame(make_compute_data(1, 2, 3, 4)), encode_frame(make_compute_data(2, 0, 0, 1)),
        encode_frame(make_message(MSG_DONE)),        encode_frame(make_default_set_compute()),
        std::string("\x99"),                         std::string("\x07\x01\x02"),
        encode_frame(make_version(1, 0, 1)),
    };
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        for (data_mode mode : {data_mode::chunk, data_mode::each}) {
            lcg rng{seed};
            listing plain;
            listing looked;
            listing_init(&plain, mode);
            listing_init(&looked, mode);
            long long t = 0;
            for (int i = 0; i < 40; ++i) {
                const uint32_t step = rng.next() % 4;
                const long long gap = step == 0 ? CUT_OFF_US : step == 1 ? CUT_OFF_US + 1 : rng.next() % 300000;
                if (rng.next() % 2) {
                    listing_advance(&looked, t + rng.next() % (gap + 1));
                }
                t += gap;
                const int dir = static_cast<int>(rng.next() % 2);
                const std::string &f = frames[rng.next() % 7];
                const size_t cut = rng.next() % (f.size() + 1);
                for (listing *l : {&plain, &looked}) {
                    feed(*l, t, dir, f.substr(0, cut));
                    feed(*l, t, dir, f.substr(cut));
                }
            }
            listing_advance(&looked, t + 2 * CUT_OFF_US);
            listing_end(&plain, t + 3 * CUT_OFF_US);
            listing_end(&looked, t + 3 * CUT_OFF_US);
            ASSERT_EQ(looked.text, plain.text) << "seed " << seed;
        }
    }
}

} // namespace
