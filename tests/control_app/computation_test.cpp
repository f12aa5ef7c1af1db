// The computation controller driven event by event in the test process, as
// the event loop drives it: keys and module messages in, replies, log lines,
// the grid and the window's picture out. The window is the real one, on the
// test program's private X server.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "computation.h"
#include "events.h"
#include "expected_picture.h"
#include "frame_peer.h"
#include "julia.h"
#include "message.h"
#include "output_capture.h"
#include "xvfb.h"
#include "xwin_sdl.h"

namespace {

using expected::H;
using expected::W;

bool same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// Every field of the record, doubles in hexadecimal, for comparisons that
// show what changed.
std::string fields(const struct computation &c)
{
    char buf[600];
    snprintf(buf, sizeof(buf),
             "region %a %a %a %a size %d x %d c %a %a d %a %a n %d cur %d %d chunk %a %a size %d x %d chunks %d "
             "cid %d grid %p img %p computing %d",
             c.re_min, c.im_min, c.re_max, c.im_max, c.grid_w, c.grid_h, c.c_re, c.c_im, c.d_re, c.d_im, c.n,
             c.cur_x, c.cur_y, c.chunk_re, c.chunk_im, c.chunk_n_re, c.chunk_n_im, c.nbr_chunks, c.cid,
             static_cast<void *>(c.grid), static_cast<void *>(c.img), c.computing ? 1 : 0);
    return buf;
}

class ComputationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!xvfb_display().empty()) {
            xwin_init(W, H);
            window_open = true;
        }
    }
    static void TearDownTestSuite()
    {
        if (window_open) {
            xwin_close();
            window_open = false;
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(window_open) << "no X server for the window";
        computation_init();
        grid.assign(static_cast<size_t>(W) * H, 0);
        img.assign(static_cast<size_t>(W) * H * 3, 0);
        computation.grid = grid.data();
        computation.img = img.data();
        err = std::make_unique<output_capture>(STDERR_FILENO);
    }
    void TearDown() override
    {
        err.reset();
        computation.grid = nullptr;
        computation.img = nullptr;
    }

    // What the event loop hands the controller: a reply preset to nothing.
    message key(int type)
    {
        message reply{};
        reply.type = REPLY_NONE;
        handle_keyboard_event(type, &reply);
        return reply;
    }
    message receive(const message &msg)
    {
        message reply{};
        reply.type = REPLY_NONE;
        handle_message(&msg, &reply);
        return reply;
    }

    // Starts a computation and lets the module finish chunks until chunk
    // `k` is the current one; the log is consumed.
    void run_to_chunk(int k)
    {
        ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
        for (int i = 0; i < k; ++i) {
            ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
        }
        ASSERT_EQ(computation.cid, k);
        err->take();
    }

    std::vector<uint8_t> grid;
    std::vector<uint8_t> img;
    std::unique_ptr<output_capture> err;
    static bool window_open;
};

bool ComputationTest::window_open = false;

TEST_F(ComputationTest, DefaultsAndDerivedSteps)
{
    EXPECT_EQ(computation_defaults.d_re, 0.0);
    EXPECT_EQ(computation_defaults.d_im, 0.0);
    EXPECT_EQ(computation_defaults.grid, nullptr);
    EXPECT_EQ(computation.re_min, -1.6);
    EXPECT_EQ(computation.im_min, -1.1);
    EXPECT_EQ(computation.re_max, 1.6);
    EXPECT_EQ(computation.im_max, 1.1);
    EXPECT_EQ(computation.grid_w, 640);
    EXPECT_EQ(computation.grid_h, 480);
    EXPECT_EQ(computation.c_re, -0.4);
    EXPECT_EQ(computation.c_im, 0.6);
    EXPECT_EQ(computation.n, 60);
    EXPECT_EQ(computation.chunk_n_re, 64);
    EXPECT_EQ(computation.chunk_n_im, 48);
    EXPECT_TRUE(same_bits(computation.d_re, 0.005));
    EXPECT_TRUE(same_bits(computation.d_im, -0.004583333333333333));
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(computation.nbr_chunks, 0);
}

TEST_F(ComputationTest, DigitStartsWithChunkZero)
{
    const message reply = key(EV_COMPUTE);
    EXPECT_EQ(err->take(), "INFO: Set new computation resolution 640x480 no. of chunks: 100\n"
                           "INFO: New computation chunk id: 0 for part 64 x 48\n");
    ASSERT_EQ(reply.type, MSG_COMPUTE);
    EXPECT_EQ(reply.data.compute.cid, 0);
    EXPECT_TRUE(same_bits(reply.data.compute.re, -1.6));
    EXPECT_TRUE(same_bits(reply.data.compute.im, 1.1));
    EXPECT_EQ(reply.data.compute.n_re, 64);
    EXPECT_EQ(reply.data.compute.n_im, 48);
    EXPECT_TRUE(computation.computing);
    EXPECT_EQ(computation.nbr_chunks, 100);
}

