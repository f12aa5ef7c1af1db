// The computation controller driven event by event in the test process, as
// the event loop drives it: keys and module messages in, replies, log lines,
// the grid, the image and what the window is to show anew out. The screen
// here is what the loop's painting makes of that (main-ref.cpp): the parts
// the controller names are copied from its image. That the real window
// shows a part as it is told is the window's own test (xwin_test.cpp).

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "computation.h"
#include "app_events.h"
#include "expected_picture.h"
#include "frame_peer.h"
#include "julia.h"
#include "log_limit.h"
#include "message.h"
#include "mono_clock.h"
#include "output_capture.h"
#include "text_util.h"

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
    void SetUp() override
    {
        err = std::make_unique<output_capture>(STDERR_FILENO);
        fresh();
    }

    // The controller as it starts, with the picture's buffers, and in step
    // with its module: a first reply came (request_pairing.h), as it does
    // soon after every start. The log is consumed; the screen shows what a
    // new window shows, nothing of the picture.
    void fresh()
    {
        computation_init();
        grid.assign(static_cast<size_t>(W) * H, 0);
        img.assign(static_cast<size_t>(W) * H * 3, 0);
        screen.assign(img.size(), 0xAB);
        painted_whole = false;
        computation.grid = grid.data();
        computation.img = img.data();
        ok();
        err->take();
    }

    // Paints what the controller names, as the event loop does after every
    // event: all of the image, or a part of it; a window that was never
    // painted whole is painted whole for a part too, as the window does.
    void show()
    {
        const repaint r = computation_take_repaint();
        if (r.kind == repaint_kind::whole || (r.kind == repaint_kind::part && !painted_whole)) {
            screen = img;
            painted_whole = true;
            ++whole_repaints;
            return;
        }
        if (r.kind == repaint_kind::part) {
            ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= H)
                << "part " << r.x << "," << r.y << " " << r.w << "x" << r.h << " outside the picture";
            for (int row = r.y; row < r.y + r.h; ++row) {
                const size_t at = (static_cast<size_t>(row) * W + static_cast<size_t>(r.x)) * 3;
                std::copy(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + r.w * 3),
                          screen.begin() + static_cast<long>(at));
            }
            part_pixels += static_cast<size_t>(r.w) * static_cast<size_t>(r.h);
        }
    }
    void TearDown() override
    {
        err.reset();
        computation.grid = nullptr;
        computation.img = nullptr;
    }

    // What the event loop does: it hands the controller a reply preset to
    // nothing, writes what comes back and tells the controller how that
    // went. `error` 0: the write succeeded; else it failed with that errno.
    message key(int type, int error = 0)
    {
        message reply{};
        reply.type = REPLY_NONE;
        handle_keyboard_event(type, &reply);
        show();
        return sent(reply, error);
    }
    message receive(const message &msg, int error = 0)
    {
        message reply{};
        reply.type = REPLY_NONE;
        handle_message(&msg, &reply);
        show();
        return sent(reply, error);
    }
    message sent(const message &reply, int error)
    {
        if (reply.type != REPLY_NONE) {
            request_result(&reply, error == 0, error);
        }
        return reply;
    }

    // The module's answer to a request: MSG_OK.
    void ok() { receive(make_message(MSG_OK)); }

    // Starts a computation and lets the module finish chunks until chunk
    // `k` is the current one and its request is answered; the log is
    // consumed.
    void run_to_chunk(int k)
    {
        ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
        ok();
        for (int i = 0; i < k; ++i) {
            ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
            ok();
        }
        ASSERT_EQ(computation.cid, k);
        err->take();
    }

    // The grid as the module's frames for chunk k would leave it, with the
    // counts of `count`.
    void stream_chunk(int k, uint8_t (*count)(int, int, int))
    {
        for (int q = 0; q < expected::CHUNK_H; ++q) {
            for (int p = 0; p < expected::CHUNK_W; ++p) {
                receive(make_compute_data(static_cast<uint8_t>(k), static_cast<uint8_t>(p), static_cast<uint8_t>(q),
                                          count(k, p, q)));
            }
        }
    }

    std::vector<uint8_t> grid;
    std::vector<uint8_t> img;
    std::vector<uint8_t> screen; // what the window shows
    bool painted_whole = false;
    int whole_repaints = 0;   // since the start of the test
    size_t part_pixels = 0;   // pixels of the parts painted since the start of the test
    std::unique_ptr<output_capture> err;
};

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
        ok();
        err->take();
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
    // coloured. A further MSG_DONE counts for nothing: it changes nothing
    // and repaints nothing.
    ok();
    receive(make_compute_data(99, 5, 7, 30));
    err->take();
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_FALSE(computation.computing);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 1\n");
    const std::vector<uint8_t> shown = expected::colours(grid);
    EXPECT_EQ(img, shown);
    const std::string before = fields(computation);
    grid[12346] = 45;
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 0\n");
    EXPECT_EQ(fields(computation), before);
    EXPECT_EQ(img, shown);
    EXPECT_EQ(screen, img);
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
    EXPECT_EQ(screen, expected::colours(want));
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
    ok();

    run_to_chunk(1);
    reply = key(EV_ABORT);
    EXPECT_EQ(reply.type, MSG_ABORT);
    EXPECT_EQ(err->take(), "");
    EXPECT_FALSE(computation.computing);
}

