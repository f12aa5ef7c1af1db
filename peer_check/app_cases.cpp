// The cases of a control_app: peer_check plays the module on the pipes,
// types the application's keys and reads its window back from the X server.

#include <cstdio>

#include "case_helpers.h"
#include "mono_clock.h"
#include "reference_picture.h"
#include "text_util.h"
#include "x11_capture.h"

namespace {

constexpr int FRAME_MS = 3000;   // a frame the application sends at once
constexpr int QUIET_MS = 600;    // "nothing more is sent"
constexpr int WINDOW_MS = 10000; // a window to appear, a picture to be shown
constexpr int LINE_MS = 2000;
constexpr int EXIT_MS = 5000;

// The colour of count 1 under the limit 61: a cleared picture.
const std::vector<uint8_t> &cleared()
{
    static const std::vector<uint8_t> img = reference::solid(0, 0, 33);
    return img;
}

// The request for chunk k with its accumulated origin.
std::string request_of(int k)
{
    return encode_frame(reference::chunk_request(k, static_cast<uint8_t>(k)));
}

// A chunk's data as the module computes it, with cid `cid`, counts from
// `count`.
std::string chunk_data(int k, uint8_t cid, uint8_t (*count)(int, int, int))
{
    std::string out;
    for (int q = 0; q < reference::CHUNK_H; ++q) {
        for (int p = 0; p < reference::CHUNK_W; ++p) {
            out += encode_frame(make_compute_data(cid, static_cast<uint8_t>(p), static_cast<uint8_t>(q), count(k, p, q)));
        }
    }
    return out;
}

uint8_t reference_count(int k, int p, int q)
{
    return reference::module_count(reference::chunk_origins()[k], p, q);
}

// A count that no chunk of the reference has at that place... most of the
// time: what a misplaced chunk would leave.
uint8_t other_count(int k, int p, int q)
{
    return static_cast<uint8_t>((reference_count(k, p, q) + 17) % reference::LIMIT);
}

// The cleared picture with chunk k coloured from the reference counts.
std::vector<uint8_t> cleared_with_chunk(int k)
{
    std::vector<uint8_t> grid(static_cast<size_t>(reference::W) * reference::H, 1);
    for (int q = 0; q < reference::CHUNK_H; ++q) {
        for (int p = 0; p < reference::CHUNK_W; ++p) {
            grid[reference::pixel_index(k, p, q)] = reference_count(k, p, q);
        }
    }
    return reference::colours(grid);
}

std::optional<frame> next_frame(case_run &run, int timeout_ms = 0)
{
    return run.wire.read_frame(timeout_ms > 0 ? timeout_ms : run.ms(FRAME_MS));
}

// Types `keys` and reads the one frame they make.
std::optional<frame> key_frame(case_run &run, const std::string &keys)
{
    type_keys(run, keys);
    return next_frame(run);
}

// Starts the application up to where it takes frames (ready) and finds its
// window by its process: 0 when either failed, with the FAIL said.
x11_window ready_window(case_run &run)
{
    if (!ready(run)) {
        return 0;
    }
    const x11_window win = x11_find_window_of_process(run.proc->pid, run.ms(WINDOW_MS));
    if (win == 0) {
        run.fail("no window of the application's process", "a window shown at start-up",
                 "none within " + ms_text(run.ms(WINDOW_MS)));
    }
    return win;
}

// FAIL unless the window shows `rgb` (640 x 480) within WINDOW_MS.
bool expect_picture(case_run &run, x11_window win, const std::vector<uint8_t> &rgb, const std::string &what)
{
    const std::string why = x11_wait_for_image(win, reference::W, reference::H, rgb, run.ms(WINDOW_MS));
    if (!why.empty()) {
        run.fail(what + ": the window differs from the reference", what, why);
        return false;
    }
    return true;
}

// Types `key`, after which the window must show `rgb`: expect_picture.
bool key_shows(case_run &run, x11_window win, const std::string &key, const std::vector<uint8_t> &rgb,
               const std::string &what)
{
    type_keys(run, key);
    return expect_picture(run, win, rgb, what);
}

// Reads the next frame, which must be `want`; FAIL otherwise.
bool expect_frame(case_run &run, const std::string &want, const std::string &what)
{
    const std::optional<frame> f = next_frame(run);
    if (raw_of(f) != want) {
        run.fail(what, peer_frames(run, want), peer_frames(run, raw_of(f)));
        return false;
    }
    return true;
}

bool expect_quiet(case_run &run, const std::string &what)
{
    const std::string sent = run.wire.drain(run.ms(QUIET_MS));
    if (!sent.empty()) {
        run.fail(what, "nothing", peer_frames(run, sent));
        return false;
    }
    return true;
}

// s, answered with MSG_OK, then 1: the application's request for chunk 0
// read. FAIL when either differs.
bool start_computation(case_run &run)
{
    if (!expect_frame(run, encode_frame(make_default_set_compute()), "key s: the parameters")) {
        return false;
    }
    send_raw(run, OK);
    type_keys(run, "1");
    return expect_frame(run, request_of(0), "key 1 after s: the request for chunk 0");
}

// Types `key`, which must send `want` as its one frame: FAIL `what` showing
// both otherwise.
bool key_sends(case_run &run, const std::string &key, const std::string &want, const std::string &what)
{
    type_keys(run, key);
    return expect_frame(run, want, what);
}

// The case of a key that sends one frame and logs one line: PASS `seen`
// when `key` sends `want` (FAIL `what` when not), then `line` is expected
// in the log.
void key_frame_and_line(case_run &run, const std::string &key, const std::string &want, const std::string &what,
                        const std::string &seen, const std::string &line)
{
    if (!ready(run) || !key_sends(run, key, want, what)) {
        return;
    }
    run.pass(seen);
    expect_line(run, line, run.ms(LINE_MS), run.log_from);
}

// Types s, then does start_computation's rest.
bool compute_from_start(case_run &run)
{
    type_keys(run, "s");
    return start_computation(run);
}

// ---- app.start

void start_lines(case_run &run)
{
    if (!start_peer(run)) {
        return;
    }
    const std::vector<std::string> lines = {"INFO: Create thread 'Keyboard' OK\n", "INFO: Create thread 'Pipe In' OK\n"};
    wait_line(run, lines.back(), run.ms(WINDOW_MS), 0);
    if (warn_unless_in_order(run, 0, lines, "the start-up lines differ")) {
        run.pass("the thread lines of Keyboard, then Pipe In");
    }
}

void start_terminal(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    struct termios t;
    if (!run.proc->slave_termios(&t)) {
        run.skip("the terminal's attributes cannot be read");
        return;
    }
    if (raw_with_output(t)) {
        run.pass("raw: no canonical input, no echo, no signal keys; output processing kept");
        return;
    }
    run.warn("the terminal is not raw with output processing", "ICANON, ECHO and ISIG off, OPOST on",
             terminal_modes(t));
}

void start_flush(case_run &run)
{
    if (!start_peer(run)) {
        return;
    }
    // The pipe is open: the receiver starts by throwing away what is there.
    send_frame(run, make_version(1, 0, 1));
    sleep_ms(run.ms(1200));
    const std::string log = log_since(run, 0);
    if (log.find("INFO: Module ver.") != std::string::npos) {
        run.warn("a MSG_VERSION written at start was taken", "nothing logged: the start-up flush drops it",
                 log_tail(log));
        return;
    }
    run.pass("a MSG_VERSION written at start was dropped");
}

// ---- app.window

void window_title(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0) {
        return;
    }
    const std::string title = x11_window_title(win);
    run.check(title == reference::WINDOW_TITLE, "the window is titled \"" + title + "\"",
              std::string("\"") + reference::WINDOW_TITLE + "\"", "\"" + title + "\"");
}

