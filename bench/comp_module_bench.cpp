// How long comp_module takes to answer a chunk, seen from the control
// application's side of the pipes: from writing MSG_COMPUTE to reading
// MSG_DONE, for the application's chunk size (64 x 48) and the largest one
// (255 x 255), with the default parameters.
//
// One module process serves every repetition. The measured time includes the
// wait for the module's next alarm tick (up to 100 ms, which dominates the
// small chunk); the counters split it into tick_wait_ms (request to first
// pixel) and stream_ms (first pixel to MSG_DONE).
//
// Run: build/bin/comp_module_bench   (aggregates: mean, median, stddev, cv)

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "frame_peer.h"

namespace {

using mono = std::chrono::steady_clock;

constexpr int START_MS = 5000;

double ms_between(mono::time_point a, mono::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The module on private FIFOs with the peer connected, past the receiver's
// start-up flush and with the default parameters set.
struct module_session {
    fifo_dir dir;
    std::unique_ptr<child_process> proc;
    frame_peer peer;
    std::string error; // empty once ready

    module_session()
    {
        if (!dir.ok()) {
            error = "cannot make the FIFOs";
            return;
        }
        proc = std::make_unique<child_process>(
            std::vector<std::string>{BENCH_BIN_DIR "/comp_module", dir.to_module, dir.to_app});
        if (!peer.open_reader(dir.to_app) || !peer.open_writer(dir.to_module, START_MS) ||
            !proc->wait_for_stderr("INFO: Create thread 'Pipe' OK", START_MS)) {
            error = "module did not start: " + proc->stderr_text();
            return;
        }
        const std::optional<frame> hello = peer.read_frame(START_MS);
        if (!hello || hello->msg.type != MSG_STARTUP) {
            error = "no announcement";
            return;
        }
        const handshake_result past_flush = handshake_with_module(peer, START_MS);
        if (!past_flush.ok) {
            error = "module not past its start-up flush: " + past_flush.error;
            return;
        }
        peer.send(make_default_set_compute());
        const std::optional<frame> ok = peer.read_frame(START_MS);
        if (!ok || ok->msg.type != MSG_OK) {
            error = "parameters not acknowledged";
        }
    }

    ~module_session()
    {
        if (proc && proc->send_keys("q")) {
            proc->wait_exit(START_MS);
        }
    }
};

module_session &session()
{
    static module_session s;
    return s;
}

void chunk_round_trip(benchmark::State &state)
{
    module_session &s = session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const uint8_t n_re = static_cast<uint8_t>(state.range(0));
    const uint8_t n_im = static_cast<uint8_t>(state.range(1));
    const size_t pixels = static_cast<size_t>(n_re) * n_im;
    const message request = make_compute(0, default_parameters::re_min, default_parameters::im_max, n_re, n_im);

    double tick_wait_ms = 0;
    double stream_ms = 0;
    for (auto _ : state) {
        const mono::time_point sent = mono::now();
        s.peer.send(request);
        std::optional<frame> f = s.peer.read_frame(START_MS);
        if (!f || f->msg.type != MSG_OK) {
            state.SkipWithError("request not acknowledged");
            return;
        }
        mono::time_point first{};
        size_t received = 0;
        for (;;) {
            f = s.peer.read_frame(START_MS);
            if (!f || !f->ok) {
                state.SkipWithError("stream broken");
                return;
            }
            if (f->msg.type == MSG_DONE) {
                break;
            }
            if (received++ == 0) {
                first = mono::now();
            }
        }
        const mono::time_point done = mono::now();
        if (received != pixels) {
            state.SkipWithError("pixels missing");
            return;
        }
        state.SetIterationTime(ms_between(sent, done) / 1000.0);
        tick_wait_ms += ms_between(sent, first);
        stream_ms += ms_between(first, done);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tick_wait_ms"] = tick_wait_ms / n;
    state.counters["stream_ms"] = stream_ms / n;
    state.counters["pixels"] = static_cast<double>(pixels);
}

BENCHMARK(chunk_round_trip)
    ->Args({64, 48})
    ->Args({255, 255})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