// The module finished its chunk before the abort reached it: the chunk's
// data and MSG_DONE count for nothing, ask for nothing and repaint nothing.
TEST_F(ComputationTest, DoneAfterAbortCountsForNothing)
{
    run_to_chunk(5);
    grid[0] = 20;
    ASSERT_EQ(key(EV_ABORT).type, MSG_ABORT);
    err->take();
    receive(make_compute_data(5, 0, 0, 9));
    EXPECT_EQ(err->take(), "WARN: Module sends new data without computing \n");

    memset(img.data(), 0xAA, img.size());
    const std::vector<uint8_t> shown = img;
    const std::string before = fields(computation);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
        EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 0\n");
        EXPECT_EQ(fields(computation), before);
        EXPECT_EQ(img, shown);
    }
    ok(); // the abort's answer

    // A new start begins again at chunk 0.
    const message reply = key(EV_COMPUTE);
    ASSERT_EQ(reply.type, MSG_COMPUTE);
    EXPECT_EQ(reply.data.compute.cid, 0);
    EXPECT_TRUE(same_bits(reply.data.compute.re, -1.6));
    EXPECT_TRUE(same_bits(reply.data.compute.im, 1.1));
}

// A count for pixel (p, q) of chunk k that differs between chunks, columns
// and rows.
uint8_t pattern(int k, int p, int q)
{
    return static_cast<uint8_t>((k * 7 + p * 3 + q * 5) % 62);
}

// The grid with chunks 0 .. k - 1 in the pattern.
std::vector<uint8_t> patterned_grid(int k)
{
    std::vector<uint8_t> g(static_cast<size_t>(W) * H, 0);
    for (int c = 0; c < k; ++c) {
        for (int q = 0; q < expected::CHUNK_H; ++q) {
            for (int p = 0; p < expected::CHUNK_W; ++p) {
                g[expected::pixel_index(c, p, q)] = pattern(c, p, q);
            }
        }
    }
    return g;
}

