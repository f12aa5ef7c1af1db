#pragma once
// One run of the peer for one case: two new FIFOs in a private folder, the
// peer started on them with a pseudo-terminal for its keys, peer_check on
// the other end of the pipes, and everything ended and removed afterwards.
//
//   COMMAND ARG... READ_PIPE WRITE_PIPE
//
// A module reads to_module and writes to_app; an application the other way
// round. The frames of both directions are listed as they pass (the
// transcript of -v), with the time since the run began.

#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "child_process.h"
#include "fifo_dir.h"
#include "frame_peer.h"
#include "listing.h"
#include "message.h"

// What every case of one peer_check run shares.
struct run_settings {
    role who = role::module;
    std::vector<std::string> command; // COMMAND ARG...
    double scale = 1.0;               // --timeout-scale: every wait is this many times longer
    std::string display; // the X server for an application (":N")
};

struct case_run {
    const run_settings *settings = nullptr;
    fifo_dir dir;
    std::unique_ptr<child_process> proc;
    frame_peer wire;
    listing transcript;
    long long t0_us = 0; // the run's start
    case_result result;
    bool started = false; // the peer runs and both pipes are open
    size_t log_from = 0;  // where the peer's log goes on after past_flush()
    std::string taken;    // what the peer wrote while it was waited for (wait_peer_exit, stop_peer)

    // `base_ms` on this machine: multiplied by --timeout-scale.
    int ms(int base_ms) const;

    // Findings. The case's line shows the most severe one.
    void pass(const std::string &seen);
    void info(const std::string &seen);
    void skip(const std::string &why);
    void warn(const std::string &seen, const std::string &expected, const std::string &observed);
    void fail(const std::string &seen, const std::string &expected, const std::string &observed);
    // FAIL when `ok` is false, else PASS, with one line each.
    void check(bool ok, const std::string &seen, const std::string &expected, const std::string &observed);
    bool failed() const { return result.worst.status == verdict::fail; }
};

// Starts the peer and opens peer_check's ends of the pipes: first the one
// it reads (which lets the peer's open of its write pipe return), then the
// one it writes, which waits for the peer to read it. With `extra_env`
// ("NAME=value") added to the peer's environment. On failure a FAIL says
// what was missing and false is returned.
bool start_peer(case_run &run, const std::vector<std::string> &extra_env = {});

// A module: reads its announcement, if any, and returns once the module
// answers requests (a handshake that also gets past a flush that waits for
// half a second without a byte). An application: returns once it takes
// frames, shown by its log line for a MSG_VERSION, or after the longest
// flush when it logs no such line. On failure a FAIL says why.
bool past_flush(case_run &run, std::string *announcement = nullptr);

// Types `keys` on the peer's terminal.
bool type_keys(case_run &run, const std::string &keys);

// Writes one frame, or raw bytes.
bool send_frame(case_run &run, const message &msg);
bool send_raw(case_run &run, const std::string &bytes);

// Ends the peer: "q", then SIGTERM, then SIGKILL to its process group, each
// waited for within a bound, and reaps it. Returns its exit status as
// child_process::wait_exit gives it. `quit_key` false skips the "q".
int stop_peer(case_run &run, bool quit_key = true);

// Waits up to `timeout_ms` for the peer to end by itself.
int wait_peer_exit(case_run &run, int timeout_ms);

// The listing direction (listing.h) of what the peer of role `r` writes,
// and of what peer_check writes to it.
int peer_dir(role r);
int own_dir(role r);

// The peer's standard error since past_flush() (or since `from`).
std::string log_since(const case_run &run, size_t from);
std::string peer_log(const case_run &run);

// Waits up to `timeout_ms` for `line` in the peer's standard error after
// `from`.
bool wait_line(const case_run &run, const std::string &line, int timeout_ms, size_t from);

// Runs one case from start to end: the peer started afresh, the case, the
// peer ended and reaped, its process group emptied, its FIFOs and folder
// removed. A sanitizer report of the peer fails the case.
case_result run_case(const run_settings &settings, const check_case &c);
