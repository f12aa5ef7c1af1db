// comp_module under conditions its peer or its machine makes: bad frames on
// the input pipe, a control application that goes away and comes back, and
// a receiver thread that could not be started.

#include <sys/resource.h>

#include "module_fixture.h"

namespace {

using namespace module_test;

struct bad_input_case {
    const char *name;
    std::string bytes;   // written in one go
    int gap_ms;          // quiet time before the next request
    const char *logged;  // exactly what the module logs for them
};

std::string corrupted(std::string frame, size_t at)
{
    frame[at] = static_cast<char>(frame[at] ^ 0x10);
    return frame;
}

// Each bad input is logged with its exact text and skipped; a request that
// follows (in the same write unless a gap is needed) is still answered, and
// nothing else is sent.
TEST_F(ModuleTest, BadFramesAreLoggedAndSkipped)
{
    const std::string version_request = encode_frame(make_message(MSG_GET_VERSION));
    const std::string compute = encode_frame(make_compute(1, -1.6, 1.1, 2, 2));
    const bad_input_case cases[] = {
        {"newline_byte", "\x0a", 0, "ERROR: Unknown message type has been received 0xa\n - '\n'"},
        {"letter", "A", 0, "ERROR: Unknown message type has been received 0x41\n - 'A'"},
        {"byte_ff", "\xff", 0, "ERROR: Unknown message type has been received 0xff\n - '\xff'"},
        {"bad_checksum", "\x04\xfa", 0, "ERROR: Cannot parse message type 4\n"},
        {"corrupted_payload", corrupted(compute, 5), 0, "ERROR: Cannot parse message type 8\n"},
        {"truncated_then_gap", compute.substr(0, 10), 800,
         "WARN: the packet has not been received discard what has been read\n"},
    };

    ASSERT_NO_FATAL_FAILURE(start());
    for (const bad_input_case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logged_before = proc->stderr_text().size();
        if (c.gap_ms > 0) {
            ASSERT_TRUE(peer.send_bytes(c.bytes));
            usleep(static_cast<useconds_t>(c.gap_ms) * 1000);
            ASSERT_TRUE(peer.send_bytes(version_request));
        } else {
            ASSERT_TRUE(peer.send_bytes(c.bytes + version_request));
        }
        EXPECT_EQ(next_hex(), VERSION_HEX);
        EXPECT_EQ(quiet_hex(), "");
        EXPECT_EQ(proc->stderr_text().substr(logged_before), c.logged);
    }
    EXPECT_EQ(proc->stdout_text(), "") << "no bad frame started a chunk";
}

// The control application closes both pipes and a new one opens them again:
// the receiver reports nothing, a send meanwhile fails with its error line
// (the broken pipe does not kill the module), and the new peer is served:
// keys, requests and a chunk.
TEST_F(ModuleTest, ServesAPeerThatReconnects)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    peer.close_both();
    usleep(700 * 1000);

    ASSERT_TRUE(proc->send_keys("r"));
    ASSERT_TRUE(proc->wait_for_stderr(SEND_ERROR_LINE, REPLY_MS)) << proc->stderr_text();
    EXPECT_TRUE(proc->running());
    const std::string after_r = proc->stderr_text();
    EXPECT_NE(after_r.find(std::string("DEBUG: send messge\n") + SEND_ERROR_LINE), std::string::npos) << after_r;
    EXPECT_EQ(after_r.find("Cannot receive data"), std::string::npos) << after_r;
    EXPECT_EQ(after_r.find("WARN"), std::string::npos) << after_r;

    frame_peer again;
    ASSERT_TRUE(again.open_reader(dir.to_app));
    ASSERT_TRUE(again.open_writer(dir.to_module, START_MS));
    ASSERT_TRUE(proc->send_keys("r"));
    std::optional<frame> f = again.read_frame(REPLY_MS);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(hex_bytes(f->raw), STARTUP_HEX);

    ASSERT_TRUE(again.send(make_message(MSG_GET_VERSION)));
    f = again.read_frame(REPLY_MS);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(hex_bytes(f->raw), VERSION_HEX);