// "a" and "1" typed while chunk `streaming` streams: the rest of that chunk
// and its MSG_DONE were on their way before the module read the abort, so
// they come before the abort's MSG_OK. They count for nothing; the new chunk
// 0 counts once its own request is answered. For chunk 0 the stale frames
// even carry the new chunk's id.
TEST_F(ComputationTest, FramesBeforeTheAnswerToTheChunkRequestCountForNothing)
{
    for (int streaming : {0, 6}) {
        SCOPED_TRACE("streaming chunk " + std::to_string(streaming));
        fresh();
        run_to_chunk(streaming);
        receive(make_compute_data(static_cast<uint8_t>(streaming), 0, 0, 61));
        ASSERT_EQ(key(EV_ABORT).type, MSG_ABORT);
        const message restart = key(EV_COMPUTE);
        ASSERT_EQ(restart.type, MSG_COMPUTE);
        EXPECT_EQ(restart.data.compute.cid, 0);
        err->take();

        const std::vector<uint8_t> before = grid;
        const std::string record = fields(computation);
        receive(make_compute_data(static_cast<uint8_t>(streaming), 1, 0, 61));
        EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
        // Data of another chunk is told as such; of chunk 0 it only cannot
        // count yet.
        const std::string data_line =
            streaming != 0 ? "WARN: received compute data has cid " + std::to_string(streaming) +
                                 " which is different from cid 0 - cannot align data to the grid properly\n"
                           : std::string("WARN: Module sends new data without computing \n");
        EXPECT_EQ(err->take(), data_line + "INFO: Module reports the computation is done computing: 0\n");
        EXPECT_EQ(grid, before);
        EXPECT_EQ(fields(computation), record);

        ok(); // the abort's
        receive(make_compute_data(0, 2, 0, 61));
        EXPECT_EQ(grid, before) << "the abort's answer opens nothing";
        err->take();
        ok(); // chunk 0's
        stream_chunk(0, pattern);
        const message next = receive(make_message(MSG_DONE));
        ASSERT_EQ(next.type, MSG_COMPUTE);
        EXPECT_EQ(next.data.compute.cid, 1);
        EXPECT_EQ(err->take(), "INFO: Receive ok from module\n"
                               "INFO: Module reports the computation is done computing: 1\n"
                               "INFO: Prepare new chunk of data cid: 1\n");
        std::vector<uint8_t> want = patterned_grid(1);
        if (streaming != 0) {
            want[expected::pixel_index(streaming, 0, 0)] = 61; // placed before the abort
        }
        EXPECT_EQ(grid, want);
    }
}

// The module's own abort (its key a) while the application's request for
// the next chunk is on its way: the module still reads that request and
// streams the chunk. When the user starts again before that chunk's MSG_DONE
// arrives, the chunk counts for nothing.
TEST_F(ComputationTest, ChunkStreamedAfterTheModulesOwnAbortCountsForNothing)
{
    run_to_chunk(3);
    stream_chunk(3, pattern);
    ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE); // chunk 4, read after the module's abort
    receive(make_message(MSG_ABORT));
    EXPECT_FALSE(computation.computing);
    ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
    err->take();

    const std::vector<uint8_t> before = grid;
    ok(); // chunk 4's request
    for (uint8_t p = 0; p < 3; ++p) {
        receive(make_compute_data(4, p, 0, pattern(4, p, 0)));
    }
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(grid, before);
    EXPECT_EQ(computation.cid, 0);
    const std::string cid_line =
        "WARN: received compute data has cid 4 which is different from cid 0 - cannot align data to the grid properly\n";
    EXPECT_EQ(err->take(), "INFO: Receive ok from module\n" + cid_line + cid_line + cid_line +
                               "INFO: Module reports the computation is done computing: 0\n");

    ok(); // chunk 0's request
    stream_chunk(0, pattern);
    const message next = receive(make_message(MSG_DONE));
    ASSERT_EQ(next.type, MSG_COMPUTE);
    EXPECT_EQ(next.data.compute.cid, 1);
    std::vector<uint8_t> want = before;
    for (int q = 0; q < expected::CHUNK_H; ++q) {
        for (int p = 0; p < expected::CHUNK_W; ++p) {
            want[expected::pixel_index(0, p, q)] = pattern(0, p, q);
        }
    }
    EXPECT_EQ(grid, want);
}

// A request that was not written expects no answer: the next answer is the
// next written request's.
TEST_F(ComputationTest, RefusedRequestExpectsNoAnswer)
{
    for (int error : {EAGAIN, EPIPE}) {
        SCOPED_TRACE(error);
        fresh();
        ASSERT_EQ(key(EV_GET_VERSION, error).type, MSG_GET_VERSION);
        ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
        ok();
        receive(make_compute_data(0, 0, 0, 44));
        EXPECT_EQ(grid[0], 44);
        EXPECT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
        err->take();
    }
}

