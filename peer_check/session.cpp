#include "session.h"

#include <signal.h>

#include <cmath>
#include <cstdio>

#include "clock.h"
#include "flush_handshake.h"
#include "frame_text.h"
#include "mono_clock.h"
#include "temp_path.h"

namespace {

// Bounds of the steps of ending a peer, before --timeout-scale.
constexpr int QUIT_KEY_MS = 3000;
constexpr int UNSTARTED_QUIT_MS = 500;
constexpr int TERM_MS = 2000;
constexpr int KILL_MS = 5000;
// How long the peer may take to open its read pipe.
constexpr int OPEN_MS = 5000;
// The handshake: a try every FLUSH_RETRY_MS, longer than half a second, so
// that a flush that ends only after half a second without a byte ends too.
constexpr int FLUSH_RETRY_MS = 600;
constexpr int HANDSHAKE_MS = 6000;
// The longest start-up flush the protocol gives a receiver when nothing
// arrives: half a second; with this project's bound of two seconds
// on a flush held open by a talking peer, and some room.
constexpr int LONGEST_FLUSH_MS = 2500;

void add(case_run &run, verdict v, const std::string &seen, const std::string &expected,
         const std::string &observed)
{
    finding f{v, seen, expected, observed};
    run.result.findings.push_back(f);
    if (run.result.findings.size() == 1 || v > run.result.worst.status) {
        run.result.worst = f;
    }
}

// Whether the command could not be executed: the exec failed, or the
// command ended with 127 before it opened a pipe, as a shell does for a
// command it cannot find.
bool exec_failed(case_run &run)
{
    return run.proc && run.proc->wait_exit(0) == 127;
}

// Waits up to `timeout_ms` for the peer to end, taking in what it writes
// meanwhile, so that a peer that writes while it ends never waits on a full
// pipe.
int wait_reading(case_run &run, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        const int r = run.proc->wait_exit(0);
        if (r != child_process::TIMED_OUT || now_ms() >= deadline) {
            return r;
        }
        run.taken += run.wire.drain(20);
    }
}

} // namespace

int peer_dir(role r)
{
    return r == role::module ? DIR_MODULE_TO_APP : DIR_APP_TO_MODULE;
}

int own_dir(role r)
{
    return r == role::module ? DIR_APP_TO_MODULE : DIR_MODULE_TO_APP;
}

int case_run::ms(int base_ms) const
{
    return static_cast<int>(std::lround(base_ms * settings->scale));
}

void case_run::pass(const std::string &seen)
{
    add(*this, verdict::pass, seen, "", "");
}

void case_run::info(const std::string &seen)
{
    add(*this, verdict::info, seen, "", "");
}

void case_run::skip(const std::string &why)
{
    add(*this, verdict::skip, why, "", "");
}

void case_run::warn(const std::string &seen, const std::string &expected, const std::string &observed)
{
    add(*this, verdict::warn, seen, expected, observed);
}

void case_run::fail(const std::string &seen, const std::string &expected, const std::string &observed)
{
    add(*this, verdict::fail, seen, expected, observed);
}

void case_run::check(bool ok, const std::string &seen, const std::string &expected, const std::string &observed)
{
    if (ok) {
        pass(seen);
    } else {
        fail(seen, expected, observed);
    }
}

bool start_peer(case_run &run, const std::vector<std::string> &extra_env)
{
    const role who = run.settings->who;
    if (!run.dir.ok()) {
        run.fail("cannot make the FIFOs in " + temp_root(), "a private folder with two FIFOs", "none");
        return false;
    }
    const std::string &peer_reads = who == role::module ? run.dir.to_module : run.dir.to_app;
    const std::string &peer_writes = who == role::module ? run.dir.to_app : run.dir.to_module;

    run.wire.on_bytes = [&run, who](bool sent, const char *bytes, size_t count) {
        listing_bytes(&run.transcript, monotonic_us() - run.t0_us, sent ? own_dir(who) : peer_dir(who),
                      reinterpret_cast<const uint8_t *>(bytes), count);
    };
    if (!run.wire.open_reader(peer_writes)) {
        run.fail("cannot open " + peer_writes, "peer_check's end of the pipe", "none");
        return false;
    }
    std::vector<std::string> argv = run.settings->command;
    argv.push_back(peer_reads);
    argv.push_back(peer_writes);
    child_options options;
    options.env = extra_env;
    if (who == role::app) {
        // The window goes to the run's X server, through X11 for SDL.
        options.env.push_back("DISPLAY=" + run.settings->display);
        options.env.push_back("SDL_VIDEODRIVER=x11");
        options.unset_env.push_back("WAYLAND_DISPLAY");
    }
    run.proc = std::make_unique<child_process>(argv, options);
    if (!run.proc->started()) {
        run.fail("cannot start " + argv[0], "a running peer", "fork or the pseudo-terminal failed");
        return false;
    }
    if (!run.wire.open_writer(peer_reads, run.ms(OPEN_MS))) {
        if (exec_failed(run)) {
            run.result.unstartable = true;
            run.fail("cannot start " + argv[0], "a running peer", run.proc->stderr_text());
            return false;
        }
        const int r = run.proc->wait_exit(0);
        char within[32];
        snprintf(within, sizeof(within), "%.1f s", run.ms(OPEN_MS) / 1000.0);
        run.fail("the peer did not open " + peer_reads + " for reading within " + within,
                 "the read pipe opened at start, before the write pipe",
                 r == child_process::TIMED_OUT ? "still running, pipe not opened"
                                               : "the peer ended: " + child_process::describe(r));
        return false;
    }
    run.started = true;
    return true;
}