    // The parameters sent before the break are still in force.
    const msg_compute c{3, -0.3, 0.2, 4, 2};
    ASSERT_TRUE(again.send(make_compute(c.cid, c.re, c.im, c.n_re, c.n_im)));
    f = again.read_frame(REPLY_MS);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(hex_bytes(f->raw), OK_HEX);
    for (const std::string &want : expected_chunk(default_params(), c)) {
        f = again.read_frame(REPLY_MS);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(hex_bytes(f->raw), hex_bytes(want));
    }
    EXPECT_EQ(count_of(proc->stderr_text(), SEND_ERROR_LINE), 1u) << proc->stderr_text();
}

// A chunk whose frames cannot be sent: every pixel and the MSG_DONE log the
// error line, and the module goes on. The chunk is requested right after a
// tick and the peer leaves before the next one.
TEST_F(ModuleTest, ChunkSendsFailWhilePeerIsGone)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_EQ(ask(make_compute(5, 0.0, 0.0, 3, 2)), OK_HEX);
    peer.close_reader();
    const auto errors = [&] { return count_of(proc->stderr_text(), SEND_ERROR_LINE); };
    for (int waited = 0; errors() < 7 && waited < REPLY_MS; waited += 10) {
        usleep(10 * 1000);
    }
    EXPECT_EQ(errors(), 7u) << "six pixels and MSG_DONE\n" << proc->stderr_text();
    EXPECT_TRUE(proc->running());

    ASSERT_TRUE(peer.open_reader(dir.to_app));
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
}

// When the receiver cannot be started the module runs without it: its
// creation line says FAIL, the announcement still goes out, and q ends the
// loop at once, since the receiver's last event will never come; the failed
// worker is reported and not joined.
//
// Thread creation is made to fail by the address-space limit: with a 256 MiB
// default stack per thread and 400 MiB of address space, the keyboard
// thread fits and the next thread does not.
TEST_F(ModuleTest, RunsWithoutAReceiverAndQuitsOnKeyQ)
{
    if (PROGRAMS_SANITIZER[0] != '\0') {
        GTEST_SKIP() << "thread creation is made to fail through an address-space limit, under which a "
                     << PROGRAMS_SANITIZER << "-sanitizer build cannot start (its shadow memory needs terabytes)";
    }
    child_options options;
    options.limits = {{RLIMIT_STACK, 256u << 20}, {RLIMIT_AS, 400u << 20}};
    ASSERT_NO_FATAL_FAILURE(spawn(options));
    ASSERT_NO_FATAL_FAILURE(connect_peer());
    ASSERT_TRUE(proc->wait_for_stderr("INFO: Create thread 'Alarm'", START_MS)) << proc->stderr_text();
    const std::string started = proc->stderr_text();
    ASSERT_NE(started.find("INFO: Create thread 'Keyboard' OK\n"), std::string::npos) << started;
    ASSERT_NE(started.find("INFO: Create thread 'Pipe' FAIL\n"), std::string::npos) << started;
    const bool alarm_ok = started.find("INFO: Create thread 'Alarm' OK\n") != std::string::npos;
    EXPECT_EQ(next_hex(), STARTUP_HEX);

    ASSERT_NO_FATAL_FAILURE(quit_with("q"));
    const std::string log = proc->stderr_text();
    const std::string joins = std::string("INFO: Call join to the thread Keyboard\n"
                                          "INFO: Joining the thread Keyboard has been OK\n"
                                          "INFO: Call join to the thread Pipe\n"
                                          "INFO: Joining the thread Pipe has been FAIL\n"
                                          "INFO: Call join to the thread Alarm\n"
                                          "INFO: Joining the thread Alarm has been ") +
                              (alarm_ok ? "OK\n" : "FAIL\n");
    EXPECT_NE(log.find(joins), std::string::npos) << log;
    EXPECT_EQ(log.find("io_rx_thread"), std::string::npos) << log;
}

} // namespace
