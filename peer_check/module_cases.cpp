// The cases of a comp_module: peer_check plays the control application on
// the pipes and types the module's keys.

#include <cmath>
#include <cstdio>
#include <limits>

#include "case_helpers.h"
#include "clock.h"
#include "flush_handshake.h"
#include "frame_text.h"
#include "julia.h"
#include "listing.h"
#include "mono_clock.h"
#include "reference_picture.h"
#include "text_util.h"

namespace {

// The announcement: MSG_STARTUP with the nine bytes "VOK-SEM-2".
const std::string STARTUP = encode_frame(make_startup("VOK-SEM-2"));
// MSG_VERSION 1.0.1, the protocol's version.
const std::string VERSION = encode_frame(make_version(1, 0, 1));

constexpr const char *DEBUG_SEND_LINE = "DEBUG: send messge\n";

// Bounds before --timeout-scale: an answer that the module sends at once; a
// chunk, which comes on the next 100 ms tick; "nothing more is sent".
constexpr int REPLY_MS = 2000;
constexpr int CHUNK_MS = 3000;
constexpr int QUIET_MS = 400;
// The time within which an answer counts as at once, and a chunk's data as
// on the next tick.
constexpr int AT_ONCE_MS = 100;
constexpr int NEXT_TICK_MS = 250;
constexpr int EXIT_MS = 5000;

message default_set_compute()
{
    return make_default_set_compute();
}

msg_set_compute default_params()
{
    return make_default_set_compute().data.set_compute;
}

// Sends `request` and reads the one frame that answers it.
std::optional<frame> ask(case_run &run, const message &request)
{
    if (!send_frame(run, request)) {
        return std::nullopt;
    }
    return run.wire.read_frame(run.ms(REPLY_MS));
}

// Everything the module sends within QUIET_MS: empty when it is quiet.
std::string quiet(case_run &run)
{
    return run.wire.drain(run.ms(QUIET_MS));
}

// Sends the default parameters and takes their MSG_OK; FAIL when it does
// not come.
bool set_defaults(case_run &run)
{
    const std::optional<frame> f = ask(run, default_set_compute());
    if (raw_of(f) != OK) {
        run.fail("MSG_SET_COMPUTE not answered with MSG_OK", peer_frames(run, OK), peer_frames(run, raw_of(f)));
        return false;
    }
    return true;
}

// Reads a chunk's frames after its MSG_OK: as many frames as `want`, then
// compares them frame by frame. FAIL with the first frame that differs.
bool expect_frames(case_run &run, const std::vector<std::string> &want, const std::string &what, int timeout_ms)
{
    const std::vector<frame> got = run.wire.read_frames(want.size(), timeout_ms);
    for (size_t i = 0; i < want.size(); ++i) {
        if (i >= got.size()) {
            run.fail(what + ": " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " frames came",
                     "frame " + std::to_string(i) + ": " + peer_frames(run, want[i]),
                     "nothing more within " + ms_text(timeout_ms));
            return false;
        }
        if (got[i].raw != want[i]) {
            run.fail(what + ": frame " + std::to_string(i) + " differs", peer_frames(run, want[i]),
                     peer_frames(run, got[i].raw));
            return false;
        }
    }
    return true;
}

// Sends the MSG_COMPUTE `request`, which must be answered with MSG_OK:
// FAIL otherwise.
bool accepted(case_run &run, const message &request)
{
    const std::optional<frame> ok = ask(run, request);
    if (raw_of(ok) != OK) {
        run.fail("MSG_COMPUTE not answered with MSG_OK", peer_frames(run, OK), peer_frames(run, raw_of(ok)));
        return false;
    }
    return true;
}

// Sends `request`, which must be accepted and then computed with `params`
// as the reference computes it (expect_frames, `what`, `timeout_ms`).
bool computes(case_run &run, const message &request, const msg_set_compute &params, const std::string &what,
              int timeout_ms)
{
    return accepted(run, request) &&
           expect_frames(run, reference::chunk_frames(params, request.data.compute), what, timeout_ms);
}

// What the module sends after bytes it must drop, the answer `f` to a
// MSG_GET_VERSION sent after them and whatever follows within QUIET_MS:
// FAIL `what` unless that is MSG_VERSION alone and nothing came before it
// (`before`). `dropped` says what became of the bad bytes.
bool version_alone_after(case_run &run, const std::optional<frame> &f, const std::string &what,
                         const std::string &dropped, const std::string &before = "")
{
    const std::string more = quiet(run);
    if (!before.empty() || raw_of(f) != VERSION || !more.empty()) {
        run.fail(what, dropped + ", then " + peer_frames(run, VERSION), peer_frames(run, before + raw_of(f) + more));
        return false;
    }
    return true;
}

// ---- module.start

// Starts the module and reads its first frame, which must be the
// announcement: a module that says nothing at start fails here.
bool announced(case_run &run)
{
    if (!start_peer(run)) {
        return false;
    }
    const std::optional<frame> hello = run.wire.read_frame(run.ms(EXIT_MS));
    if (raw_of(hello) != STARTUP) {
        run.fail("no announcement at start", peer_frames(run, STARTUP), peer_frames(run, raw_of(hello)));
        return false;
    }
    return true;
}

void start_announce(case_run &run)
{
    if (!start_peer(run)) {
        return;
    }
    const long long t0 = now_ms();
    const std::optional<frame> hello = run.wire.read_frame(run.ms(EXIT_MS));
    run.check(raw_of(hello) == STARTUP,
              raw_of(hello) == STARTUP ? "MSG_STARTUP \"VOK-SEM-2\" first, " + ms_text(now_ms() - t0) + " after the open"
                                       : "the first frame is not the announcement",
              peer_frames(run, STARTUP) + " (" + hex_bytes(STARTUP) + ")", peer_frames(run, raw_of(hello)));
}

void start_lines(case_run &run)
{
    if (!announced(run)) {
        return;
    }
    const std::vector<std::string> lines = {"DEBUG\n", "INFO: Create thread 'Keyboard' OK\n",
                                            "INFO: Create thread 'Pipe' OK\n", "INFO: Create thread 'Alarm' OK\n"};
    wait_line(run, lines.back(), run.ms(EXIT_MS), 0);
    std::string missing;
    const std::string log = log_since(run, 0);
    if (lines_in_order(log, lines, &missing) && log.compare(0, 6, "DEBUG\n") == 0) {
        run.pass("DEBUG, then the thread lines of Keyboard, Pipe and Alarm");
    } else {
        run.warn("the start-up lines differ",
                 "DEBUG\nINFO: Create thread 'Keyboard' OK\nINFO: Create thread 'Pipe' OK\n"
                 "INFO: Create thread 'Alarm' OK",
                 log_tail(log));
    }
}

void start_flush(case_run &run)
{
    // The announcement goes out as the workers run: a request written right
    // after it falls into the receiver's first half second.
    if (!announced(run)) {
        return;
    }
    send_raw(run, GET_VERSION);
    const std::string answer = run.wire.drain(run.ms(1200));
    run.check(answer.find(VERSION) == std::string::npos,
              answer.empty() ? "the request written at start was dropped" : "a request written at start was answered",
              "nothing: the start-up flush drops what arrives in its first half second",
              peer_frames(run, answer));
}

void start_flush_end(case_run &run)
{
    if (!announced(run)) {
        return;
    }
    const long long t0 = now_ms();
    // Requests every 100 ms: a flush that waits for half a second without a
    // byte never ends while they come.
    const handshake_result h = handshake_with_module(run.wire, 4000);
    if (h.ok) {
        run.info("with a request every 100 ms the start-up flush ended after " + ms_text(now_ms() - t0) + " (" +
                 std::to_string(h.tries) + " tries; this project ends it at the first 50 ms pause once it has run "
                 "500 ms, after 2 s at most)");
    } else {
        run.info("with a request every 100 ms no answer came within 4 s: the flush waits for half a second "
                 "without a byte, as the protocol has it");
    }
}

void start_restart_key(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const size_t from = run.proc->stderr_text().size();
        type_keys(run, "r");
        const std::optional<frame> f = run.wire.read_frame(run.ms(REPLY_MS));
        if (raw_of(f) != STARTUP) {
            run.fail("key r (press " + std::to_string(i + 1) + ") gave no announcement", peer_frames(run, STARTUP),
                     peer_frames(run, raw_of(f)));
            return;
        }
        if (!wait_line(run, DEBUG_SEND_LINE, run.ms(REPLY_MS), from)) {
            run.warn("no \"DEBUG: send messge\" for key r", "DEBUG: send messge", log_tail(log_since(run, from)));
        }
    }
    run.pass("key r sends the announcement, each time");
}