// Until the first reply after the start, what is written may be lost in
// either program's start-up flush: it is not waited for, and a chunk
// requested then counts at once. The first reply puts the count in step.
TEST_F(ComputationTest, RequestsBeforeTheFirstReplyAreNotWaitedFor)
{
    computation_init(); // as the program starts: no reply yet
    computation.grid = grid.data();
    computation.img = img.data();
    ASSERT_EQ(key(EV_SET_COMPUTE).type, MSG_SET_COMPUTE); // lost in the module's flush, say
    ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
    receive(make_compute_data(0, 0, 0, 12));
    EXPECT_EQ(grid[0], 12) << "a chunk requested before any reply counts at once";
    ok(); // chunk 0's answer: in step from now on
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
    receive(make_compute_data(1, 0, 0, 13));
    EXPECT_EQ(grid[64], 0) << "chunk 1's frames before its answer";
    ok();
    receive(make_compute_data(1, 0, 0, 13));
    EXPECT_EQ(grid[64], 13);
    err->take();
}

// An announcement proves no restart: a module that only announced itself
// again (its key r) still answers what it had read, and still streams a
// chunk it had accepted. Here it announces after it accepted chunk 5 and
// before that chunk's frames, while the user's "a1" is on its way: chunk 5's
// frames and its MSG_DONE must not count for the new chunk 0, which counts
// from its own answer on.
TEST_F(ComputationTest, AnnouncementLeavesTheCountAsItIs)
{
    run_to_chunk(5); // chunk 5's request answered
    ASSERT_EQ(key(EV_ABORT).type, MSG_ABORT);
    ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
    receive(make_startup("VOK-SEM-2"));
    const std::vector<uint8_t> before = grid;
    stream_chunk(5, pattern);
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(computation.cid, 0);
    EXPECT_EQ(grid, before) << "chunk 5's frames counted after the announcement";
    ok(); // the abort's
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE) << "the abort's answer opened chunk 0";
    ok(); // chunk 0's
    stream_chunk(0, pattern);
    const message next = receive(make_message(MSG_DONE));
    ASSERT_EQ(next.type, MSG_COMPUTE);
    EXPECT_EQ(next.data.compute.cid, 1);
    EXPECT_EQ(grid, patterned_grid(1));
    err->take();
}

// A chunk request refused for want of room waits to be written again, the
// first one from a key as well as the next chunk's; once written it is
// waited for like any other. An abort, the user's quit or the module's
// announcement cancel it; a request refused for another reason (no reader)
// does not wait.
TEST_F(ComputationTest, ChunkRequestRefusedForWantOfRoomWaits)
{
    message waiting;
    EXPECT_FALSE(chunk_request_waiting(&waiting));
    const message first = key(EV_COMPUTE, EAGAIN);
    ASSERT_TRUE(chunk_request_waiting(&waiting));
    EXPECT_EQ(encode_frame(waiting), encode_frame(first));
    EXPECT_TRUE(computation.computing);
    request_result(&waiting, false, EAGAIN); // still no room
    ASSERT_TRUE(chunk_request_waiting(&waiting));
    request_result(&waiting, true, 0);
    EXPECT_FALSE(chunk_request_waiting(&waiting));
    ok();
    stream_chunk(0, pattern);
    const message next = receive(make_message(MSG_DONE), EAGAIN);
    ASSERT_EQ(next.type, MSG_COMPUTE);
    ASSERT_TRUE(chunk_request_waiting(&waiting));
    EXPECT_EQ(encode_frame(waiting), encode_frame(next));
    request_result(&waiting, true, 0);
    ok();
    stream_chunk(1, pattern);
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
    EXPECT_EQ(grid, patterned_grid(2));
    err->take();

    struct {
        const char *name;
        std::function<void()> cancel;
    } cancels[] = {
        {"abort", [&] { key(EV_ABORT); }},
        {"quit",
         [&] {
             message reply{};
             reply.type = REPLY_NONE;
             computation_quit(&reply);
             EXPECT_EQ(reply.type, MSG_ABORT);
         }},
        {"announcement", [&] { receive(make_startup("VOK-SEM-2")); }},
        {"module's abort", [&] { receive(make_message(MSG_ABORT)); }},
    };
    for (const auto &c : cancels) {
        SCOPED_TRACE(c.name);
        fresh();
        key(EV_COMPUTE, EAGAIN);
        ASSERT_TRUE(chunk_request_waiting(&waiting));
        c.cancel();
        EXPECT_FALSE(chunk_request_waiting(&waiting));
    }
    fresh();
    key(EV_COMPUTE, EPIPE);
    EXPECT_FALSE(chunk_request_waiting(&waiting));
    err->take();
}