bool past_flush(case_run &run, std::string *announcement)
{
    if (!run.started) {
        return false;
    }
    if (run.settings->who == role::module) {
        const std::optional<frame> hello = run.wire.read_frame(run.ms(OPEN_MS));
        if (announcement != nullptr) {
            *announcement = hello ? hello->raw : std::string();
        }
        if (hello && !(hello->ok && hello->msg.type == MSG_STARTUP)) {
            run.fail("the first frame is no MSG_STARTUP", "the announcement, then the answers to requests",
                     frames_text(peer_dir(run.settings->who), hello->raw));
            return false;
        }
        const handshake_result h = handshake_with_module(run.wire, run.ms(HANDSHAKE_MS), run.ms(FLUSH_RETRY_MS));
        if (!h.ok) {
            run.fail("the module answers no request: " + h.error, "MSG_VERSION for MSG_GET_VERSION",
                     "no answer within " + std::to_string(run.ms(HANDSHAKE_MS)) + " ms");
            return false;
        }
        run.log_from = run.proc->stderr_text().size();
        return true;
    }
    const handshake_result h = handshake_with_app(run.wire, *run.proc, run.ms(HANDSHAKE_MS), run.ms(FLUSH_RETRY_MS));
    if (h.ok) {
        run.log_from = h.log_from;
        return true;
    }
    // An application that logs no such line: past the longest flush.
    const long long since = (monotonic_us() - run.t0_us) / 1000;
    if (since < run.ms(LONGEST_FLUSH_MS)) {
        sleep_ms(static_cast<int>(run.ms(LONGEST_FLUSH_MS) - since));
    }
    run.log_from = run.proc->stderr_text().size();
    return run.proc->running();
}

bool type_keys(case_run &run, const std::string &keys)
{
    return run.proc && run.proc->send_keys(keys, run.ms(3000));
}

bool send_frame(case_run &run, const message &msg)
{
    return run.wire.send(msg);
}

bool send_raw(case_run &run, const std::string &bytes)
{
    return run.wire.send_bytes(bytes);
}

int wait_peer_exit(case_run &run, int timeout_ms)
{
    return run.proc ? wait_reading(run, timeout_ms) : child_process::TIMED_OUT;
}

int stop_peer(case_run &run, bool quit_key)
{
    if (!run.proc) {
        return child_process::TIMED_OUT;
    }
    const pid_t group = run.proc->pid;
    int r = run.proc->wait_exit(0);
    if (r == child_process::TIMED_OUT && quit_key) {
        // A peer that never opened its pipes is not waited for long.
        run.proc->send_keys("q", 500);
        r = wait_reading(run, run.ms(run.started ? QUIT_KEY_MS : UNSTARTED_QUIT_MS));
    }
    if (r == child_process::TIMED_OUT) {
        kill_process_group(group, SIGTERM);
        r = wait_reading(run, run.ms(TERM_MS));
    }
    if (r == child_process::TIMED_OUT) {
        kill_process_group(group, SIGKILL);
        r = run.proc->wait_exit(KILL_MS);
    }
    // Whatever the peer started in its group goes with it.
    kill_process_group(group, SIGKILL);
    return r;
}

std::string log_since(const case_run &run, size_t from)
{
    const std::string log = run.proc ? run.proc->stderr_text() : std::string();
    return from < log.size() ? log.substr(from) : std::string();
}

std::string peer_log(const case_run &run)
{
    return log_since(run, run.log_from);
}

bool wait_line(const case_run &run, const std::string &line, int timeout_ms, size_t from)
{
    return run.proc && run.proc->wait_for_stderr(line, timeout_ms, from);
}

case_result run_case(const run_settings &settings, const check_case &c)
{
    const long long start = monotonic_ms();
    case_run run;
    run.settings = &settings;
    run.t0_us = monotonic_us();
    listing_init(&run.transcript, data_mode::chunk);
    c.run(run);
    if (run.proc) {
        const int r = stop_peer(run);
        if (r == child_process::TIMED_OUT) {
            run.fail("the peer could not be ended", "an end within the bounds of q, SIGTERM and SIGKILL",
                     "still running");
        }
        const std::string reports = run.proc->sanitizer_reports();
        if (!reports.empty()) {
            run.fail("the peer reported a sanitizer finding", "no report", reports.substr(0, 2000));
        }
    }
    run.wire.on_bytes = nullptr;
    listing_end(&run.transcript, monotonic_us() - run.t0_us);
    run.result.transcript = run.transcript.text;
    if (run.result.findings.empty()) {
        run.fail("the case found nothing to report", "a finding", "none");
    }
    run.result.ms = monotonic_ms() - start;
    return run.result;
}