// ---- module.version

void version_reply(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const long long t0 = now_ms();
    const std::optional<frame> f = ask(run, make_message(MSG_GET_VERSION));
    const long long took = now_ms() - t0;
    const std::string more = quiet(run);
    if (raw_of(f) != VERSION || !more.empty()) {
        run.fail("MSG_GET_VERSION not answered with MSG_VERSION 1.0.1 alone", peer_frames(run, VERSION),
                 peer_frames(run, raw_of(f) + more));
        return;
    }
    run.pass("MSG_VERSION 1.0.1 after " + ms_text(took));
}

// ---- module.compute

void compute_set_compute(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const std::optional<frame> f = ask(run, default_set_compute());
    const std::string more = quiet(run);
    run.check(raw_of(f) == OK && more.empty(), "MSG_SET_COMPUTE answered with MSG_OK", peer_frames(run, OK),
              peer_frames(run, raw_of(f) + more));
}

void compute_chunk(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const message request = reference::chunk_request(0, 0);
    const long long t0 = now_ms();
    send_frame(run, request);
    const std::optional<frame> ok = run.wire.read_frame(run.ms(REPLY_MS));
    const long long ok_ms = now_ms() - t0;
    if (raw_of(ok) != OK) {
        run.fail("MSG_COMPUTE not answered with MSG_OK first", peer_frames(run, OK), peer_frames(run, raw_of(ok)));
        return;
    }
    const std::optional<frame> first = run.wire.read_frame(run.ms(CHUNK_MS));
    const long long data_ms = now_ms() - t0;
    if (!first) {
        run.fail("no data for the chunk", "3072 MSG_COMPUTE_DATA, then MSG_DONE", "nothing");
        return;
    }
    std::vector<std::string> want = reference::chunk_frames(default_params(), request.data.compute);
    if (first->raw != want[0]) {
        run.fail("the chunk's first frame differs", peer_frames(run, want[0]), peer_frames(run, first->raw));
        return;
    }
    want.erase(want.begin());
    if (!expect_frames(run, want, "chunk 0", run.ms(CHUNK_MS))) {
        return;
    }
    const std::string more = quiet(run);
    if (!more.empty()) {
        run.fail("frames after MSG_DONE", "nothing", peer_frames(run, more));
        return;
    }
    run.pass("MSG_OK after " + ms_text(ok_ms) + ", 3072 counts in row order bit for bit and MSG_DONE from " +
             ms_text(data_ms));
    if (ok_ms > run.ms(AT_ONCE_MS)) {
        run.warn("MSG_OK after " + ms_text(ok_ms), "MSG_OK at once", ms_text(ok_ms));
    }
    if (data_ms > run.ms(NEXT_TICK_MS)) {
        run.warn("the chunk's data began " + ms_text(data_ms) + " after the request",
                 "the data on the next 100 ms tick", ms_text(data_ms));
    }
}

