// The module's event handling in the test's own process, one event at a
// time: what each key, request and alarm tick sends, prints and leaves in
// compute_state. The replies go into a real pipe whose other end the test
// reads back; standard output and standard error are caught around each
// event. What needs the running program (the threads, the tick's timing,
// the terminal) is tested on the process in the other comp_module suites.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "compute_state.h"
#include "expected_chunk.h"
#include "frame_cutter.h"
#include "frame_peer.h"
#include "julia.h"
#include "log_limit.h"
#include "message.h"
#include "module_events.h"
#include "module_loop.h"
#include "mono_clock.h"
#include "output_capture.h"
#include "process.h"
#include "scoped_fd.h"
#include "shared_data.h"

namespace {

using module_test::expected_chunk;


constexpr const char *OK = "00 ff";
constexpr const char *ABORT = "02 fd";
constexpr const char *SEND_ERROR = "ERROR: send_message() does not send all bytes of the message!\n";
constexpr const char *DEBUG_SEND = "DEBUG: send messge\n";

// A readable dump of the whole record, doubles in hexadecimal notation so
// that equal texts mean equal bits.
std::string describe(const compute_state &s)
{
    char text[512];
    snprintf(text, sizeof(text),
             "params {c %a %a, d %a %a, n %u} chunk {cid %u at %a %a, %u x %u} cursor {%u, %u, iter %u} "
             "computing %d spinner %u",
             s.params.c_re, s.params.c_im, s.params.d_re, s.params.d_im, s.params.n, s.chunk.cid, s.chunk.re,
             s.chunk.im, s.chunk.n_re, s.chunk.n_im, s.cursor.i_re, s.cursor.i_im, s.cursor.iter, s.computing,
             s.spinner_index);
    return text;
}

// A batch of one received message, as the receiver posts it.
event received(const message &msg)
{
    auto batch = std::make_unique<rx_batch>();
    batch->msgs.push_back(msg);
    return event{SRC_PIPE, EV_PIPE_BATCH, std::move(batch)};
}

event key(int type)
{
    return event{SRC_KEYBOARD, type, nullptr};
}

event tick()
{
    return event{SRC_ALARM, EV_ALARM, nullptr};
}

class ComputeStateTest : public ::testing::Test {
protected:
    int pipe_read = -1; // the test's end: every frame the module sent
    shared_data data{false, -1, -1};
    compute_state state;
    message reply;
    // What the last handle() printed.
    std::string out;
    std::string err;

    void SetUp() override
    {
        // As the module sets itself up: a send to a reader that has gone
        // fails with EPIPE instead of killing the process.
        process_prepare();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pipe_read = fds[0];
        data.fd_out = fds[1];
        ASSERT_EQ(fcntl(pipe_read, F_SETFL, O_NONBLOCK), 0);
        // As at the module's start: everything zero, the reply holds nothing.
        std::memset(&state, 0, sizeof(state));
        std::memset(&reply, 0, sizeof(reply));
        reply.type = REPLY_NONE;
    }

    void TearDown() override
    {
        close_reader();
        if (data.fd_out != -1) {
            close(data.fd_out);
        }
    }

    void close_reader()
    {
        if (pipe_read != -1) {
            close(pipe_read);
            pipe_read = -1;
        }
    }

    // Handles one event as the main loop does, with its output caught.
    bool handle(const event &ev, bool receiver_running = true)
    {
        output_capture caught_out(STDOUT_FILENO);
        output_capture caught_err(STDERR_FILENO);
        EXPECT_TRUE(caught_out.ok() && caught_err.ok()) << "cannot catch the output";
        const bool go_on = module_handle_event(&state, ev, &reply, &data, receiver_running);
        out = caught_out.text();
        err = caught_err.text();
        return go_on;
    }

    // The frames sent since the last call, each as hex.
    std::vector<std::string> sent()
    {
        std::string bytes;
        char buf[65536];
        for (ssize_t n; (n = read(pipe_read, buf, sizeof(buf))) > 0;) {
            bytes.append(buf, static_cast<size_t>(n));
        }
        std::vector<std::string> frames;
        frame_cutter cut;
        cutter_init(&cut);
        cutter_feed(&cut, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0);
        cut_item item;
        while (cutter_next(&cut, &item)) {
            const std::string raw(reinterpret_cast<const char *>(item.bytes), static_cast<size_t>(item.len));
            EXPECT_EQ(item.kind, cut_kind::frame) << "not a frame: " << hex_bytes(raw);
            frames.push_back(hex_bytes(raw));
        }
        if (cutter_end(&cut, 0, &item)) {
            ADD_FAILURE() << "not a whole frame: "
                          << hex_bytes(std::string(reinterpret_cast<const char *>(item.bytes),
                                                   static_cast<size_t>(item.len)));
        }
        return frames;
    }

