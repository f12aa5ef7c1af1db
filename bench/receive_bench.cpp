// The two costs of the application's receive path that can be timed in one
// process:
//   - colouring a 640 x 480 grid (grid_to_image, after every chunk), beside
//     the colour formula evaluated per pixel, as a reference;
//   - the receiver's framing of one chunk's bytes (3,072 MSG_COMPUTE_DATA
//     frames and MSG_DONE, 18,434 bytes) waiting in a pipe: the real
//     io_rx_thread with the real queue, from the bytes in the pipe to the
//     last batch popped.
//
// Run: build/bin/receive_bench   (not part of ctest: timings on a shared
// machine are for reading)

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "check.h"
#include "event_queue.h"
#include "io_rx_thread.h"
#include "julia.h"
#include "message.h"
#include "shared_data.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr uint8_t LIMIT = 61;

std::vector<uint8_t> random_grid()
{
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> count(0, LIMIT);
    std::vector<uint8_t> grid(W * H);
    for (uint8_t &g : grid) {
        g = static_cast<uint8_t>(count(gen));
    }
    return grid;
}

void BM_GridToImage(benchmark::State &state)
{
    const std::vector<uint8_t> grid = random_grid();
    std::vector<uint8_t> img(W * H * 3);
    for (auto _ : state) {
        grid_to_image(W, H, grid.data(), LIMIT, img.data());
        benchmark::DoNotOptimize(img.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_GridToImage)->Unit(benchmark::kMicrosecond);

// The colour formula per pixel, as grid_to_image once evaluated it.
void BM_GridToImageFormulaPerPixel(benchmark::State &state)
{
    const std::vector<uint8_t> grid = random_grid();
    std::vector<uint8_t> img(W * H * 3);
    for (auto _ : state) {
        const double l = LIMIT;
        for (int k = 0; k < W * H; ++k) {
            const double t = grid[k] * 1.0 / l;
            uint8_t r = 0;
            uint8_t g = 0;
            uint8_t b = 0;
            if (l > t) {
                r = static_cast<uint8_t>(static_cast<int32_t>(9.0 * (1 - t) * t * t * t * 255.0));
                g = static_cast<uint8_t>(static_cast<int32_t>(15.0 * (1 - t) * (1 - t) * t * t * 255.0));
                b = static_cast<uint8_t>(static_cast<int32_t>(8.5 * (1 - t) * (1 - t) * (1 - t) * t * 255.0));
            }
            img[3 * k] = r;
            img[3 * k + 1] = g;
            img[3 * k + 2] = b;
        }
        benchmark::DoNotOptimize(img.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_GridToImageFormulaPerPixel)->Unit(benchmark::kMicrosecond);

// The application's codes for its receiver's events.
constexpr int SRC_PIPE = 0;
constexpr int EV_PIPE_BATCH = 6;
constexpr int EV_QUIT = 5;

constexpr int CHUNK_W = 64;
constexpr int CHUNK_H = 48;
constexpr int CHUNK_FRAMES = CHUNK_W * CHUNK_H + 1; // the pixels and MSG_DONE

// The bytes the module sends for one 64 x 48 chunk.
std::vector<uint8_t> chunk_bytes()
{
    std::vector<uint8_t> out;
    uint8_t buf[sizeof(message)];
    int len = 0;
    message m{};
    m.type = MSG_COMPUTE_DATA;
    for (int y = 0; y < CHUNK_H; ++y) {
        for (int x = 0; x < CHUNK_W; ++x) {
            m.data.compute_data = {3, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>((x * y) % 62)};
            CHECK(message_encode(&m, buf, sizeof(buf), &len));
            out.insert(out.end(), buf, buf + len);
        }
    }
    message done{};
    done.type = MSG_DONE;
    CHECK(message_encode(&done, buf, sizeof(buf), &len));
    out.insert(out.end(), buf, buf + len);
    return out;
}

void write_all(int fd, const std::vector<uint8_t> &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
        CHECK(w > 0);
        at += static_cast<size_t>(w);
    }
}

void BM_ReceiverFramesAChunk(benchmark::State &state)
{
    queue_init();
    int fds[2];
    CHECK(pipe(fds) == 0);
    shared_data data{false, fds[0], -1};
    rx_args args{&data, SRC_PIPE, EV_PIPE_BATCH, EV_QUIT, "receive_bench"};
    std::thread rx([&] { io_rx_thread(&args); });
    clockid_t rx_clock{};
    CHECK(pthread_getcpuclockid(rx.native_handle(), &rx_clock) == 0);
    const auto rx_cpu_ns = [&] {
        timespec ts{};
        clock_gettime(rx_clock, &ts);
        return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    };
    const std::vector<uint8_t> bytes = chunk_bytes();
    // Past the start-up flush: it drops what arrives in its first half second.
    usleep(1000 * 1000);

    const double rx_start = rx_cpu_ns();
    for (auto _ : state) {
        write_all(fds[1], bytes);
        // As the application's main thread takes them: all that are queued.
        for (int n = 0; n < CHUNK_FRAMES;) {
            event evs[EVENT_QUEUE_CAPACITY];
            const int count = queue_pop_all(evs, EVENT_QUEUE_CAPACITY);
            for (int i = 0; i < count; ++i) {
                CHECK(evs[i].type == EV_PIPE_BATCH && evs[i].batch != nullptr);
                n += static_cast<int>(evs[i].batch->msgs.size());
                evs[i] = event{};
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * CHUNK_FRAMES);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    // The receiver thread's own CPU time per frame: what the framing costs.
    state.counters["rx_cpu_ns_per_frame"] =
        (rx_cpu_ns() - rx_start) / static_cast<double>(state.iterations() * CHUNK_FRAMES);

    shared_set_quit(&data);
    for (;;) {
        if (queue_pop().type == EV_QUIT) {
            break;
        }
    }
    rx.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_ReceiverFramesAChunk)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