void compute_row_order(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    if (computes(run, make_compute(7, -0.5, 0.25, 3, 2), default_params(), "3 x 2 chunk", run.ms(CHUNK_MS))) {
        run.pass("(0,0) (1,0) (2,0) (0,1) (1,1) (2,1) with cid 7, then MSG_DONE");
    }
}

void compute_picture(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const std::vector<uint8_t> want = reference::julia_grid();
    std::vector<uint8_t> grid(want.size(), 0xFF);
    const long long t0 = now_ms();
    for (int k = 0; k < reference::CHUNKS; ++k) {
        const std::optional<frame> ok = ask(run, reference::chunk_request(k, static_cast<uint8_t>(k)));
        if (raw_of(ok) != OK) {
            run.fail("chunk " + std::to_string(k) + ": no MSG_OK", peer_frames(run, OK), peer_frames(run, raw_of(ok)));
            return;
        }
        for (int n = 0;; ++n) {
            const std::optional<frame> f = run.wire.read_frame(run.ms(CHUNK_MS));
            if (!f) {
                run.fail("chunk " + std::to_string(k) + ": ended after " + std::to_string(n) + " frames",
                         "3072 MSG_COMPUTE_DATA, then MSG_DONE", "nothing more");
                return;
            }
            if (f->ok && f->msg.type == MSG_DONE) {
                break;
            }
            const msg_compute_data &d = f->msg.data.compute_data;
            if (!f->ok || f->msg.type != MSG_COMPUTE_DATA || d.cid != k || d.i_re >= reference::CHUNK_W ||
                d.i_im >= reference::CHUNK_H) {
                run.fail("chunk " + std::to_string(k) + ": a frame that is no pixel of it",
                         "MSG_COMPUTE_DATA cid=" + std::to_string(k), peer_frames(run, f->raw));
                return;
            }
            grid[reference::pixel_index(k, d.i_re, d.i_im)] = d.iter;
        }
    }
    const long long took = now_ms() - t0;
    size_t wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] != want[i] && wrong++ == 0) {
            first = i;
        }
    }
    if (wrong > 0) {
        run.fail(std::to_string(wrong) + " of 307200 counts differ from the reference grid",
                 "count " + std::to_string(want[first]) + " at x " + std::to_string(first % reference::W) +
                     " y " + std::to_string(first / reference::W),
                 grid[first] == 0xFF ? std::string("no count") : "count " + std::to_string(grid[first]));
        return;
    }
    run.pass("100 chunks, the grid equals the reference bit for bit, in " + ms_text(took));
}

