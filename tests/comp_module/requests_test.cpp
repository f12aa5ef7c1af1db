// comp_module's answers to the control application: the reply of every
// message type, the chunk data against the shared kernel, and the requests
// that change a chunk between its acceptance and the next alarm tick.

#include <set>

#include "module_fixture.h"

namespace {

using namespace module_test;

struct reply_case {
    const char *name;
    message request;
    const char *reply_hex; // "" when the module must not answer
};

// Every message type, one after another on one module. After each request
// nothing else may follow within several ticks: no second frame, and for
// the refused chunk sizes no data.
TEST_F(ModuleTest, AnswersEveryMessageType)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const reply_case cases[] = {
        {"abort_while_idle", make_message(MSG_ABORT), OK_HEX},
        {"get_version", make_message(MSG_GET_VERSION), VERSION_HEX},
        {"set_compute", make_default_set_compute(), OK_HEX},
        {"compute_zero_width", make_compute(1, -1.6, 1.1, 0, 48), OK_HEX},
        {"compute_zero_height", make_compute(2, -1.6, 1.1, 64, 0), OK_HEX},
        {"ok", make_message(MSG_OK), ""},
        {"error", make_message(MSG_ERROR), ""},
        {"done", make_message(MSG_DONE), ""},
        {"version", make_version(1, 0, 1), ""},
        {"startup", make_startup("VOK-SEM-2"), ""},
        {"compute_data", make_compute_data(5, 2, 1, 60), ""},
    };
    for (const reply_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.send(c.request));
        if (*c.reply_hex != '\0') {
            EXPECT_EQ(next_hex(), c.reply_hex);
        }
        EXPECT_EQ(quiet_hex(), "");
    }
    EXPECT_EQ(proc->stdout_text(), "") << "no abort was pending, no chunk computed";
    EXPECT_EQ(proc->stderr_text().find("ERROR"), std::string::npos) << proc->stderr_text();
    EXPECT_EQ(proc->stderr_text().find("WARN"), std::string::npos) << proc->stderr_text();
}

struct chunk_case {
    const char *name;
    msg_compute chunk;
};

void PrintTo(const chunk_case &c, std::ostream *os)
{
    *os << c.name;
}

class ChunkTest : public ModuleTest, public ::testing::WithParamInterface<chunk_case> {};

// With the default parameters a chunk comes back as one frame per pixel in
// row order, carrying the chunk id and the count of the kernel for the
// pixel's point, then MSG_DONE.
TEST_P(ChunkTest, StreamsTheKernelCountsInRowOrder)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const msg_set_compute params = default_params();
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    const msg_compute &c = GetParam().chunk;
    ASSERT_EQ(ask(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(params, c));
    EXPECT_EQ(quiet_hex(), "");
}

constexpr double D_RE = default_parameters::d_re;
constexpr double D_IM = default_parameters::d_im;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkTest,
    ::testing::Values(chunk_case{"one_pixel", {7, -0.2, 0.3, 1, 1}},
                      chunk_case{"three_by_two", {5, -0.5, 0.25, 3, 2}},
                      // Chunk 0 of the picture: its top-left corner.
                      chunk_case{"first_chunk_64x48", {0, -1.6, 1.1, 64, 48}},
                      // Chunk 44: the middle of the picture, where counts vary most.
                      chunk_case{"middle_chunk_64x48", {44, -1.6 + 4 * 64 * D_RE, 1.1 + 4 * 48 * D_IM, 64, 48}}),
    [](const ::testing::TestParamInfo<chunk_case> &info) { return std::string(info.param.name); });

// The middle chunk is no trivial comparison: its counts spread over the range.
TEST(ChunkCases, MiddleChunkHasVariedCounts)
{
    const msg_compute c{44, -1.6 + 4 * 64 * D_RE, 1.1 + 4 * 48 * D_IM, 64, 48};
    std::set<std::string> counts;
    for (const std::string &f : expected_chunk(default_params(), c)) {
        if (f.size() == 6) {
            counts.insert(f.substr(4, 1));
        }
    }
    EXPECT_GT(counts.size(), 20u);
}

// Before any MSG_SET_COMPUTE the parameters are all zero: n = 0 gives the
// count 0 for every pixel, which still come in row order.
TEST_F(ModuleTest, ChunkBeforeAnyParametersHasZeroCounts)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_compute(9, 0.0, 0.0, 4, 3)), OK_HEX);
    for (uint8_t row = 0; row < 3; ++row) {
        for (uint8_t col = 0; col < 4; ++col) {
            ASSERT_EQ(next_hex(), hex_bytes(encode_frame(make_compute_data(9, col, row, 0))));
        }
    }
    EXPECT_EQ(next_hex(), DONE_HEX);
}

