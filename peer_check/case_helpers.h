#pragma once
// What the cases of both roles share: starting a peer up to the point where
// it takes frames, showing frames and log lines in findings, checking a log
// line, the terminal's modes, and the keys that end both programs alike (q
// with nothing to end, a NUL byte) with the lines they log.

#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "session.h"

// Frames both roles send or expect.
extern const std::string OK;
extern const std::string ABORT;
extern const std::string DONE;
extern const std::string GET_VERSION;

// start_peer and past_flush: false (with the FAIL said) when either failed.
bool ready(case_run &run, std::string *announcement = nullptr);

// The bytes of a frame read, "" for none.
std::string raw_of(const std::optional<frame> &f);

// Frames the peer wrote, or peer_check wrote, as frame_tap lists them.
std::string peer_frames(const case_run &run, const std::string &bytes);
std::string own_frames(const case_run &run, const std::string &bytes);
std::string peer_frames(const case_run &run, const std::vector<frame> &frames);

// The last lines of `log` (at most `lines`), bytes outside printable ASCII
// escaped; "(no lines)" for none.
std::string log_tail(const std::string &log, size_t lines = 6);

// PASS `seen` when `line` appears in the peer's log after `from` within
// `timeout_ms`; otherwise a WARN naming the line, with the log's last lines.
bool expect_line(case_run &run, const std::string &line, int timeout_ms, size_t from);

// Whether the lines appear in this order in `log` (each after the one
// before); false names the first that does not in *missing.
bool lines_in_order(const std::string &log, const std::vector<std::string> &lines, std::string *missing);

// Whether `lines` appear in this order in the peer's log after `from`;
// otherwise a WARN `what`, with the lines expected and the log's last lines.
bool warn_unless_in_order(case_run &run, size_t from, const std::vector<std::string> &lines, const std::string &what);

// Whether each of `first` stands in `log` before `line` does (both found).
bool all_before(const std::string &log, const std::vector<std::string> &first, const std::string &line);

// "12 ms".
std::string ms_text(long long ms);

// Whether the terminal is raw (no canonical input, echo or signal keys)
// with its output processing kept.
bool raw_with_output(const struct termios &t);

// The four modes of raw_with_output in words: "ICANON off, ECHO off, ISIG
// off, OPOST on".
std::string terminal_modes(const struct termios &t);

// Starts the peer (ready) and types a NUL byte, which must end it like q:
// PASS with exit status 0 within `timeout_ms`, else FAIL.
void expect_nul_quits(case_run &run, int timeout_ms);

// Starts the peer (ready) and types q with nothing to end: PASS when it
// sends no frame and ends with status 0 within `timeout_ms`, with a WARN
// when that took more than a second; else FAIL `what`. `peer`
// ("application", "module") names it in the WARN.
void quit_quietly(case_run &run, const std::string &what, const std::string &peer, int timeout_ms);

// What a peer logs when q ends it, with the texts of the findings about
// them.
struct shutdown_lines {
    std::string peer;                 // "application", "module": in the SKIP
    std::string quit_case;            // the case that checks q ends the peer: in the SKIP
    std::vector<std::string> exits;   // each worker's exit line up to its thread id
    std::vector<std::string> threads; // the names joined, in this order
    std::string expected;             // the lines in words, for the WARN
    size_t tail;                      // how many of the log's last lines the WARN shows
    std::string seen;                 // the PASS
};

// Starts the peer (ready) and types q: PASS `s.seen` when every exit line
// stands before the first join line and the join lines ("INFO: Call join to
// the thread X", "INFO: Joining the thread X has been OK") follow in the
// order of `s.threads`; a WARN when not; SKIP when the peer does not end
// within `timeout_ms`.
void expect_shutdown_lines(case_run &run, const shutdown_lines &s, int timeout_ms);