struct edge_point {
    const char *what;
    uint8_t n;
    double c_re, c_im, x, y;
    uint8_t count; // what the iteration gives
};

const edge_point EDGES[] = {
    {"|z0|^2 exactly 4 (z0 = 2)", 60, 0.0, 0.0, 2.0, 0.0, 0},
    {"|z0|^2 exactly 4 (z0 = 2i)", 60, 0.0, 0.0, 0.0, 2.0, 0},
    {"|z1|^2 exactly 4 (z0 = 0, c = 2)", 60, 2.0, 0.0, 0.0, 0.0, 1},
    {"z0 = 0, c = 0 never escapes", 60, 0.0, 0.0, 0.0, 0.0, 60},
    {"n = 0", 0, -0.4, 0.6, 0.1, 0.1, 0},
    {"n = 255, the 8-bit counter", 255, 0.0, 0.0, 0.0, 0.0, 255},
    {"a start point that is not a number", 60, -0.4, 0.6, std::numeric_limits<double>::quiet_NaN(), 0.0, 0},
    {"an infinite start point", 60, -0.4, 0.6, std::numeric_limits<double>::infinity(), 0.0, 0},
    {"z0 = 1.5, c = 0 escapes after one step", 60, 0.0, 0.0, 1.5, 0.0, 1},
    {"z0 = 0, c = 1.5: 1.5, 3.75", 60, 1.5, 0.0, 0.0, 0.0, 2},
};

void compute_edges(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    int checked = 0;
    for (const edge_point &e : EDGES) {
        const std::optional<frame> ok1 = ask(run, make_set_compute(e.c_re, e.c_im, 0.005, -0.005, e.n));
        const std::optional<frame> ok2 = ask(run, make_compute(3, e.x, e.y, 1, 1));
        if (raw_of(ok1) != OK || raw_of(ok2) != OK) {
            run.fail(std::string(e.what) + ": the requests were not answered with MSG_OK", "MSG_OK, MSG_OK",
                     peer_frames(run, raw_of(ok1) + raw_of(ok2)));
            return;
        }
        const std::string want = encode_frame(make_compute_data(3, 0, 0, e.count)) + DONE;
        const std::string got = run.wire.read_bytes(want.size(), run.ms(CHUNK_MS));
        if (got != want) {
            run.fail(std::string(e.what) + ": count differs", peer_frames(run, want), peer_frames(run, got));
            return;
        }
        ++checked;
    }
    run.pass(std::to_string(checked) + " edge points, |z|^2 exactly 4 among them, give the reference counts");
}