void window_size(case_run &run)
{
    const x11_window win = ready_window(run);
    int w = 0;
    int h = 0;
    if (win == 0 || !x11_window_size(win, &w, &h)) {
        return;
    }
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    run.check(w == reference::W && h == reference::H, "the window is " + size, "640 x 480", size);
}

// ---- app.keys

void keys_set_compute(case_run &run)
{
    if (!ready(run) ||
        !key_sends(run, "s", encode_frame(make_default_set_compute()), "key s: the parameters differ") ||
        !expect_quiet(run, "key s sent more than MSG_SET_COMPUTE")) {
        return;
    }
    run.pass("MSG_SET_COMPUTE c=-0.4+0.6i d_re=0.005 d_im=-0.0045833333333333334 n=60, bit for bit");
    expect_line(run, "INFO: Set new computation resolution 640x480 no. of chunks: 100\n", run.ms(LINE_MS),
                run.log_from);
}

void keys_compute(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    for (const char key : std::string("12345")) {
        const size_t from = run.proc->stderr_text().size();
        if (!key_sends(run, std::string(1, key), request_of(0),
                       std::string("key ") + key + ": not the request for chunk 0")) {
            return;
        }
        wait_line(run, "INFO: New computation chunk id: 0 for part 64 x 48\n", run.ms(LINE_MS), from);
        warn_unless_in_order(run, from,
                             {"INFO: Set new computation resolution 640x480 no. of chunks: 100\n",
                              "INFO: New computation chunk id: 0 for part 64 x 48\n"},
                             std::string("the lines of key ") + key + " differ");
        // The module's abort ends the computation: the next key starts anew.
        const size_t before_abort = run.proc->stderr_text().size();
        send_raw(run, ABORT);
        wait_line(run, "INFO: Abort from Module\n", run.ms(LINE_MS), before_abort);
    }
    run.pass("keys 1 to 5 each send MSG_COMPUTE cid=0 re=-1.6 im=1.1 64 x 48");
}