    // Handles one event that must send nothing but `reply_hex` ("": nothing)
    // and print nothing.
    void expect_quiet_reply(const event &ev, const char *reply_hex)
    {
        EXPECT_TRUE(handle(ev));
        EXPECT_EQ(sent(), *reply_hex ? std::vector<std::string>{reply_hex} : std::vector<std::string>{});
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }

    // Accepts a chunk: the request is answered with MSG_OK, no more.
    void request(const msg_compute &c)
    {
        expect_quiet_reply(received(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)), OK);
        EXPECT_TRUE(state.computing);
    }
};

std::vector<std::string> hex_frames(const std::vector<std::string> &frames)
{
    std::vector<std::string> hex;
    for (const std::string &f : frames) {
        hex.push_back(hex_bytes(f));
    }
    return hex;
}

// Parameters, a chunk, and the chunk's data on the first tick only: before
// the tick nothing but the two OKs goes out, the tick streams the chunk in
// row order and ends it with MSG_DONE, the next tick finds nothing to do.
// The record keeps the chunk and the cursor at its end; a new request of the
// same chunk starts it again from its first pixel.
TEST_F(ComputeStateTest, ChunkGoesOutOnTheFirstTickAfterItsRequest)
{
    expect_quiet_reply(tick(), "");
    EXPECT_EQ(describe(state), describe(compute_state{}));

    const message params = make_default_set_compute();
    expect_quiet_reply(received(params), OK);
    EXPECT_EQ(state.params.d_im, params.data.set_compute.d_im);
    EXPECT_EQ(state.params.n, 60);
    EXPECT_FALSE(state.computing);

    const msg_compute c{5, -0.5, 0.25, 3, 2};
    ASSERT_NO_FATAL_FAILURE(request(c));
    EXPECT_EQ(state.cursor.i_re, 0);
    EXPECT_EQ(state.cursor.i_im, 0);

    const std::vector<std::string> chunk = hex_frames(expected_chunk(params.data.set_compute, c));
    EXPECT_TRUE(handle(tick()));
    EXPECT_EQ(sent(), chunk);
    EXPECT_EQ(out, "\r|");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(state.computing);
    EXPECT_EQ(state.chunk.cid, 5);
    EXPECT_EQ(state.cursor.i_re, 0);
    EXPECT_EQ(state.cursor.i_im, 2) << "the row stops at n_im";
    const msg_set_compute &p = params.data.set_compute;
    EXPECT_EQ(state.cursor.iter, julia_iterations(p.n, p.c_re, p.c_im, c.re + 2 * p.d_re, c.im + 1 * p.d_im))
        << "the count of the last pixel";

    expect_quiet_reply(tick(), "");

    ASSERT_NO_FATAL_FAILURE(request(c));
    EXPECT_TRUE(handle(tick()));
    EXPECT_EQ(sent(), chunk);
    EXPECT_EQ(out, "\r/");
}

// A chunk requested before any parameters is computed with the all-zero
// start: n = 0 gives every pixel the count 0, also at points of the set.
// Refused sizes afterwards are acknowledged and change nothing: the chunk
// and the cursor keep their last values, and no tick computes anything.
TEST_F(ComputeStateTest, ChunkWithoutParametersAndRefusedSizes)
{
    const msg_compute c{9, 0.0, 0.0, 4, 2};
    ASSERT_NO_FATAL_FAILURE(request(c));
    EXPECT_TRUE(handle(tick()));
    std::vector<std::string> zeros;
    for (uint8_t row = 0; row < 2; ++row) {
        for (uint8_t col = 0; col < 4; ++col) {
            zeros.push_back(hex_bytes(encode_frame(make_compute_data(9, col, row, 0))));
        }
    }
    zeros.push_back("03 fc");
    EXPECT_EQ(sent(), zeros);
    const std::string after_chunk = describe(state);

    for (const message &refused : {make_compute(1, 1.0, 1.0, 0, 7), make_compute(2, 1.0, 1.0, 7, 0),
                                   make_compute(3, 1.0, 1.0, 0, 0)}) {
        SCOPED_TRACE(hex_bytes(encode_frame(refused)));
        expect_quiet_reply(received(refused), OK);
        EXPECT_EQ(describe(state), after_chunk);
        expect_quiet_reply(tick(), "");
    }
}