void compute_zero_size(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const std::optional<frame> a = ask(run, make_compute(1, 0.0, 0.0, 0, 5));
    const std::optional<frame> b = ask(run, make_compute(2, 0.0, 0.0, 5, 0));
    const std::string more = run.wire.drain(run.ms(QUIET_MS));
    run.check(raw_of(a) == OK && raw_of(b) == OK && more.empty(),
              "chunks 0 x 5 and 5 x 0 answered with MSG_OK, nothing computed", peer_frames(run, OK + OK),
              peer_frames(run, raw_of(a) + raw_of(b) + more));
}

void compute_no_parameters(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const msg_set_compute none{};
    if (computes(run, make_compute(4, -1.6, 1.1, 4, 3), none, "before any MSG_SET_COMPUTE", run.ms(CHUNK_MS))) {
        run.pass("without parameters every count is 0 (n = 0)");
    }
}

void compute_replace(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const message first = make_compute(1, -1.6, 1.1, 2, 2);
    const message second = make_compute(2, 0.0, 0.0, 3, 1);
    // Both in one write: the module reads them before its next tick.
    send_raw(run, encode_frame(first) + encode_frame(second));
    std::vector<std::string> want = {OK, OK};
    for (const std::string &f : reference::chunk_frames(default_params(), second.data.compute)) {
        want.push_back(f);
    }
    if (expect_frames(run, want, "two requests before a tick", run.ms(CHUNK_MS))) {
        const std::string more = quiet(run);
        run.check(more.empty(), "both answered with MSG_OK, only the second chunk computed", "nothing more",
                  peer_frames(run, more));
    }
}

void compute_parameters_while_pending(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const message request = make_compute(5, -0.3, 0.2, 4, 2);
    const message params = make_set_compute(-0.8, 0.156, 0.01, -0.01, 30);
    send_raw(run, encode_frame(request) + encode_frame(params));
    std::vector<std::string> want = {OK, OK};
    for (const std::string &f : reference::chunk_frames(params.data.set_compute, request.data.compute)) {
        want.push_back(f);
    }
    if (expect_frames(run, want, "MSG_SET_COMPUTE while a chunk is pending", run.ms(CHUNK_MS))) {
        run.pass("the pending chunk is computed with the parameters sent after it");
    }
}

void compute_largest(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    if (computes(run, make_compute(255, -1.6, 1.1, 255, 255), default_params(), "255 x 255 chunk", run.ms(30000))) {
        run.pass("65025 counts in row order, then MSG_DONE: the 8-bit cursor wraps at the row's end");
    }
}

// ---- module.abort

void abort_idle(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t out_from = run.proc->stdout_text().size();
    const std::optional<frame> f = ask(run, make_message(MSG_ABORT));
    const std::string more = quiet(run);
    if (raw_of(f) != OK || !more.empty()) {
        run.fail("MSG_ABORT with nothing pending not answered with MSG_OK alone", peer_frames(run, OK),
                 peer_frames(run, raw_of(f) + more));
        return;
    }
    const std::string out = run.proc->stdout_text().substr(out_from);
    if (out.find("Abort received") != std::string::npos) {
        run.warn("\"Abort received\" with nothing pending", "nothing on standard output", log_tail(out));
        return;
    }
    run.pass("MSG_OK, nothing on standard output");
}

void abort_pending(case_run &run)
{
    if (!ready(run) || !set_defaults(run)) {
        return;
    }
    const size_t out_from = run.proc->stdout_text().size();
    send_raw(run, encode_frame(reference::chunk_request(0, 6)) + ABORT);
    const std::string got = run.wire.read_bytes(4, run.ms(REPLY_MS));
    const std::string more = run.wire.drain(run.ms(QUIET_MS));
    if (got != OK + OK || !more.empty()) {
        run.fail("MSG_ABORT before the tick: not MSG_OK twice and no data", peer_frames(run, OK + OK),
                 peer_frames(run, got + more));
        return;
    }
    if (!run.proc->wait_for_stdout("Abort received", run.ms(REPLY_MS), out_from)) {
        run.warn("no \"Abort received\" on standard output", "Abort received",
                 log_tail(run.proc->stdout_text().substr(out_from)));
        return;
    }
    run.pass("MSG_OK for both, no data of the chunk, \"Abort received\"");
}

// ---- module.input

