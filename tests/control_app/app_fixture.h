#pragma once
// control_app run as a separate process: its pipes are private FIFOs, its
// keys come from a pseudo-terminal, its window lands on the test program's
// private X server, and a frame_peer plays the module byte by byte on the
// other end. start() brings it to the point where its receiver is past the
// start-up flush, shown by a handshake.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_picture.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "frame_peer.h"
#include "message.h"
#include "terminal_attrs.h"
#include "text_util.h"
#include "xvfb.h"

namespace app_test {

constexpr int START_MS = 10000;
constexpr int FRAME_MS = 10000;
constexpr int EXIT_MS = 20000;
constexpr int QUIET_MS = 1000; // how long "nothing more is sent" is watched

inline const std::string APP = std::string(TEST_BIN_DIR) + "/control_app";

inline std::string frame_of(const message &msg)
{
    return hex_bytes(encode_frame(msg));
}

// The iteration count the peer sends for pixel (p, q) of chunk k: a pattern
// that differs from chunk to chunk, from column to column and from row to
// row, over every count 0 to 61.
inline uint8_t pattern_count(int k, int p, int q)
{
    return static_cast<uint8_t>((k * 7 + p * 3 + q * 5) % 62);
}

// The frames a module sends for one finished chunk: every pixel in row
// order, then MSG_DONE.
inline std::string chunk_frames(int k, uint8_t (*count)(int, int, int))
{
    std::string out;
    for (int q = 0; q < expected::CHUNK_H; ++q) {
        for (int p = 0; p < expected::CHUNK_W; ++p) {
            out += encode_frame(make_compute_data(static_cast<uint8_t>(k), static_cast<uint8_t>(p),
                                                  static_cast<uint8_t>(q), count(k, p, q)));
        }
    }
    return out + encode_frame(make_message(MSG_DONE));
}

inline void put_chunk(std::vector<uint8_t> *grid, int k, uint8_t (*count)(int, int, int))
{
    for (int q = 0; q < expected::CHUNK_H; ++q) {
        for (int p = 0; p < expected::CHUNK_W; ++p) {
            (*grid)[expected::pixel_index(k, p, q)] = count(k, p, q);
        }
    }
}

class ControlAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_display().empty());
        ASSERT_TRUE(dir.ok());
    }

    // Starts the application on the private pipes with the peer as its
    // module and returns once its receiver is past the start-up flush and
    // its terminal is raw. The handshake's lines end at log_from.
    void start(const child_options &options = child_options())
    {
        ASSERT_NO_FATAL_FAILURE(launch(options, "INFO: Create thread 'Pipe In' OK\n"));
        const handshake_result h = handshake_with_app(peer, *app, START_MS);
        ASSERT_TRUE(h.ok) << h.error << "\n" << app->stderr_text();
        log_from = h.log_from;
    }

    // Starts the application as start() does, without the handshake, and
    // returns once it has logged `receiver_line`: its terminal is raw then.
    void launch(const child_options &options, const std::string &receiver_line)
    {
        ASSERT_TRUE(peer.open_reader(dir.to_module));
        app = std::make_unique<child_process>(std::vector<std::string>{APP, dir.to_app, dir.to_module}, options);
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(peer.open_writer(dir.to_app, START_MS)) << app->stderr_text();
        ASSERT_TRUE(app->wait_for_stderr(receiver_line, START_MS)) << app->stderr_text();
    }

    // What the application logged after the handshake of start().
    std::string log_since_start() const { return app->stderr_text().substr(log_from); }

    void keys(const std::string &k) { ASSERT_TRUE(app->send_keys(k)); }

    // The next frame the application sends, as hex ("" when none came).
    std::string next_frame()
    {
        const std::optional<frame> f = peer.read_frame(FRAME_MS);
        return f ? hex_bytes(f->raw) : std::string();
    }

    // Reads the next frame, which must be the MSG_COMPUTE for chunk k with
    // its accumulated origin.
    void expect_request(int k)
    {
        const std::optional<frame> f = peer.read_frame(FRAME_MS);
        ASSERT_TRUE(f.has_value()) << "no request for chunk " << k << "\n" << app->stderr_text();
        ASSERT_TRUE(f->ok && f->msg.type == MSG_COMPUTE) << hex_bytes(f->raw);
        const expected::origin o = expected::chunk_origins()[k];
        EXPECT_EQ(hex_bytes(f->raw), frame_of(make_compute(static_cast<uint8_t>(k), o.re, o.im, 64, 48)))
            << "chunk " << k;
    }

    void expect_nothing_sent() { EXPECT_EQ(hex_bytes(peer.drain(QUIET_MS)), ""); }

    void expect_clean_exit()
    {
        const int r = app->wait_exit(EXIT_MS);
        EXPECT_EQ(r, 0) << child_process::describe(r) << "\n" << app->stderr_text();
    }

    fifo_dir dir;
    frame_peer peer;
    std::unique_ptr<child_process> app;
    size_t log_from = 0; // where the log goes on after start()'s handshake
};

} // namespace app_test
