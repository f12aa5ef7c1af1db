#pragma once
// The built comp_module run as a separate process on private FIFOs, with a
// pseudo-terminal for its keys and a frame_peer playing the control
// application. start() brings it to the point where requests are answered:
// the peer holds both pipe ends, the workers are up, the announcement has
// been read and a handshake has shown the receiver past its start-up flush.

#include <gtest/gtest.h>

#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_chunk.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "frame_peer.h"
#include "message.h"
#include "terminal_attrs.h"
#include "text_util.h"

namespace module_test {

constexpr const char *MODULE_PATH = TEST_BIN_DIR "/comp_module";

// Generous bounds for "it happens eventually"; nothing here measures speed.
constexpr int START_MS = 5000;
constexpr int REPLY_MS = 3000;
constexpr int EXIT_MS = 3000;
// Long enough for several alarm ticks: no frame within it means none is coming.
constexpr int QUIET_MS = 400;

// The announcement frame: MSG_STARTUP with "VOK-SEM-2".
constexpr const char *STARTUP_HEX = "06 56 4f 4b 2d 53 45 4d 2d 32 98";
constexpr const char *OK_HEX = "00 ff";
constexpr const char *ABORT_HEX = "02 fd";
constexpr const char *DONE_HEX = "03 fc";
// MSG_VERSION 1.0.1: the protocol's version, the same whatever the release
// version that --version prints.
constexpr const char *VERSION_HEX = "05 01 00 01 f8";

constexpr const char *SEND_ERROR_LINE = "ERROR: send_message() does not send all bytes of the message!\n";

class ModuleTest : public ::testing::Test {
protected:
    fifo_dir dir;
    std::unique_ptr<child_process> proc;
    frame_peer peer;

    void SetUp() override { ASSERT_TRUE(dir.ok()) << "cannot make the FIFO folder"; }

    // Starts the module with the command-line arguments `args`.
    void spawn_args(std::vector<std::string> args, const child_options &options = child_options())
    {
        args.insert(args.begin(), MODULE_PATH);
        proc = std::make_unique<child_process>(args, options);
        ASSERT_TRUE(proc->started());
    }

    // Starts the module on the folder's two FIFOs.
    void spawn(const child_options &options = child_options())
    {
        spawn_args({dir.to_module, dir.to_app}, options);
    }

    // Connects the peer the way the control application does: read side
    // first (this lets the module's open of its write side return), then the
    // write side.
    void connect_peer()
    {
        ASSERT_TRUE(peer.open_reader(dir.to_app));
        ASSERT_TRUE(peer.open_writer(dir.to_module, START_MS)) << proc->stderr_text();
    }

    // spawn + connect + wait until requests are answered: the announcement
    // is read, then the handshake shows the receiver past its flush and
    // leaves nothing to read.
    void start(const child_options &options = child_options())
    {
        ASSERT_NO_FATAL_FAILURE(spawn(options));
        ASSERT_NO_FATAL_FAILURE(connect_peer());
        ASSERT_TRUE(proc->wait_for_stderr("INFO: Create thread 'Pipe' OK\n", START_MS)) << proc->stderr_text();
        ASSERT_TRUE(proc->wait_for_stderr("INFO: Create thread 'Alarm' OK\n", START_MS)) << proc->stderr_text();
        const std::optional<frame> hello = peer.read_frame(REPLY_MS);
        ASSERT_TRUE(hello.has_value()) << "no announcement";
        ASSERT_EQ(hex_bytes(hello->raw), STARTUP_HEX);
        ASSERT_NO_FATAL_FAILURE(past_flush());
    }

    // Returns once the module's receiver is past its start-up flush
    // (handshake_with_module).
    void past_flush()
    {
        const handshake_result h = handshake_with_module(peer, START_MS);
        ASSERT_TRUE(h.ok) << h.error << "\n" << proc->stderr_text();
    }

    // The hex of the next frame, or "<none>" when none came in time.
    std::string next_hex(int timeout_ms = REPLY_MS)
    {
        const std::optional<frame> f = peer.read_frame(timeout_ms);
        return f ? hex_bytes(f->raw) : std::string("<none>");
    }

    // Sends `request` and reads its one reply.
    std::string ask(const message &request)
    {
        EXPECT_TRUE(peer.send(request));
        return next_hex();
    }

    // The hex of everything sent within QUIET_MS; empty when nothing was.
    std::string quiet_hex() { return hex_bytes(peer.drain(QUIET_MS)); }

    // Returns just after an alarm tick, so that the next ~100 ms are free of
    // ticks: requests sent at once are all handled before the next one. A
    // one-pixel chunk is computed on the tick; its MSG_DONE marks the moment.
    // The chunk turns the spinner once.
    void sync_to_tick()
    {
        ASSERT_EQ(ask(make_compute(0xEE, 0.0, 0.0, 1, 1)), OK_HEX);
        ASSERT_TRUE(peer.read_until(MSG_DONE, REPLY_MS).has_value());
    }

    // Reads the frames of a chunk and compares them, frame by frame, with
    // what the kernel gives for the same points.
    void expect_chunk(const msg_set_compute &params, const msg_compute &chunk, int timeout_ms = REPLY_MS)
    {
        const std::vector<std::string> want = expected_chunk(params, chunk);
        const std::vector<frame> got = peer.read_frames(want.size(), timeout_ms);
        ASSERT_EQ(got.size(), want.size()) << "frames missing";
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(hex_bytes(got[i].raw), hex_bytes(want[i])) << "frame " << i;
        }
    }

    // Quits with the key and checks the exit: status 0 within EXIT_MS.
    void quit_with(const std::string &key)
    {
        ASSERT_TRUE(proc->send_keys(key));
        const int result = proc->wait_exit(EXIT_MS);
        ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << proc->stderr_text();
    }
};

// The parameters the control application sends by default, as a payload.
inline msg_set_compute default_params()
{
    return make_default_set_compute().data.set_compute;
}

} // namespace module_test