void input_bad_checksum(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, std::string("\x04\x00", 2));
    run.wire.drain(run.ms(100));
    if (!version_alone_after(run, ask(run, make_message(MSG_GET_VERSION)), "after a frame with a bad checksum (04 00)",
                             "the bad frame dropped")) {
        return;
    }
    if (expect_line(run, "ERROR: Cannot parse message type 4\n", run.ms(REPLY_MS), from)) {
        run.result.worst.seen = "04 00 dropped with \"ERROR: Cannot parse message type 4\", the next frame answered";
    }
}

void input_unknown_bytes(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, std::string("\x0a\xff", 2) + GET_VERSION);
    if (!version_alone_after(run, run.wire.read_frame(run.ms(REPLY_MS)), "after the bytes 0a ff", "both skipped")) {
        return;
    }
    if (expect_line(run, "ERROR: Unknown message type has been received 0xa\n", run.ms(REPLY_MS), from) &&
        expect_line(run, "ERROR: Unknown message type has been received 0xff\n", run.ms(REPLY_MS), from)) {
        run.result.worst.seen = "0a and ff skipped with their lines, the next frame answered";
    }
}

void input_cut_off(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, encode_frame(default_set_compute()).substr(0, 10));
    const std::string during = run.wire.drain(run.ms(800));
    if (!version_alone_after(run, ask(run, make_message(MSG_GET_VERSION)), "after a frame cut off for 800 ms",
                             "the part dropped", during)) {
        return;
    }
    if (expect_line(run, "WARN: the packet has not been received discard what has been read\n", run.ms(REPLY_MS),
                    from)) {
        run.result.worst.seen = "the part dropped with its warning, the next frame answered";
    }
}

void input_split_frame(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    send_raw(run, GET_VERSION.substr(0, 1));
    // A protocol time, not a wait: it stays below the 500 ms cut-off
    // whatever --timeout-scale says.
    sleep_ms(100);
    send_raw(run, GET_VERSION.substr(1));
    const std::optional<frame> f = run.wire.read_frame(run.ms(REPLY_MS));
    run.check(raw_of(f) == VERSION, "a frame written in two parts 100 ms apart is answered",
              peer_frames(run, VERSION), peer_frames(run, raw_of(f)));
}

void input_unserved(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const std::string junk =
        OK + encode_frame(make_message(MSG_ERROR)) + DONE + VERSION + STARTUP + encode_frame(make_compute_data(0, 1, 2, 3));
    send_raw(run, junk);
    const std::string answer = quiet(run);
    const std::optional<frame> f = ask(run, make_message(MSG_GET_VERSION));
    run.check(answer.empty() && raw_of(f) == VERSION,
              "MSG_OK, MSG_ERROR, MSG_DONE, MSG_VERSION, MSG_STARTUP and MSG_COMPUTE_DATA get no answer",
              "nothing, then " + peer_frames(run, VERSION) + " for MSG_GET_VERSION",
              peer_frames(run, answer + raw_of(f)));
}

void input_reconnect(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const std::string peer_writes = run.dir.to_app;
    const std::string peer_reads = run.dir.to_module;
    run.wire.close_both();
    sleep_ms(run.ms(700));
    if (!run.proc->running()) {
        run.fail("the module ended when its peer went away", "the module goes on",
                 child_process::describe(run.proc->wait_exit(0)));
        return;
    }
    run.wire.open_reader(peer_writes);
    if (!run.wire.open_writer(peer_reads, run.ms(REPLY_MS))) {
        run.fail("cannot open the module's read pipe again", "the module still reads it", "no reader");
        return;
    }
    // The module may have lost the pipe's writer for a while: requests are
    // tried a few times, as a peer that comes back does.
    std::optional<frame> f;
    for (int i = 0; i < 5 && !f; ++i) {
        send_frame(run, make_message(MSG_GET_VERSION));
        f = run.wire.read_frame(run.ms(600));
    }
    run.check(raw_of(f) == VERSION, "after its peer went away and came back the module answers",
              peer_frames(run, VERSION), peer_frames(run, raw_of(f)));
}

// ---- module.keys