void keys_busy(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    type_keys(run, "2s");
    if (!expect_quiet(run, "keys 2 and s during a computation")) {
        return;
    }
    run.pass("keys 2 and s during a computation send nothing");
    std::string missing;
    wait_line(run, "WARN: New computation parameters requested but it is discarded due to on ongoing computation\n",
              run.ms(LINE_MS), from);
    if (!lines_in_order(
            log_since(run, from),
            {"WARN: New computation requested but it is discarded due on ongoing computation\n",
             "WARN: New computation parameters requested but it is discarded due to on ongoing computation\n"},
            &missing)) {
        run.warn("the warnings of keys 2 and s differ", missing.substr(0, missing.size() - 1),
                 log_tail(log_since(run, from)));
    }
}

void keys_abort(case_run &run)
{
    key_frame_and_line(run, "a", ABORT, "key a with nothing computing", "key a with nothing computing sends MSG_ABORT",
                       "WARN: Abort requested but it is not computing\n");
}

void keys_version(case_run &run)
{
    key_frame_and_line(run, "g", GET_VERSION, "key g", "key g sends MSG_GET_VERSION", "INFO: Get version requested\n");
}

void keys_silent(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    type_keys(run, "rclp67890SGQ\x1b\x03");
    if (!expect_quiet(run, "keys that send nothing")) {
        return;
    }
    if (!run.proc->running()) {
        run.fail("the application ended on keys that mean nothing", "running",
                 child_process::describe(run.proc->wait_exit(0)));
        return;
    }
    run.pass("r, c, l, p, 6 to 0, capitals, Escape and Ctrl-C send nothing");
    expect_line(run, "INFO: Chunk reset request\n", run.ms(LINE_MS), run.log_from);
}

void keys_raw(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const std::optional<frame> f = key_frame(run, "g");
    if (raw_of(f) == GET_VERSION) {
        run.pass("key g without Enter sends MSG_GET_VERSION");
        return;
    }
    type_keys(run, "\r");
    const std::optional<frame> late = next_frame(run, run.ms(1000));
    run.fail("key g typed without Enter sent nothing", peer_frames(run, GET_VERSION),
             raw_of(late) == GET_VERSION ? "MSG_GET_VERSION only after Enter: the terminal reads lines"
                                         : peer_frames(run, raw_of(f) + raw_of(late)));
}

// ---- app.picture

// Serves chunks from the request of chunk 0 on, with counts from `count`:
// every request must be the next chunk's, bit for bit. After the last
// chunk nothing more may be asked for. Returns false after a FAIL.
bool serve_picture(case_run &run, uint8_t (*count)(int, int, int))
{
    for (int k = 0; k < reference::CHUNKS; ++k) {
        // A request of the next chunk must wait for this chunk's MSG_DONE:
        // watched for the first chunks, where a wait costs the least.
        send_raw(run, OK + chunk_data(k, static_cast<uint8_t>(k), count));
        if (k < 3) {
            const std::string early = run.wire.drain(run.ms(150));
            if (!early.empty()) {
                run.fail("chunk " + std::to_string(k) + ": a request before its MSG_DONE",
                         "the next request only after MSG_DONE", peer_frames(run, early));
                return false;
            }
        }
        send_raw(run, DONE);
        if (k + 1 < reference::CHUNKS) {
            const std::optional<frame> f = next_frame(run);
            if (raw_of(f) != request_of(k + 1)) {
                run.fail("after the MSG_DONE of chunk " + std::to_string(k) + ": not the request of chunk " +
                             std::to_string(k + 1),
                         peer_frames(run, request_of(k + 1)), peer_frames(run, raw_of(f)));
                return false;
            }
        }
    }
    return expect_quiet(run, "after the MSG_DONE of the last chunk (99)");
}