// After the user quit, a chunk's MSG_DONE still counts, but nothing more is
// requested.
TEST_F(ComputationTest, NothingIsRequestedAfterTheQuit)
{
    run_to_chunk(2);
    message reply{};
    reply.type = REPLY_NONE;
    computation_quit(&reply);
    EXPECT_EQ(reply.type, MSG_ABORT);
    EXPECT_TRUE(computation.computing);
    EXPECT_EQ(receive(make_message(MSG_DONE)).type, REPLY_NONE);
    EXPECT_EQ(err->take(), "INFO: Module reports the computation is done computing: 1\n");
    EXPECT_EQ(computation.cid, 3);
}

// Lines about frames that were not expected: ten a second, the rest
// counted in one line at the first event once the second is over, or at
// the end. The lines of a normal picture are never held back.
TEST_F(ComputationTest, LinesAboutUnexpectedFramesAreLimited)
{
    for (int i = 0; i < 25; ++i) {
        receive(make_message(MSG_DONE));
        receive(make_compute_data(0, 0, 0, 1));
    }
    std::string want;
    for (int i = 0; i < 5; ++i) {
        want += "INFO: Module reports the computation is done computing: 0\n"
                "WARN: Module sends new data without computing \n";
    }
    EXPECT_EQ(err->take(), want);
    computation_report_due();
    EXPECT_EQ(err->take(), "") << "the second is not over";
    run_to_chunk(1);
    receive(make_compute_data(7, 0, 0, 1)); // another chunk's: held back too
    sleep_ms(LOG_LIMIT_WINDOW_MS);
    computation_report_due();
    EXPECT_EQ(err->take(), "WARN: 41 more lines about unexpected frames were not printed\n");
    computation_report_due();
    computation_report_now();
    EXPECT_EQ(err->take(), "");

    // A normal picture prints all of its lines.
    for (int k = 1; k < 30; ++k) {
        ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
        ok();
    }
    const std::string log = err->take();
    EXPECT_EQ(count_of(log, "INFO: Module reports the computation is done computing: 1\n"), 29u);
    EXPECT_EQ(count_of(log, "INFO: Prepare new chunk of data cid: "), 29u);

    // At the end a count is printed whatever the time.
    for (int i = 0; i < 12; ++i) {
        receive(make_compute_data(99, 0, 0, 1));
    }
    err->take();
    computation_report_now();
    EXPECT_EQ(err->take(), "WARN: 2 more lines about unexpected frames were not printed\n");
}

// Frames that answer nothing (a reply with nothing outstanding, an
// announcement, the module's abort) a peer can send without end, and so can
// it data outside the grid, whose line has no end of its own: ten lines a
// second of each kind, the rest counted. A reply to a request is always told.
TEST_F(ComputationTest, FramesThatAnswerNothingAndDataOutOfRangeAreLimited)
{
    const std::string count_line = " more lines about frames that answer nothing were not printed\n";
    const struct {
        const char *name;
        message msg;
        const char *line;
    } kinds[] = {
        {"ok", make_message(MSG_OK), "INFO: Receive ok from module\n"},
        {"error", make_message(MSG_ERROR), "WARN: Receive error from Module\n"},
        {"version", make_version(1, 0, 1), "INFO: Module ver. 1.0-p1\n"},
        {"announcement", make_startup("VOK-SEM-2"), "INFO: Module restarted - 'VOK-SEM-2'\n"},
        {"module's abort", make_message(MSG_ABORT), "INFO: Abort from Module\n"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        fresh();
        for (int i = 0; i < 1000; ++i) {
            receive(k.msg);
        }
        std::string ten;
        for (int i = 0; i < LOG_LIMIT_LINES; ++i) {
            ten += k.line;
        }
        EXPECT_EQ(err->take(), ten);
        computation_report_now();
        EXPECT_EQ(err->take(), "WARN: 990" + count_line);
    }

    fresh();
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(key(EV_GET_VERSION).type, MSG_GET_VERSION);
        receive(make_version(1, 0, 1));
    }
    EXPECT_EQ(count_of(err->take(), "INFO: Module ver. 1.0-p1\n"), 30u) << "answers were held back";

    run_to_chunk(99); // its first row is row 432
    for (int i = 0; i < 1000; ++i) {
        receive(make_compute_data(99, 0, 100, 7));
    }
    std::string ten;
    for (int i = 0; i < LOG_LIMIT_LINES; ++i) {
        ten += "WARN: received grid results is out of range of the current grid";
    }
    EXPECT_EQ(err->take(), ten);
    computation_report_now();
    EXPECT_EQ(err->take(), "WARN: 990 more lines about data out of range were not printed\n");
}