// The largest chunk: 65 025 frames, none lost, the 8-bit cursor wrapping at
// the width and stopping at the height, then MSG_DONE.
TEST_F(ModuleTest, LargestChunkStreamsCompletely)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    const msg_compute c{99, -1.6, 1.1, 255, 255};
    ASSERT_EQ(ask(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(default_params(), c, 60000));
    EXPECT_EQ(quiet_hex(), "");
    EXPECT_EQ(proc->stderr_text().find("ERROR"), std::string::npos);
}

// Requests that must meet between two ticks are written together right
// after a tick (sync_to_tick); a tick between them would be a lost race of
// the test, not a fault of the module.
//
// MSG_ABORT in the same write as the MSG_COMPUTE reaches the module before
// the next tick: "Abort received", two OKs, and no data for the chunk. The
// module stays ready: the next chunk is computed.
TEST_F(ModuleTest, AbortBeforeTheTickDropsTheChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_TRUE(peer.send_bytes(encode_frame(make_compute(3, -1.6, 1.1, 64, 48)) +
                                encode_frame(make_message(MSG_ABORT))));
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(quiet_hex(), "") << "the aborted chunk was computed";
    EXPECT_EQ(proc->stdout_text(), "\r|Abort received\r\n");

    const msg_compute next{4, -0.1, 0.1, 2, 2};
    ASSERT_EQ(ask(make_compute(next.cid, next.re, next.im, next.n_re, next.n_im)), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(default_params(), next));
    // A late abort finds nothing pending: OK without a second "Abort received".
    EXPECT_EQ(ask(make_message(MSG_ABORT)), OK_HEX);
    ASSERT_TRUE(proc->wait_for_stdout("\r/", REPLY_MS));
    EXPECT_EQ(proc->stdout_text(), "\r|Abort received\r\n\r/");
}

// A second MSG_COMPUTE before the tick replaces the first: both are
// acknowledged, only the second chunk is computed, from its first pixel.
TEST_F(ModuleTest, SecondComputeReplacesThePendingChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    const msg_compute second{2, 0.1, -0.2, 3, 2};
    ASSERT_TRUE(peer.send_bytes(encode_frame(make_compute(1, -1.6, 1.1, 5, 5)) +
                                encode_frame(make_compute(second.cid, second.re, second.im, second.n_re, second.n_im))));
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(next_hex(), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(default_params(), second));
    EXPECT_EQ(quiet_hex(), "");
}

// A refused chunk size leaves a pending chunk pending: it is computed on
// the tick as if the refused request had not come.
TEST_F(ModuleTest, RefusedChunkSizeKeepsThePendingChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    const msg_compute pending{6, -0.3, 0.4, 2, 3};
    ASSERT_TRUE(peer.send_bytes(encode_frame(make_compute(pending.cid, pending.re, pending.im, pending.n_re,
                                                          pending.n_im)) +
                                encode_frame(make_compute(8, 1.0, 1.0, 0, 7)) +
                                encode_frame(make_compute(9, 1.0, 1.0, 7, 0))));
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(next_hex(), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(default_params(), pending));
    EXPECT_EQ(quiet_hex(), "");
}

// New parameters between MSG_COMPUTE and the tick apply to the pending
// chunk. The two parameter sets give different counts for this chunk, so the
// comparison tells them apart.
TEST_F(ModuleTest, ParametersChangedBeforeTheTickApply)
{
    const msg_compute c{12, -0.4, 0.3, 8, 6};
    const message changed = make_set_compute(0.285, 0.01, 0.01, -0.01, 200);
    ASSERT_NE(expected_chunk(default_params(), c), expected_chunk(changed.data.set_compute, c));

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_TRUE(peer.send_bytes(encode_frame(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)) + encode_frame(changed)));
    EXPECT_EQ(next_hex(), OK_HEX);
    EXPECT_EQ(next_hex(), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(changed.data.set_compute, c));

    // The parameters stay for later chunks.
    ASSERT_EQ(ask(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)), OK_HEX);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(changed.data.set_compute, c));
}

// The spinner turns once per computed chunk: |, /, -, \ and | again on the
// fifth, each after a carriage return.
TEST_F(ModuleTest, SpinnerTurnsOncePerChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ask(make_compute(static_cast<uint8_t>(i), 0.0, 0.0, 1, 1)), OK_HEX);
        ASSERT_TRUE(peer.read_until(MSG_DONE, REPLY_MS).has_value());
    }
    ASSERT_TRUE(proc->wait_for_stdout("\r|\r/\r-\r\\\r|", REPLY_MS));
    EXPECT_EQ(proc->stdout_text(), "\r|\r/\r-\r\\\r|");
}

} // namespace