// Every MSG_DONE asks for the next chunk, whose origin is accumulated chunk
// by chunk; the last one ends the computation and asks for nothing.
TEST_F(ComputationTest, DoneWalksEveryChunkInOrder)
{
    const std::vector<expected::origin> origins = expected::chunk_origins();
    ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
    err->take();
    std::vector<expected::origin> asked{{-1.6, 1.1}};
    for (int k = 1; k < 100; ++k) {
        const message reply = receive(make_message(MSG_DONE));
        ASSERT_EQ(reply.type, MSG_COMPUTE) << "chunk " << k;
        EXPECT_EQ(reply.data.compute.cid, k);
        EXPECT_EQ(reply.data.compute.n_re, 64);
        EXPECT_EQ(reply.data.compute.n_im, 48);
        EXPECT_EQ(computation.cur_x, 64 * (k % 10)) << "chunk " << k;
        EXPECT_EQ(computation.cur_y, 48 * (k / 10)) << "chunk " << k;
        EXPECT_TRUE(same_bits(reply.data.compute.re, origins[k].re)) << "chunk " << k;
        EXPECT_TRUE(same_bits(reply.data.compute.im, origins[k].im)) << "chunk " << k;
        EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 1\n"
                               "INFO: Prepare new chunk of data cid: " + std::to_string(k) + "\n");
        asked.push_back({reply.data.compute.re, reply.data.compute.im});
    }
    EXPECT_TRUE(same_bits(asked[1].re, -1.28));
    EXPECT_TRUE(same_bits(asked[9].re, 1.2800000000000002));
    EXPECT_TRUE(same_bits(asked[10].re, -1.6));
    EXPECT_TRUE(same_bits(asked[10].im, 0.8800000000000001));
    EXPECT_TRUE(same_bits(asked[99].re, 1.2800000000000002));
    EXPECT_TRUE(same_bits(asked[99].im, -0.8799999999999998));

    // The last chunk: computing ends, nothing is sent, the picture is still
    // coloured. A further MSG_DONE does the same again.
    grid[12345] = 30;
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 1\n");
    EXPECT_EQ(img, expected::colours(grid));
    grid[12346] = 45;
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 0\n");
    EXPECT_EQ(img, expected::colours(grid));
    EXPECT_TRUE(expected::window_shows(img));
}

TEST_F(ComputationTest, ComputeDataLandsAtTheChunkOffset)
{
    run_to_chunk(13); // column 192, row 48
    std::vector<uint8_t> want = grid;
    struct {
        uint8_t i_re, i_im, iter;
    } pixels[] = {{0, 0, 7}, {63, 47, 9}, {5, 2, 60}, {200, 0, 3} /* outside the chunk, inside the grid */};
    for (const auto &p : pixels) {
        EXPECT_EQ(receive(make_compute_data(13, p.i_re, p.i_im, p.iter)).type, REPLY_NONE);
        want[static_cast<size_t>(192 + p.i_re) + static_cast<size_t>(48 + p.i_im) * W] = p.iter;
    }
    EXPECT_EQ(err->take(), "");
    EXPECT_EQ(grid, want);

    // Pixels are not coloured one by one: only the chunk's MSG_DONE shows them.
    EXPECT_EQ(img, std::vector<uint8_t>(img.size(), 0));
    receive(make_message(MSG_DONE));
    EXPECT_EQ(img, expected::colours(grid));
    EXPECT_TRUE(expected::window_shows(expected::colours(want)));
}

TEST_F(ComputationTest, ComputeDataBeyondTheGridIsRefused)
{
    run_to_chunk(99); // column 576, row 432
    receive(make_compute_data(99, 63, 47, 5)); // offset 307199, the last byte
    EXPECT_EQ(grid.back(), 5);
    EXPECT_EQ(err->take(), "");
    const std::vector<uint8_t> before = grid;
    receive(make_compute_data(99, 64, 47, 6)); // offset 307200
    receive(make_compute_data(99, 255, 255, 6));
    EXPECT_EQ(grid, before);
    // The warning has no line end: the next line continues it.
    receive(make_message(MSG_OK));
    EXPECT_EQ(err->take(), "WARN: received grid results is out of range of the current grid"
                           "WARN: received grid results is out of range of the current grid"
                           "INFO: Receive ok from module\n");
}

