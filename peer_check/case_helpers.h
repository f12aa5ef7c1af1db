#pragma once
// What the cases of both roles share: starting a peer up to the point where
// it takes frames, showing frames and log lines in findings, and checking a
// log line.

#include <string>
#include <vector>

#include "frame_peer.h"
#include "session.h"

// start_peer and past_flush: false (with the FAIL said) when either failed.
bool ready(case_run &run, std::string *announcement = nullptr);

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

// Whether each of `first` stands in `log` before `line` does (both found).
bool all_before(const std::string &log, const std::vector<std::string> &first, const std::string &line);

// "12 ms".
std::string ms_text(long long ms);