// An event's codes, for tables of cases: the event itself, which owns its
// batch, is made per case.
struct code {
    int source;
    int type;
};

code key_code(int type)
{
    return code{SRC_KEYBOARD, type};
}

struct stop_case {
    const char *name;
    bool pending;          // a chunk is accepted when the event comes
    code ev;               // a received message is made fresh per case
    message msg;           // for ev.type EV_PIPE_BATCH
    bool receiver_running;
    const char *reply_hex; // "" when nothing goes out
    const char *out;       // standard output
    const char *err;       // standard error
    bool go_on;            // the loop goes on
    bool computing;        // afterwards: a tick still computes the chunk
    bool quit;             // afterwards: the quit flag
};

void PrintTo(const stop_case &c, std::ostream *os)
{
    *os << c.name;
}

class StopTest : public ComputeStateTest, public ::testing::WithParamInterface<stop_case> {};

// Everything that stops a computation or the module, idle and with a chunk
// pending: the reply, the lines, whether the loop goes on, the quit flag,
// and whether a tick that follows still computes the chunk.
TEST_P(StopTest, RepliesAndWhatATickLaterDoes)
{
    const stop_case &c = GetParam();
    const msg_compute chunk{4, -0.1, 0.1, 2, 2};
    if (c.pending) {
        ASSERT_NO_FATAL_FAILURE(request(chunk));
    }
    event ev = c.ev.source == SRC_PIPE && c.ev.type == EV_PIPE_BATCH ? received(c.msg)
                                                                      : event{c.ev.source, c.ev.type, nullptr};
    EXPECT_EQ(handle(ev, c.receiver_running), c.go_on);
    EXPECT_EQ(sent(), *c.reply_hex ? std::vector<std::string>{c.reply_hex} : std::vector<std::string>{});
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(state.computing, c.computing);
    EXPECT_EQ(shared_quit(&data), c.quit);

    EXPECT_TRUE(handle(tick()));
    if (c.computing) {
        EXPECT_EQ(sent(), hex_frames(expected_chunk(msg_set_compute{}, chunk)));
        EXPECT_EQ(out, "\r|");
    } else {
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(state.computing);
}

const code PIPE_MESSAGE{SRC_PIPE, EV_PIPE_BATCH};
const message NO_MESSAGE{};

INSTANTIATE_TEST_SUITE_P(
    Cases, StopTest,
    ::testing::Values(
        stop_case{"abort_message_idle", false, PIPE_MESSAGE, make_message(MSG_ABORT), true, OK, "", "", true,
                  false, false},
        stop_case{"abort_message_pending", true, PIPE_MESSAGE, make_message(MSG_ABORT), true, OK,
                  "Abort received\n", "", true, false, false},
        stop_case{"key_a_idle", false, key_code(EV_ABORT), NO_MESSAGE, true, ABORT, "",
                  "WARN: Abort requested but it is not computing\nDEBUG: send messge\n", true, false, false},
        stop_case{"key_a_pending", true, key_code(EV_ABORT), NO_MESSAGE, true, ABORT, "", DEBUG_SEND, true, false,
                  false},
        stop_case{"key_q_idle", false, key_code(EV_QUIT), NO_MESSAGE, true, "", "", "", true, false, true},
        // q sends MSG_ABORT but leaves the chunk pending: a tick already
        // queued before the receiver's end still computes it.
        stop_case{"key_q_pending", true, key_code(EV_QUIT), NO_MESSAGE, true, ABORT, "", DEBUG_SEND, true, true,
                  true},
        // Without a receiver nothing else would end the loop.
        stop_case{"key_q_without_receiver", true, key_code(EV_QUIT), NO_MESSAGE, false, ABORT, "", DEBUG_SEND, false,
                  true, true},
        // The receiver's end stops the loop and nothing else.
        stop_case{"receiver_quit_pending", true, code{SRC_PIPE, EV_QUIT}, NO_MESSAGE, true, "", "", "",
                  false, true, false}),
    [](const ::testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

struct ignored_case {
    const char *name;
    code ev;
    bool has_message; // the event carries a fresh batch of `msg`
    message msg;
};

message with_type(uint8_t type)
{
    message m = make_message(MSG_OK);
    m.type = type;
    return m;
}

// With parameters set and a chunk pending, none of these events sends,
// prints or changes anything, and the loop goes on: the types the module
// does not serve, records of no message type (the receiver never passes
// them on), a message event without a message, and codes that no worker of
// the module pushes. The chunk is then computed as requested.
TEST_F(ComputeStateTest, EventsWithoutAnAnswerChangeNothing)
{
    const ignored_case cases[] = {
        {"ok", PIPE_MESSAGE, true, make_message(MSG_OK)},
        {"error", PIPE_MESSAGE, true, make_message(MSG_ERROR)},
        {"done", PIPE_MESSAGE, true, make_message(MSG_DONE)},
        {"version", PIPE_MESSAGE, true, make_version(1, 0, 1)},
        {"startup", PIPE_MESSAGE, true, make_startup("VOK-SEM-2")},
        {"compute_data", PIPE_MESSAGE, true, make_compute_data(4, 0, 0, 60)},
        {"type_reply_none", PIPE_MESSAGE, true, with_type(REPLY_NONE)},
        {"type_11", PIPE_MESSAGE, true, with_type(11)},
        {"type_ff", PIPE_MESSAGE, true, with_type(0xff)},
        {"batch_event_without_batch", PIPE_MESSAGE, false, NO_MESSAGE},
        {"pipe_restart", code{SRC_PIPE, EV_RESTART}, false, NO_MESSAGE},
        {"pipe_abort", code{SRC_PIPE, EV_ABORT}, false, NO_MESSAGE},
        {"pipe_alarm", code{SRC_PIPE, EV_ALARM}, false, NO_MESSAGE},
        {"key_none", key_code(EV_NONE), false, NO_MESSAGE},
        {"key_pipe_batch", key_code(EV_PIPE_BATCH), false, NO_MESSAGE},
        {"key_alarm", key_code(EV_ALARM), false, NO_MESSAGE},
        {"key_out_of_range", key_code(99), false, NO_MESSAGE},
        {"unknown_source", code{3, EV_ALARM}, false, NO_MESSAGE},
        {"negative_source", code{-1, EV_QUIT}, false, NO_MESSAGE},
    };
    const message params = make_set_compute(0.285, 0.01, 0.01, -0.01, 200);
    expect_quiet_reply(received(params), OK);
    const msg_compute chunk{4, -0.4, 0.3, 3, 3};
    ASSERT_NO_FATAL_FAILURE(request(chunk));
    const std::string before = describe(state);

    for (const ignored_case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_quiet_reply(c.has_message ? received(c.msg) : event{c.ev.source, c.ev.type, nullptr}, "");
        EXPECT_EQ(describe(state), before);
        EXPECT_FALSE(shared_quit(&data));
    }

    EXPECT_TRUE(handle(tick()));
    EXPECT_EQ(sent(), hex_frames(expected_chunk(params.data.set_compute, chunk)));
}

// Once the reader has gone every reply fails, with the error line after
// what the event logs itself, and the event's change stands: parameters are
// kept, a chunk is accepted and then aborted by key a.
TEST_F(ComputeStateTest, ChangesStandWhenTheReplyCannotBeSent)
{
    close_reader();
    const message params = make_default_set_compute();
    EXPECT_TRUE(handle(received(params)));
    EXPECT_EQ(err, SEND_ERROR);
    EXPECT_EQ(state.params.c_re, params.data.set_compute.c_re);

    EXPECT_TRUE(handle(received(make_compute(2, 0.0, 0.0, 2, 2))));
    EXPECT_EQ(err, SEND_ERROR);
    EXPECT_TRUE(state.computing);
    EXPECT_EQ(state.chunk.cid, 2);

    EXPECT_TRUE(handle(key(EV_RESTART)));
    EXPECT_EQ(err, std::string(DEBUG_SEND) + SEND_ERROR);

    EXPECT_TRUE(handle(key(EV_ABORT)));
    EXPECT_EQ(err, std::string(DEBUG_SEND) + SEND_ERROR);
    EXPECT_FALSE(state.computing);
    EXPECT_EQ(out, "");
}

// A chunk goes out a row per write of whole frames, then MSG_DONE on its
// own. The writes are seen one by one through a packet socket, on which
// every write is a packet of its own. (How a row longer than a write may
// be is split is the frame writer's test.)
TEST_F(ComputeStateTest, ChunkGoesOutInWritesOfWholeRows)
{
    const uint8_t widths[] = {64, 1, 255};
    for (const uint8_t n_re : widths) {
        SCOPED_TRACE("rows of " + std::to_string(n_re) + " pixels");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        scoped_fd packets(fds[0]);
        scoped_fd module_end(fds[1]);
        shared_data to_socket{false, -1, module_end.fd};
        const msg_compute chunk{9, -1.0, 0.5, n_re, 3};
        state.chunk = chunk;
        state.cursor = msg_compute_data{};
        state.computing = true;
        {
            output_capture quiet(STDOUT_FILENO);
            compute_chunk(&state, &to_socket);
        }
        EXPECT_FALSE(state.computing);
        module_end.reset();

        std::vector<size_t> lengths;
        std::string bytes;
        char buf[65536];
        for (ssize_t n; (n = recv(packets.fd, buf, sizeof(buf), 0)) > 0;) {
            lengths.push_back(static_cast<size_t>(n));
            bytes.append(buf, static_cast<size_t>(n));
        }
        // A row in one write, or split where it would pass PIPE_BUF.
        std::vector<size_t> want_lengths;
        for (int row = 0; row < chunk.n_im; ++row) {
            for (size_t left = static_cast<size_t>(n_re) * 6; left > 0;) {
                const size_t piece = std::min<size_t>(left, PIPE_BUF / 6 * 6);
                want_lengths.push_back(piece);
                left -= piece;
            }
        }
        want_lengths.push_back(2); // MSG_DONE
        EXPECT_EQ(lengths, want_lengths);
        std::string want_bytes;
        for (const std::string &f : expected_chunk(state.params, chunk)) {
            want_bytes += f;
        }
        EXPECT_EQ(hex_bytes(bytes), hex_bytes(want_bytes));
    }
}

// A send that fails while the reader is still there (here a full pipe that
// does not wait for room) costs only its own row: the chunk goes on with
// the next row, one failed send per lost row, MSG_DONE is still tried (a
// frame of two bytes may fit where a row did not), and the chunk is over.
// What did go out is the start of the chunk, in whole rows.
TEST_F(ComputeStateTest, ChunkGoesOnAfterAFailedSendWhileTheReaderStays)
{
    ASSERT_EQ(fcntl(data.fd_out, F_SETFL, O_NONBLOCK), 0);
    const msg_compute c{1, -1.6, 1.1, 255, 255}; // 390 150 bytes of pixels: more than a pipe holds
    ASSERT_NO_FATAL_FAILURE(request(c));

    EXPECT_TRUE(handle(tick()));
    EXPECT_FALSE(state.computing);
    const std::vector<std::string> want = hex_frames(expected_chunk(msg_set_compute{}, c));
    const size_t pixels = want.size() - 1;
    const std::vector<std::string> got = sent();
    const bool done_sent = !got.empty() && got.back() == "03 fc";
    const size_t pixels_sent = got.size() - (done_sent ? 1 : 0);
    ASSERT_GT(pixels_sent, 0u);
    ASSERT_LT(pixels_sent, pixels);
    for (size_t i = 0; i < pixels_sent; ++i) {
        ASSERT_EQ(got[i], want[i]) << "frame " << i;
    }
    // Rows go out whole or not at all: every lost row, and MSG_DONE if it
    // was lost too, is a failed send; ten of them a second are reported
    // line by line, the rest are counted.
    ASSERT_EQ(pixels_sent % c.n_re, 0u) << "a row was cut";
    const size_t lost = (pixels - pixels_sent) / c.n_re + (done_sent ? 0 : 1);
    ASSERT_GT(lost, static_cast<size_t>(LOG_LIMIT_LINES));
    std::string reported;
    for (int i = 0; i < LOG_LIMIT_LINES; ++i) {
        reported += SEND_ERROR;
    }
    EXPECT_TRUE(err == reported) << pixels_sent << " pixels sent, MSG_DONE " << (done_sent ? "sent" : "lost") << "; "
                                 << err.size() << " bytes logged, " << reported.size() << " expected";

    // The pipe has room again: the module is ready for the next chunk. The
    // count of the failures not reported comes with the first event once
    // their second is over.
    const msg_compute next{2, 0.0, 0.0, 1, 1};
    ASSERT_NO_FATAL_FAILURE(request(next));
    EXPECT_EQ(err, "") << "the second is not over yet";
    sleep_ms(LOG_LIMIT_WINDOW_MS);
    EXPECT_TRUE(handle(tick()));
    EXPECT_EQ(sent(), hex_frames(expected_chunk(msg_set_compute{}, next)));
    EXPECT_EQ(err, "ERROR: " + std::to_string(lost - LOG_LIMIT_LINES) + " more failed sends were not reported\n");
    EXPECT_TRUE(handle(tick()));
    EXPECT_EQ(err, "");
}

} // namespace