void keys_raw(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    struct termios t;
    const bool attrs = run.proc->slave_termios(&t);
    type_keys(run, "r");
    const std::optional<frame> f = run.wire.read_frame(run.ms(1000));
    if (raw_of(f) != STARTUP) {
        type_keys(run, "\r");
        const std::optional<frame> late = run.wire.read_frame(run.ms(1000));
        run.fail("key r typed without Enter gave no announcement",
                 "the announcement for the key alone (raw terminal)",
                 raw_of(late) == STARTUP ? "the announcement only after Enter: the terminal reads lines"
                                         : peer_frames(run, raw_of(f) + raw_of(late)));
        return;
    }
    if (attrs && !raw_with_output(t)) {
        run.warn("the terminal is not in raw mode with output processing", "ICANON, ECHO and ISIG off, OPOST on",
                 terminal_modes(t));
        return;
    }
    run.pass("a key without Enter works; the terminal is raw with output processing kept");
}

void keys_abort(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    type_keys(run, "a");
    const std::optional<frame> f = run.wire.read_frame(run.ms(REPLY_MS));
    if (raw_of(f) != ABORT) {
        run.fail("key a sends no MSG_ABORT", peer_frames(run, ABORT), peer_frames(run, raw_of(f)));
        return;
    }
    wait_line(run, DEBUG_SEND_LINE, run.ms(REPLY_MS), from);
    if (!warn_unless_in_order(run, from, {"WARN: Abort requested but it is not computing\n", DEBUG_SEND_LINE},
                              "the lines of key a differ")) {
        return;
    }
    run.pass("MSG_ABORT, after the warning and \"DEBUG: send messge\"");
}

void keys_other(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    type_keys(run, "RAQx1 \x1b");
    const std::string sent = run.wire.drain(run.ms(600));
    const bool running = run.proc->running();
    run.check(sent.empty() && running, "R, A, Q and other keys send nothing and do not quit",
              "no frame, the module running",
              (sent.empty() ? std::string("no frame") : peer_frames(run, sent)) +
                  (running ? ", running" : ", ended: " + child_process::describe(run.proc->wait_exit(0))));
}

void keys_nul(case_run &run)
{
    expect_nul_quits(run, run.ms(EXIT_MS));
}

// ---- module.quit

void quit_status(case_run &run)
{
    quit_quietly(run, "q with nothing pending", "module", run.ms(EXIT_MS));
}

// The module's three workers, Keyboard, Pipe and Alarm.
const shutdown_lines SHUTDOWN = {
    .peer = "module",
    .quit_case = "module.quit.status",
    .exits = {"INFO: Exit input thead ", "INFO: Exit io_rx_thread ", "INFO: Exit alarm thead "},
    .threads = {"Keyboard", "Pipe", "Alarm"},
    .expected = "the exit lines of the three threads, then\nINFO: Call join to the thread Keyboard\n"
                "INFO: Joining the thread Keyboard has been OK\n(the same for Pipe, then Alarm)",
    .tail = 9,
    .seen = "the three exit lines, the join lines of Keyboard, Pipe and Alarm in order",
};

void quit_join_lines(case_run &run)
{
    expect_shutdown_lines(run, SHUTDOWN, run.ms(EXIT_MS));
}

void quit_pending(case_run &run)
{
    // Key q between a chunk's request and the tick that computes it: the
    // module sends MSG_ABORT. A tick may come first, and then the chunk is
    // simply computed; that try tells nothing, and another module is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            stop_peer(run);
            run.proc.reset();
            run.wire.close_both();
            run.started = false;
        }
        if (!ready(run) || !set_defaults(run)) {
            return;
        }
        if (!accepted(run, reference::chunk_request(0, 9))) {
            return;
        }
        type_keys(run, "q");
        const std::optional<frame> next = run.wire.read_frame(run.ms(REPLY_MS));
        if (raw_of(next) == ABORT) {
            const int r = wait_peer_exit(run, run.ms(EXIT_MS));
            run.check(r == 0, "q with a chunk pending sends MSG_ABORT, then status 0", "exit status 0",
                      child_process::describe(r));
            return;
        }
        if (!(next && next->ok && next->msg.type == MSG_COMPUTE_DATA)) {
            run.fail("q with a chunk pending", peer_frames(run, ABORT), peer_frames(run, raw_of(next)));
            return;
        }
        wait_peer_exit(run, run.ms(EXIT_MS));
    }
    run.info("the tick came before q three times: the chunk was computed each time, no MSG_ABORT was due");
}

