#include "flush_handshake.h"

#include <algorithm>
#include <optional>

#include "mono_clock.h"

namespace {

int left_until(long long deadline_ms)
{
    const long long left = deadline_ms - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool is_type(const frame &f, uint8_t type)
{
    return f.ok && f.msg.type == type;
}

handshake_result failed(handshake_result r, const std::string &why)
{
    r.ok = false;
    r.error = why + " (" + std::to_string(r.tries) + " tries, " + std::to_string(r.answers) + " answers)";
    return r;
}

// Sends `request` through `send` every `retry_ms` until the
// application's log shows `line` after `from`, or `deadline_ms` passes.
template <typename Send>
bool repeat_until_logged(handshake_result &r, Send send, const child_process &app, const std::string &line,
                         size_t from, long long deadline_ms, int retry_ms = HANDSHAKE_RETRY_MS)
{
    for (;;) {
        if (!send()) {
            r.error = "cannot write the request";
            return false;
        }
        ++r.tries;
        const int wait = std::min(retry_ms, left_until(deadline_ms));
        if (app.wait_for_stderr(line, wait, from)) {
            return true;
        }
        if (left_until(deadline_ms) == 0) {
            r.error = "no \"" + line.substr(0, line.size() - 1) + "\" in time";
            return false;
        }
    }
}

// Waits for APP_OK_LINE after `from` and counts the answers logged before
// it; sets log_from past it.
handshake_result await_ok_line(handshake_result r, const child_process &app, size_t from, long long deadline_ms)
{
    if (!app.wait_for_stderr(APP_OK_LINE, left_until(deadline_ms), from)) {
        return failed(r, std::string("no \"") + APP_OK_LINE + "\" after the last request");
    }
    const std::string log = app.stderr_text();
    const size_t ok_at = log.find(APP_OK_LINE, from);
    r.answers = static_cast<int>(count_of(log.substr(from, ok_at - from), APP_VERSION_LINE));
    r.log_from = ok_at + std::string(APP_OK_LINE).size();
    r.ok = true;
    return r;
}

} // namespace

handshake_result handshake_with_module(frame_peer &peer, int timeout_ms, int retry_ms)
{
    handshake_result r;
    const long long deadline = now_ms() + timeout_ms;
    bool answered = false;
    bool refused = false; // the last write failed
    while (!answered) {
        if (left_until(deadline) == 0) {
            return failed(r, refused ? "no MSG_VERSION in time, the last MSG_GET_VERSION could not be written"
                                     : "no MSG_VERSION in time");
        }
        // A pipe without a reader for the moment (a tap between that opens
        // its side again) refuses the write: it is tried again.
        refused = !peer.send(make_message(MSG_GET_VERSION));
        r.tries += refused ? 0 : 1;
        const std::optional<frame> f = peer.read_frame(std::min(retry_ms, left_until(deadline)));
        if (!f) {
            continue;
        }
        if (!is_type(*f, MSG_VERSION)) {
            return failed(r, "a frame that is no MSG_VERSION: " + hex_bytes(f->raw));
        }
        ++r.answers;
        answered = true;
    }
    // The answers to the last tries, if any, come before the abort's MSG_OK.
    if (!peer.send(make_message(MSG_ABORT))) {
        return failed(r, "cannot write MSG_ABORT");
    }
    for (;;) {
        const std::optional<frame> f = peer.read_frame(left_until(deadline));
        if (!f) {
            return failed(r, "no MSG_OK to MSG_ABORT");
        }
        if (is_type(*f, MSG_OK)) {
            r.ok = true;
            return r;
        }
        if (!is_type(*f, MSG_VERSION)) {
            return failed(r, "a frame that is no MSG_VERSION before MSG_OK: " + hex_bytes(f->raw));
        }
        ++r.answers;
    }
}

handshake_result handshake_with_app(frame_peer &peer, const child_process &app, int timeout_ms, int retry_ms)
{
    handshake_result r;
    const long long deadline = now_ms() + timeout_ms;
    const size_t from = app.stderr_text().size();
    const message version = make_version(1, 0, 1);
    if (!repeat_until_logged(r, [&] { return peer.send(version); }, app, APP_VERSION_LINE, from, deadline,
                             retry_ms)) {
        return failed(r, r.error);
    }
    // The versions sent after the first one logged are logged before this.
    if (!peer.send(make_message(MSG_OK))) {
        return failed(r, "cannot write MSG_OK");
    }
    return await_ok_line(r, app, from, deadline);
}

handshake_result handshake_by_announcement(frame_peer &peer, const child_process &app, int timeout_ms)
{
    handshake_result r;
    const long long deadline = now_ms() + timeout_ms;
    const size_t from = app.stderr_text().size();
    const message hello = make_startup("VOK-SEM-2");
    if (!repeat_until_logged(r, [&] { return peer.send(hello); }, app, "INFO: Module restarted - 'VOK-SEM-2'\n", from,
                             deadline)) {
        return failed(r, r.error);
    }
    // The announcements sent after the first one logged are logged before this.
    if (!peer.send(make_startup("HANDSHAKE"))) {
        return failed(r, "cannot write the last announcement");
    }
    const std::string last = "INFO: Module restarted - 'HANDSHAKE'\n";
    if (!app.wait_for_stderr(last, left_until(deadline), from)) {
        return failed(r, "no \"" + last.substr(0, last.size() - 1) + "\" after the last announcement");
    }
    const std::string log = app.stderr_text();
    const size_t last_at = log.find(last, from);
    r.answers = static_cast<int>(count_of(log.substr(from, last_at - from), "INFO: Module restarted - 'VOK-SEM-2'\n"));
    r.log_from = last_at + last.size();
    r.ok = true;
    return r;
}

handshake_result handshake_through_module(const std::string &app_output, const child_process &app, int timeout_ms)
{
    handshake_result r;
    const long long deadline = now_ms() + timeout_ms;
    const size_t from = app.stderr_text().size();
    frame_peer writer;
    if (!writer.open_writer(app_output, left_until(deadline))) {
        return failed(r, "cannot open " + app_output + " for writing");
    }
    const message ask = make_message(MSG_GET_VERSION);
    if (!repeat_until_logged(r, [&] { return writer.send(ask); }, app, APP_VERSION_LINE, from, deadline)) {
        return failed(r, r.error);
    }
    // The module answers in order: the answers to the last tries come
    // before the abort's MSG_OK, and so do their lines.
    if (!writer.send(make_message(MSG_ABORT))) {
        return failed(r, "cannot write MSG_ABORT");
    }
    return await_ok_line(r, app, from, deadline);
}