TEST_F(ComputationTest, ComputeDataRefusals)
{
    // Outside a computation.
    receive(make_compute_data(0, 1, 1, 9));
    EXPECT_EQ(err->take(), "WARN: Module sends new data without computing \n");

    // For another chunk than the current one: the received id comes first.
    run_to_chunk(4);
    receive(make_compute_data(3, 1, 1, 9));
    EXPECT_EQ(err->take(), "WARN: received compute data has cid 3 which is different from cid 4 - cannot align data "
                           "to the grid properly\n");
    receive(make_compute_data(5, 1, 1, 9));
    EXPECT_EQ(err->take(), "WARN: received compute data has cid 5 which is different from cid 4 - cannot align data "
                           "to the grid properly\n");
    EXPECT_EQ(grid, std::vector<uint8_t>(grid.size(), 0));
}

// Commands refused during a computation leave the schedule where it was.
TEST_F(ComputationTest, CommandsRefusedWhileComputing)
{
    run_to_chunk(3);
    const std::string before = fields(computation);
    struct {
        int type;
        const char *log;
    } cases[] = {
        {EV_COMPUTE, "WARN: New computation requested but it is discarded due on ongoing computation\n"},
        {EV_SET_COMPUTE, "WARN: New computation parameters requested but it is discarded due to on ongoing "
                         "computation\n"},
        {EV_RESET_CHUNK, "WARN: Chunk reset request discarded, it is currently computing\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(key(c.type).type, REPLY_NONE) << c.log;
        EXPECT_EQ(err->take(), c.log);
        EXPECT_EQ(fields(computation), before) << c.log;
    }
}

TEST_F(ComputationTest, ResetChunkWhileIdleOnlyLogs)
{
    run_to_chunk(2);
    key(EV_ABORT);
    err->take();
    const std::string before = fields(computation);
    EXPECT_EQ(key(EV_RESET_CHUNK).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "INFO: Chunk reset request\n");
    EXPECT_EQ(fields(computation), before);
}

TEST_F(ComputationTest, AbortWithAndWithoutComputation)
{
    message reply = key(EV_ABORT);
    EXPECT_EQ(reply.type, MSG_ABORT);
    EXPECT_EQ(err->take(), "WARN: Abort requested but it is not computing\n");
    EXPECT_FALSE(computation.computing);

    run_to_chunk(1);
    reply = key(EV_ABORT);
    EXPECT_EQ(reply.type, MSG_ABORT);
    EXPECT_EQ(err->take(), "");
    EXPECT_FALSE(computation.computing);
}

// The module finished its chunk before the abort reached it: the chunk's
// MSG_DONE still counts and repaints, but asks for nothing more, and data
// that still comes is refused.
TEST_F(ComputationTest, DoneAfterAbortAsksForNoFurtherChunk)
{
    run_to_chunk(5);
    grid[0] = 20;
    ASSERT_EQ(key(EV_ABORT).type, MSG_ABORT);
    err->take();
    receive(make_compute_data(5, 0, 0, 9));
    EXPECT_EQ(err->take(), "WARN: Module sends new data without computing \n");

    memset(img.data(), 0xAA, img.size());
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 0\n");
    EXPECT_EQ(computation.cid, 6);
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(img, expected::colours(grid));
    EXPECT_TRUE(expected::window_shows(img));

    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(computation.cid, 7);

    // A new start begins again at chunk 0.
    const message reply = key(EV_COMPUTE);
    ASSERT_EQ(reply.type, MSG_COMPUTE);
    EXPECT_EQ(reply.data.compute.cid, 0);
    EXPECT_TRUE(same_bits(reply.data.compute.re, -1.6));
    EXPECT_TRUE(same_bits(reply.data.compute.im, 1.1));
}

TEST_F(ComputationTest, MessagesAndTheirLines)
{
    struct {
        const char *name;
        message msg;
        const char *log;
    } cases[] = {
        {"ok", make_message(MSG_OK), "INFO: Receive ok from module\n"},
        {"error", make_message(MSG_ERROR), "WARN: Receive error from Module\n"},
        {"version with patch", make_version(1, 0, 1), "INFO: Module ver. 1.0-p1\n"},
        {"version without patch", make_version(1, 0, 0), "INFO: Module ver. 1.0\n"},
        {"version 2.7-p3", make_version(2, 7, 3), "INFO: Module ver. 2.7-p3\n"},
        {"startup", make_startup("VOK-SEM-2"), "INFO: Module restarted - 'VOK-SEM-2'\n"},
        {"get version", make_message(MSG_GET_VERSION), ""},
        {"set compute", make_default_set_compute(), ""},
        {"compute", make_compute(0, -1.6, 1.1, 64, 48), ""},
    };
    for (const auto &c : cases) {
        const std::string before = fields(computation);
        EXPECT_EQ(receive(c.msg).type, REPLY_NONE) << c.name;
        EXPECT_EQ(err->take(), c.log) << c.name;
        EXPECT_EQ(fields(computation), before) << c.name;
    }

    // The startup text has no terminator of its own: nine bytes, no more.
    message startup;
    memset(&startup, 'Z', sizeof(startup));
    startup.type = MSG_STARTUP;
    memcpy(startup.data.startup.text, "ABCDEFGHI", 9);
    receive(startup);
    EXPECT_EQ(err->take(), "INFO: Module restarted - 'ABCDEFGHI'\n");
}

TEST_F(ComputationTest, AbortFromModuleEndsTheComputation)
{
    run_to_chunk(2);
    EXPECT_EQ(receive(make_message(MSG_ABORT)).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "INFO: Abort from Module\n");
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(computation.cid, 2);
}

TEST_F(ComputationTest, SetComputeSendsTheParametersAndResetsTheSchedule)
{
    run_to_chunk(7);
    key(EV_ABORT);
    err->take();
    const message reply = key(EV_SET_COMPUTE);
    ASSERT_EQ(reply.type, MSG_SET_COMPUTE);
    EXPECT_EQ(encode_frame(reply), encode_frame(make_set_compute(-0.4, 0.6, 0.005, -0.004583333333333333, 60)));
    EXPECT_EQ(err->take(), "INFO: Set new computation resolution 640x480 no. of chunks: 100\n");
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(computation.cid, 0);
    EXPECT_EQ(computation.cur_x, 0);
    EXPECT_EQ(computation.cur_y, 0);
    EXPECT_TRUE(same_bits(computation.chunk_re, -1.6));
    EXPECT_TRUE(same_bits(computation.chunk_im, 1.1));
}

TEST_F(ComputationTest, GetVersionIsAskedInEveryState)
{
    for (bool computing : {false, true}) {
        if (computing) {
            run_to_chunk(0);
        }
        EXPECT_EQ(key(EV_GET_VERSION).type, MSG_GET_VERSION);
        EXPECT_EQ(err->take(), "INFO: Get version requested\n");
        EXPECT_EQ(computation.computing, computing);
    }
}

TEST_F(ComputationTest, LocalComputationGivesTheModulesCounts)
{
    const std::vector<uint8_t> want = expected::julia_grid();
    EXPECT_EQ(key(EV_COMPUTE_LOCAL).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "");
    EXPECT_EQ(grid, want);
    EXPECT_EQ(computation.cid, computation.nbr_chunks);
    EXPECT_EQ(computation.nbr_chunks, 100);
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(img, expected::colours(want));
    EXPECT_TRUE(expected::window_shows(img));
}

// A local computation during a remote one runs anyway; afterwards the
// schedule stands past the last chunk, so the remote chunk's data does not
// match and its MSG_DONE ends the computation.
TEST_F(ComputationTest, LocalComputationDuringARemoteOne)
{
    run_to_chunk(3);
    key(EV_COMPUTE_LOCAL);
    EXPECT_TRUE(computation.computing);
    EXPECT_EQ(computation.cid, 100);
    const std::vector<uint8_t> local = grid;
    receive(make_compute_data(3, 0, 0, 1));
    EXPECT_EQ(err->take(), "WARN: received compute data has cid 3 which is different from cid 100 - cannot align "
                           "data to the grid properly\n");
    EXPECT_EQ(grid, local);
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_FALSE(computation.computing);
}

TEST_F(ComputationTest, ClearShowsCountOneEverywhere)
{
    key(EV_COMPUTE_LOCAL);
    EXPECT_EQ(key(EV_CLEAR_BUFFER).type, REPLY_NONE);
    EXPECT_EQ(grid, std::vector<uint8_t>(grid.size(), 1));
    EXPECT_EQ(img, expected::solid(0, 0, 33));
    EXPECT_TRUE(expected::window_shows(img));
    EXPECT_EQ(err->take(), "");
}

// A repaint shows the image as last coloured, not the grid as it is now.
TEST_F(ComputationTest, RefreshRepaintsTheLastColouredImage)
{
    key(EV_COMPUTE_LOCAL);
    const std::vector<uint8_t> coloured = img;
    std::vector<uint8_t> black(img.size(), 0);
    xwin_redraw(W, H, black.data());
    ASSERT_TRUE(expected::window_shows(black));

    run_to_chunk(0);
    for (int p = 0; p < 64; ++p) {
        receive(make_compute_data(0, static_cast<uint8_t>(p), 0, 45));
    }
    EXPECT_EQ(key(EV_REFRESH).type, REPLY_NONE);
    EXPECT_EQ(img, coloured);
    EXPECT_TRUE(expected::window_shows(coloured));
}

TEST_F(ComputationTest, OtherEventTypesDoNothing)
{
    run_to_chunk(1);
    const std::string before = fields(computation);
    for (int type : {4, int(EV_QUIT), int(EV_PIPE_MESSAGE), int(EV_NONE), 12, -1}) {
        EXPECT_EQ(key(type).type, REPLY_NONE) << type;
    }
    EXPECT_EQ(fields(computation), before);
    EXPECT_EQ(err->take(), "");
}

} // namespace