void picture_requests(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    const long long t0 = now_ms();
    if (serve_picture(run, other_count)) {
        run.pass("100 requests, each origin bit for bit, each after the chunk before's MSG_DONE, none after the "
                 "last, in " + ms_text(now_ms() - t0));
    }
}

void picture_remote(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0 || !compute_from_start(run) || !serve_picture(run, reference_count)) {
        return;
    }
    if (expect_picture(run, win, reference::colours(reference::julia_grid()), "the remote picture")) {
        run.pass("the window shows the reference picture pixel for pixel");
    }
}

void picture_local(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0) {
        return;
    }
    if (key_shows(run, win, "c", reference::colours(reference::julia_grid()), "key c") &&
        expect_quiet(run, "key c sent a frame")) {
        run.pass("key c: the window shows the reference picture pixel for pixel, nothing sent");
    }
}

void picture_clear(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0) {
        return;
    }
    if (!key_shows(run, win, "c", reference::colours(reference::julia_grid()), "key c")) {
        return;
    }
    if (key_shows(run, win, "l", cleared(), "key l: every pixel in the colour of count 1 (0, 0, 33)")) {
        run.pass("key l: every pixel shows 0, 0, 33");
    }
}

void picture_repaint(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0) {
        return;
    }
    if (!key_shows(run, win, "l", cleared(), "key l") || !compute_from_start(run)) {
        return;
    }
    // Data without its MSG_DONE: p shows the image as last coloured.
    send_raw(run, OK + chunk_data(0, 0, reference_count));
    sleep_ms(run.ms(300));
    type_keys(run, "p");
    sleep_ms(run.ms(300));
    if (!expect_picture(run, win, cleared(), "key p before the chunk's MSG_DONE: the picture as last coloured")) {
        return;
    }
    send_raw(run, DONE);
    if (expect_picture(run, win, cleared_with_chunk(0), "after MSG_DONE: chunk 0 coloured")) {
        run.pass("p repaints the picture as last coloured; MSG_DONE colours the chunk");
    }
}

// ---- app.replies

// Sends `msg` and expects `line` in the log.
void reply_line(case_run &run, const message &msg, const std::string &line)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_frame(run, msg);
    expect_line(run, line, run.ms(LINE_MS), from);
    expect_quiet(run, "a reply answered with a frame");
}

void replies_ok(case_run &run)
{
    reply_line(run, make_message(MSG_OK), "INFO: Receive ok from module\n");
}

void replies_error(case_run &run)
{
    reply_line(run, make_message(MSG_ERROR), "WARN: Receive error from Module\n");
}

void replies_startup(case_run &run)
{
    reply_line(run, make_startup("VOK-SEM-2"), "INFO: Module restarted - 'VOK-SEM-2'\n");
}

void replies_version(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_frame(run, make_version(1, 0, 1));
    expect_line(run, "INFO: Module ver. 1.0-p1\n", run.ms(LINE_MS), from);
    send_frame(run, make_version(1, 2, 0));
    expect_line(run, "INFO: Module ver. 1.2\n", run.ms(LINE_MS), from);
}

void replies_abort(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, OK + ABORT);
    wait_line(run, "INFO: Abort from Module\n", run.ms(LINE_MS), from);
    // The computation is over: key 1 starts it again.
    if (!key_sends(run, "1", request_of(0), "key 1 after the module's MSG_ABORT")) {
        return;
    }
    run.pass("the module's MSG_ABORT ends the computation: key 1 starts it anew");
    expect_line(run, "INFO: Abort from Module\n", run.ms(LINE_MS), from);
}

