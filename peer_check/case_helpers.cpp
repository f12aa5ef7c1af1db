#include "case_helpers.h"

#include "frame_text.h"
#include "listing.h"
#include "mono_clock.h"
#include "text.h"
#include "text_util.h"

const std::string OK = encode_frame(make_message(MSG_OK));
const std::string ABORT = encode_frame(make_message(MSG_ABORT));
const std::string DONE = encode_frame(make_message(MSG_DONE));
const std::string GET_VERSION = encode_frame(make_message(MSG_GET_VERSION));

bool ready(case_run &run, std::string *announcement)
{
    return start_peer(run) && past_flush(run, announcement);
}

std::string raw_of(const std::optional<frame> &f)
{
    return f ? f->raw : std::string();
}

std::string peer_frames(const case_run &run, const std::string &bytes)
{
    return frames_text(peer_dir(run.settings->who), bytes);
}

std::string own_frames(const case_run &run, const std::string &bytes)
{
    return frames_text(own_dir(run.settings->who), bytes);
}

std::string peer_frames(const case_run &run, const std::vector<frame> &frames)
{
    std::string bytes;
    for (const frame &f : frames) {
        bytes += f.raw;
    }
    return peer_frames(run, bytes);
}

std::string log_tail(const std::string &log, size_t lines)
{
    const std::vector<std::string> all = split_lines(log);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        // Appended in steps: g++ 12 at -O3 takes `"\n" + temporary` for an
        // overlapping copy (-Wrestrict).
        if (!out.empty()) {
            out += '\n';
        }
        out += printable_text(reinterpret_cast<const uint8_t *>(all[i].data()), all[i].size());
    }
    return out.empty() ? "(no lines)" : out;
}

bool expect_line(case_run &run, const std::string &line, int timeout_ms, size_t from)
{
    const std::string shown = line.substr(0, line.find_last_not_of('\n') + 1);
    if (wait_line(run, line, timeout_ms, from)) {
        run.pass("\"" + shown + "\"");
        return true;
    }
    run.warn("no \"" + shown + "\"", "the line \"" + shown + "\"", log_tail(log_since(run, from)));
    return false;
}

bool lines_in_order(const std::string &log, const std::vector<std::string> &lines, std::string *missing)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) {
            *missing = line;
            return false;
        }
        at = found + line.size();
    }
    return true;
}

bool warn_unless_in_order(case_run &run, size_t from, const std::vector<std::string> &lines, const std::string &what)
{
    const std::string log = log_since(run, from);
    std::string missing;
    if (lines_in_order(log, lines, &missing)) {
        return true;
    }
    std::string expected;
    for (const std::string &line : lines) {
        expected += line;
    }
    if (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    run.warn(what, expected, log_tail(log));
    return false;
}

bool all_before(const std::string &log, const std::vector<std::string> &first, const std::string &line)
{
    const size_t at = log.find(line);
    if (at == std::string::npos) {
        return false;
    }
    for (const std::string &f : first) {
        const size_t found = log.find(f);
        if (found == std::string::npos || found > at) {
            return false;
        }
    }
    return true;
}

std::string ms_text(long long ms)
{
    return std::to_string(ms) + " ms";
}

bool raw_with_output(const struct termios &t)
{
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) != 0;
}

std::string terminal_modes(const struct termios &t)
{
    return std::string("ICANON ") + ((t.c_lflag & ICANON) ? "on" : "off") + ", ECHO " +
           ((t.c_lflag & ECHO) ? "on" : "off") + ", ISIG " + ((t.c_lflag & ISIG) ? "on" : "off") + ", OPOST " +
           ((t.c_oflag & OPOST) ? "on" : "off");
}

void expect_nul_quits(case_run &run, int timeout_ms)
{
    if (!ready(run)) {
        return;
    }
    type_keys(run, std::string(1, '\0'));
    const int r = wait_peer_exit(run, timeout_ms);
    run.check(r == 0, r == 0 ? "a NUL byte quits with status 0" : "a NUL byte did not quit with status 0",
              "exit status 0", child_process::describe(r));
}

void quit_quietly(case_run &run, const std::string &what, const std::string &peer, int timeout_ms)
{
    if (!ready(run)) {
        return;
    }
    const long long t0 = now_ms();
    type_keys(run, "q");
    const int r = wait_peer_exit(run, timeout_ms);
    const long long took = now_ms() - t0;
    const std::string sent = run.taken + run.wire.drain(0);
    if (r != 0 || !sent.empty()) {
        run.fail(what, "no frame, exit status 0",
                 (sent.empty() ? std::string("no frame") : peer_frames(run, sent)) + ", " +
                     child_process::describe(r));
        return;
    }
    run.pass("no frame, exit status 0 after " + ms_text(took));
    if (took > run.ms(1000)) {
        run.warn("the " + peer + " took " + ms_text(took) + " to end", "about half a second", ms_text(took));
    }
}

void expect_shutdown_lines(case_run &run, const shutdown_lines &s, int timeout_ms)
{
    if (!ready(run)) {
        return;
    }
    const size_t from = run.proc->stderr_text().size();
    type_keys(run, "q");
    if (wait_peer_exit(run, timeout_ms) == child_process::TIMED_OUT) {
        run.skip("the " + s.peer + " did not end after q (" + s.quit_case + ")");
        return;
    }
    std::vector<std::string> joins;
    for (const std::string &name : s.threads) {
        joins.push_back("INFO: Call join to the thread " + name + "\n");
        joins.push_back("INFO: Joining the thread " + name + " has been OK\n");
    }
    const std::string log = log_since(run, from);
    std::string missing;
    const bool exits = all_before(log, s.exits, joins.front());
    const bool joined = lines_in_order(log, joins, &missing);
    if (!exits || !joined) {
        run.warn("the shutdown lines differ", s.expected, log_tail(log, s.tail));
        return;
    }
    run.pass(s.seen);
}