// After each chunk only what may have changed is coloured and repainted:
// every count placed since the last colouring, also one that a peer placed
// outside the chunk. The screen then shows what a whole repaint would, and
// so does the image, although only the first repaint was whole and the parts
// are no larger than the chunks and the stray counts call for.
TEST_F(ComputationTest, ChunkRepaintsLeaveTheScreenAsAWholeRepaintWould)
{
    ASSERT_EQ(key(EV_COMPUTE).type, MSG_COMPUTE);
    ok();
    // A chunk without data, the first: the window is painted whole.
    ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
    ok();
    EXPECT_EQ(screen, img);
    EXPECT_EQ(whole_repaints, 1);
    for (int k = 1; k < 13; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        stream_chunk(k, pattern);
        if (k % 4 == 0) {
            receive(make_compute_data(static_cast<uint8_t>(k), 70, 3, 50)); // beyond the chunk's right edge
            receive(make_compute_data(static_cast<uint8_t>(k), 2, 200, 40)); // far below it
        }
        const size_t painted_before = part_pixels;
        ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
        ok();
        ASSERT_EQ(img, expected::colours(grid));
        ASSERT_EQ(screen, img);
        if (k % 4 != 0) {
            EXPECT_EQ(part_pixels - painted_before, static_cast<size_t>(expected::CHUNK_W * expected::CHUNK_H))
                << "more than the chunk was painted";
        }
    }
    EXPECT_EQ(whole_repaints, 1);
    // A chunk's end with nothing placed since the last colouring paints
    // nothing anew.
    const size_t painted_before = part_pixels;
    ASSERT_EQ(receive(make_message(MSG_DONE)).type, MSG_COMPUTE);
    EXPECT_EQ(part_pixels, painted_before);
    EXPECT_EQ(screen, img);
    err->take();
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
    EXPECT_EQ(screen, img);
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
    EXPECT_EQ(screen, img);
    EXPECT_EQ(err->take(), "");
}

// A repaint shows the image as last coloured, not the grid as it is now.
TEST_F(ComputationTest, RefreshRepaintsTheLastColouredImage)
{
    key(EV_COMPUTE_LOCAL);
    const std::vector<uint8_t> coloured = img;
    screen.assign(img.size(), 0); // something else painted over it

    run_to_chunk(0);
    for (int p = 0; p < 64; ++p) {
        receive(make_compute_data(0, static_cast<uint8_t>(p), 0, 45));
    }
    EXPECT_EQ(key(EV_REFRESH).type, REPLY_NONE);
    EXPECT_EQ(img, coloured);
    EXPECT_EQ(screen, coloured);
}

TEST_F(ComputationTest, OtherEventTypesDoNothing)
{
    run_to_chunk(1);
    const std::string before = fields(computation);
    for (int type : {4, int(EV_QUIT), int(EV_PIPE_BATCH), int(EV_NONE), 12, -1}) {
        EXPECT_EQ(key(type).type, REPLY_NONE) << type;
    }
    EXPECT_EQ(fields(computation), before);
    EXPECT_EQ(err->take(), "");
}

} // namespace