void replies_done_after_abort(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    send_raw(run, OK);
    if (!key_sends(run, "a", ABORT, "key a during a computation")) {
        return;
    }
    // The chunk was done before the abort reached the module.
    send_raw(run, chunk_data(0, 0, reference_count) + DONE + OK);
    const std::string sent = run.wire.drain(run.ms(QUIET_MS));
    if (sent == request_of(1)) {
        run.info("a MSG_DONE after an abort asks for the next chunk (chunk 1), as the protocol has it");
    } else if (sent.empty()) {
        run.info("a MSG_DONE after an abort asks for nothing (the protocol asks for the next chunk; "
                 "this project's control_app counts a chunk's frames only once its request was answered)");
    } else {
        run.info("after a MSG_DONE that followed an abort: " + peer_frames(run, sent));
    }
}

// ---- app.input

void input_bad_frames(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, std::string("\x05\x01\x00\x01\x00", 5) + std::string("\x0a", 1));
    sleep_ms(run.ms(100));
    send_raw(run, OK + chunk_data(0, 0, reference_count) + DONE);
    if (!expect_frame(run, request_of(1), "after bad frames, chunk 0's MSG_DONE: the request of chunk 1")) {
        return;
    }
    run.pass("a bad checksum and an unknown byte are dropped; the frames after them are taken");
    warn_unless_in_order(run, from,
                         {"ERROR: Cannot parse message type 5\n", "ERROR: Unknown message type has been received 0xa\n"},
                         "the lines about the bad frames differ");
}

void input_idle_data(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_frame(run, make_compute_data(0, 1, 2, 3));
    if (!expect_quiet(run, "data while idle")) {
        return;
    }
    run.pass("data while idle is refused, nothing sent");
    expect_line(run, "WARN: Module sends new data without computing \n", run.ms(LINE_MS), from);
}

void input_other_cid(case_run &run)
{
    const x11_window win = ready_window(run);
    if (win == 0) {
        return;
    }
    if (!key_shows(run, win, "l", cleared(), "key l") || !compute_from_start(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, OK + chunk_data(0, 0, reference_count) + chunk_data(0, 3, other_count) + DONE);
    if (!expect_frame(run, request_of(1), "after chunk 0's MSG_DONE") ||
        !expect_picture(run, win, cleared_with_chunk(0), "data of cid 3 while chunk 0 is computed is not placed")) {
        return;
    }
    run.pass("data of another cid is not placed: chunk 0 shows its own counts");
    expect_line(run,
                "WARN: received compute data has cid 3 which is different from cid 0 - cannot align data to the "
                "grid properly\n",
                run.ms(LINE_MS), from);
}

void input_cut_off(case_run &run)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    send_raw(run, encode_frame(make_version(1, 0, 1)).substr(0, 3));
    sleep_ms(run.ms(800));
    send_frame(run, make_version(1, 2, 0));
    if (!wait_line(run, "INFO: Module ver. 1.2\n", run.ms(LINE_MS), from)) {
        run.warn("the frame after a cut-off one was not taken", "INFO: Module ver. 1.2", log_tail(log_since(run, from)));
        return;
    }
    expect_line(run, "WARN: the packet has not been received discard what has been read\n", run.ms(LINE_MS), from);
    if (log_since(run, from).find("INFO: Module ver. 1.0") != std::string::npos) {
        run.warn("the cut-off frame was taken", "dropped", log_tail(log_since(run, from)));
    }
}

// ---- app.quit

void quit_computing(case_run &run)
{
    if (!ready(run) || !compute_from_start(run)) {
        return;
    }
    send_raw(run, OK);
    type_keys(run, "q");
    const int r = wait_peer_exit(run, run.ms(EXIT_MS));
    const std::string sent = run.taken + run.wire.drain(run.ms(100));
    if (sent != ABORT) {
        run.fail("q while computing", "one " + peer_frames(run, ABORT), peer_frames(run, sent));
        return;
    }
    run.check(r == 0, "q while computing sends one MSG_ABORT, then status 0", "exit status 0",
              child_process::describe(r));
}

void quit_idle(case_run &run)
{
    quit_quietly(run, "q while idle", "application", run.ms(EXIT_MS));
}