const std::vector<check_case> CASES = {
    {"module.start.announce", "the first frame is the announcement MSG_STARTUP \"VOK-SEM-2\" (11 bytes)",
     start_announce},
    {"module.start.lines", "DEBUG, then the thread lines of Keyboard, Pipe and Alarm in this order", start_lines},
    {"module.start.flush", "a request written in the module's first moments is not answered (start-up flush)",
     start_flush},
    {"module.start.flush_end", "when the start-up flush ends while a peer keeps writing", start_flush_end},
    {"module.start.restart_key", "key r sends the announcement again, each time, with \"DEBUG: send messge\"",
     start_restart_key},
    {"module.version.reply", "MSG_GET_VERSION is answered with MSG_VERSION 1.0.1 (05 01 00 01 f8) alone",
     version_reply},
    {"module.compute.set_compute", "MSG_SET_COMPUTE is answered with MSG_OK alone", compute_set_compute},
    {"module.compute.chunk",
     "MSG_COMPUTE is answered with MSG_OK at once; on the next tick the chunk's 3072 counts in row order, bit for "
     "bit, then MSG_DONE",
     compute_chunk},
    {"module.compute.row_order", "a 3 x 2 chunk gives (0,0) (1,0) (2,0) (0,1) (1,1) (2,1) with its cid",
     compute_row_order},
    {"module.compute.picture", "the 100 chunks of the default picture give the reference grid", compute_picture},
    {"module.compute.edges",
     "edge points of the iteration: |z|^2 exactly 4, n = 0, n = 255, start points that are not numbers",
     compute_edges},
    {"module.compute.zero_size", "chunks 0 x 5 and 5 x 0 are answered with MSG_OK and compute nothing",
     compute_zero_size},
    {"module.compute.no_parameters", "a chunk before any MSG_SET_COMPUTE has every count 0 (n = 0)",
     compute_no_parameters},
    {"module.compute.replace", "a second MSG_COMPUTE before the tick: both answered, only the second computed",
     compute_replace},
    {"module.compute.parameters_while_pending",
     "MSG_SET_COMPUTE while a chunk is pending: the chunk is computed with the new parameters",
     compute_parameters_while_pending},
    {"module.compute.largest", "a 255 x 255 chunk gives 65025 counts in row order, then MSG_DONE", compute_largest},
    {"module.abort.idle", "MSG_ABORT with nothing pending: MSG_OK, nothing on standard output", abort_idle},
    {"module.abort.pending",
     "MSG_ABORT before the tick: MSG_OK, no data of the chunk, \"Abort received\" on standard output",
     abort_pending},
    {"module.input.bad_checksum", "a frame whose bytes do not sum to 0xff is dropped with its line; the next is taken",
     input_bad_checksum},
    {"module.input.unknown_bytes", "bytes that are no message type (0a, ff) are skipped with their lines",
     input_unknown_bytes},
    {"module.input.cut_off", "a frame cut off for 500 ms is dropped with its warning; the next frame is taken",
     input_cut_off},
    {"module.input.split_frame", "a frame written in two parts 100 ms apart is taken whole", input_split_frame},
    {"module.input.unserved", "frames the module does not serve get no answer", input_unserved},
    {"module.input.reconnect", "a peer that goes away and comes back is answered again", input_reconnect},
    {"module.keys.raw", "keys reach the module without Enter: the terminal is raw with output processing kept",
     keys_raw},
    {"module.keys.abort", "key a with nothing pending: the warning, \"DEBUG: send messge\" and MSG_ABORT",
     keys_abort},
    {"module.keys.other", "R, A, Q and other keys send nothing and do not quit", keys_other},
    {"module.keys.nul", "a NUL byte on the terminal quits like q, with status 0", keys_nul},
    {"module.quit.status", "q with nothing pending: no frame, exit status 0 within about half a second",
     quit_status},
    {"module.quit.join_lines", "q: the threads' exit lines and the join lines in the order Keyboard, Pipe, Alarm",
     quit_join_lines},
    {"module.quit.pending", "q with a chunk pending sends MSG_ABORT, then status 0", quit_pending},
};

} // namespace

const std::vector<check_case> &module_cases()
{
    return CASES;
}