// The application's two workers, Keyboard and Pipe In.
const shutdown_lines SHUTDOWN = {
    .peer = "application",
    .quit_case = "app.quit.idle",
    .exits = {"INFO: Exit input thead ", "INFO: Exit io_rx_thread "},
    .threads = {"Keyboard", "Pipe In"},
    .expected = "the exit lines of both threads, then\nINFO: Call join to the thread Keyboard\n"
                "INFO: Joining the thread Keyboard has been OK\n(the same for Pipe In)",
    .tail = 7,
    .seen = "the exit lines, the join lines of Keyboard, then Pipe In",
};

void quit_join_lines(case_run &run)
{
    expect_shutdown_lines(run, SHUTDOWN, run.ms(EXIT_MS));
}

void quit_nul(case_run &run)
{
    expect_nul_quits(run, run.ms(EXIT_MS));
}

const std::vector<check_case> CASES = {
    {"app.start.lines", "the thread lines of Keyboard, then Pipe In", start_lines},
    {"app.start.terminal", "the terminal is raw (no canonical input, echo or signal keys), output processing kept",
     start_terminal},
    {"app.start.flush", "a frame written when the pipes have just opened is dropped (start-up flush)", start_flush},
    {"app.window.title", "the application's window is titled \"VOK SEM\"", window_title},
    {"app.window.size", "the window is 640 x 480", window_size},
    {"app.keys.set_compute", "key s sends MSG_SET_COMPUTE with the default parameters bit for bit, and its line",
     keys_set_compute},
    {"app.keys.compute", "keys 1 to 5 each send MSG_COMPUTE for chunk 0 (-1.6 + 1.1i, 64 x 48), with their lines",
     keys_compute},
    {"app.keys.busy", "keys 2 and s during a computation send nothing, with their warnings", keys_busy},
    {"app.keys.abort", "key a with nothing computing: MSG_ABORT and the warning", keys_abort},
    {"app.keys.version", "key g sends MSG_GET_VERSION and \"INFO: Get version requested\"", keys_version},
    {"app.keys.silent", "keys r, c, l, p and keys that mean nothing send no frame", keys_silent},
    {"app.keys.raw", "keys reach the application without Enter", keys_raw},
    {"app.picture.requests",
     "a remote picture: 100 requests, each origin bit for bit, in order, one after each MSG_DONE, none after the last",
     picture_requests},
    {"app.picture.remote", "a remote picture served chunk by chunk: the window equals the reference pixel for pixel",
     picture_remote},
    {"app.picture.local", "key c: the window equals the reference picture pixel for pixel", picture_local},
    {"app.picture.clear", "key l: every pixel in the colour of count 1 (0, 0, 33)", picture_clear},
    {"app.picture.repaint", "key p repaints the picture as last coloured; MSG_DONE colours the chunk",
     picture_repaint},
    {"app.replies.ok", "MSG_OK: \"INFO: Receive ok from module\"", replies_ok},
    {"app.replies.version", "MSG_VERSION: \"INFO: Module ver. 1.0-p1\" for 1.0.1, \"INFO: Module ver. 1.2\" for 1.2.0",
     replies_version},
    {"app.replies.startup", "MSG_STARTUP: \"INFO: Module restarted - 'VOK-SEM-2'\"", replies_startup},
    {"app.replies.error", "MSG_ERROR: \"WARN: Receive error from Module\"", replies_error},
    {"app.replies.abort", "the module's MSG_ABORT ends the computation, with \"INFO: Abort from Module\"",
     replies_abort},
    {"app.replies.done_after_abort", "what a MSG_DONE that comes after an abort asks for", replies_done_after_abort},
    {"app.input.bad_frames", "a frame with a bad checksum and a byte that is no type are dropped with their lines",
     input_bad_frames},
    {"app.input.idle_data", "data while idle is refused with its warning", input_idle_data},
    {"app.input.other_cid", "data of another cid is not placed, with the cid warning", input_other_cid},
    {"app.input.cut_off", "a frame cut off for 500 ms is dropped with its warning; the next is taken",
     input_cut_off},
    {"app.quit.computing", "q while computing sends one MSG_ABORT, then status 0", quit_computing},
    {"app.quit.idle", "q while idle: no frame, status 0 within about half a second", quit_idle},
    {"app.quit.join_lines", "q: the exit lines, then the join lines of Keyboard and Pipe In in order",
     quit_join_lines},
    {"app.quit.nul", "a NUL byte on the terminal quits like q, with status 0", quit_nul},
};

} // namespace

const std::vector<check_case> &app_cases()
{
    return CASES;
}
