// comp_module under conditions its peer or its machine makes: bad frames and
// floods of garbage on the input pipe, a peer that talks through the
// start-up flush, a control application that goes away (in the middle of a
// chunk, too) and comes back, a second module on the same pipes, closed
// standard descriptors, and a receiver thread that could not be started.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "module_fixture.h"
#include "mono_clock.h"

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
        {"newline_byte", "\x0a", 0, "ERROR: Unknown message type has been received 0xa\n - '\\x0a'"},
        {"letter", "A", 0, "ERROR: Unknown message type has been received 0x41\n - 'A'"},
        {"byte_ff", "\xff", 0, "ERROR: Unknown message type has been received 0xff\n - '\\xff'"},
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

// A chunk whose reader has gone is abandoned after its first failed send:
// one error line, no more data and no MSG_DONE; the module stays idle and
// serves the next peer. The chunk is requested right after a tick and the
// peer leaves before the next one.
TEST_F(ModuleTest, ChunkIsAbandonedWhenItsReaderHasGone)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_EQ(ask(make_compute(5, 0.0, 0.0, 3, 2)), OK_HEX);
    peer.close_reader();
    const auto errors = [&] { return count_of(proc->stderr_text(), SEND_ERROR_LINE); };
    wait_until([&] { return errors() >= 1; }, REPLY_MS);
    usleep(500 * 1000); // time for the rest of the chunk, were it still sent
    EXPECT_EQ(errors(), 1u) << proc->stderr_text();
    EXPECT_EQ(proc->stdout_text(), "\r|\r/") << "the tick's chunk and this one were started";
    EXPECT_TRUE(proc->running());

    // Nothing of the abandoned chunk comes later; the next peer is served.
    ASSERT_TRUE(peer.open_reader(dir.to_app));
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
    EXPECT_EQ(quiet_hex(), "") << "the abandoned chunk went on";
    ASSERT_EQ(ask(make_compute(6, 0.0, 0.0, 1, 1)), OK_HEX);
    std::optional<frame> f = peer.read_frame(REPLY_MS);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->msg.type, MSG_COMPUTE_DATA);
    EXPECT_EQ(f->msg.data.compute_data.cid, 6);
    f = peer.read_frame(REPLY_MS);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(hex_bytes(f->raw), "03 fc");
    EXPECT_EQ(errors(), 1u) << proc->stderr_text();
}

// With its reader gone every send fails: the line comes ten times a second,
// the rest are counted in one line with the first event once that second is
// over (the next alarm tick), and a count still due is printed at the quit,
// before the join lines.
TEST_F(ModuleTest, FailedSendsAreReportedTenASecond)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer.close_reader();
    ASSERT_TRUE(proc->send_keys(std::string(25, 'r')));
    const std::string count_line = "ERROR: 15 more failed sends were not reported\n";
    ASSERT_TRUE(proc->wait_for_stderr(count_line, 5000)) << proc->stderr_text();
    std::string log = proc->stderr_text();
    EXPECT_EQ(count_of(log, "DEBUG: send messge\n"), 25u);
    EXPECT_EQ(count_of(log, SEND_ERROR_LINE), 10u) << log;

    ASSERT_TRUE(proc->send_keys(std::string(12, 'r') + "q"));
    ASSERT_EQ(proc->wait_exit(EXIT_MS), 0) << proc->stderr_text();
    log = proc->stderr_text();
    const size_t at = log.find("ERROR: 2 more failed sends were not reported\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(at, log.find("INFO: Call join to the thread Keyboard\n")) << log;
    EXPECT_EQ(count_of(log, SEND_ERROR_LINE), 20u) << log;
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

// Megabytes of random bytes on the input pipe: the lines about bad input
// are limited to ten a second plus one that counts the rest, so the log stays
// small, and the module answers the next request.
TEST_F(ModuleTest, FloodOfGarbageKeepsTheLogSmall)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t size = PROGRAMS_SANITIZER[0] != '\0' ? (1u << 20) : (4u << 20);
    std::mt19937 random(1222);
    std::string flood(size, '\0');
    for (char &c : flood) {
        c = static_cast<char>(random() & 0xFF);
    }
    // Random bytes hold the odd valid request: the peer reads whatever the
    // module answers meanwhile, so that the module never waits for room.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        peer.send_bytes(flood);
        sent = true;
    });
    while (!sent) {
        peer.drain(50);
    }
    sender.join();
    peer.drain(1200); // a partial frame is dropped, a second of counts told
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
    const std::string log = proc->stderr_text();
    EXPECT_LT(log.size(), 64u * 1024) << "the flood was " << size << " bytes";
    EXPECT_NE(log.find(" more bad bytes or frames were dropped\n"), std::string::npos) << log.substr(0, 2000);
}

// A peer that never stops talking during the start-up: the flush ends after
// two seconds at most, and "q" typed during it ends the module at once.
TEST_F(ModuleTest, EndlessInputDuringTheStartUpFlush)
{
    for (const bool quit_during_flush : {false, true}) {
        SCOPED_TRACE(quit_during_flush ? "q during the flush" : "flush runs out");
        fifo_dir pipes;
        ASSERT_TRUE(pipes.ok());
        frame_peer app;
        child_process module({MODULE_PATH, pipes.to_module, pipes.to_app});
        ASSERT_TRUE(app.open_reader(pipes.to_app));
        ASSERT_TRUE(app.open_writer(pipes.to_module, START_MS));
        std::atomic<bool> stop{false};
        std::thread chatter([&] {
            while (!stop) {
                app.send(make_message(MSG_OK)); // ignored by the module, without a word
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Pipe' OK\n", START_MS)) << module.stderr_text();
        if (quit_during_flush) {
            usleep(300 * 1000);
            ASSERT_TRUE(module.send_keys("q"));
            const int r = module.wait_exit(EXIT_MS);
            stop = true;
            chatter.join();
            EXPECT_EQ(r, 0) << child_process::describe(r) << "\n" << module.stderr_text();
            continue;
        }
        usleep(2500 * 1000); // past the longest flush
        stop = true;
        chatter.join();
        app.drain(100);
        ASSERT_TRUE(app.send(make_message(MSG_GET_VERSION)));
        const std::optional<frame> f = app.read_until(MSG_VERSION, REPLY_MS);
        ASSERT_TRUE(f.has_value()) << "the request after the flush was not answered";
        EXPECT_EQ(hex_bytes(f->raw), VERSION_HEX);
        ASSERT_TRUE(module.send_keys("q"));
        EXPECT_EQ(module.wait_exit(EXIT_MS), 0) << module.stderr_text();
    }
}

// The application dies in the middle of a 255 x 255 chunk: the module
// abandons the chunk after one error line instead of one per pixel left, and
// serves the application that comes next.
TEST_F(ModuleTest, PeerGoneInTheMiddleOfAChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(ask(make_default_set_compute()), OK_HEX);
    ASSERT_EQ(ask(make_compute(7, -1.6, 1.1, 255, 255)), OK_HEX);
    const std::vector<frame> first = peer.read_frames(1000, REPLY_MS);
    ASSERT_EQ(first.size(), 1000u);
    peer.close_reader();
    const auto errors = [&] { return count_of(proc->stderr_text(), SEND_ERROR_LINE); };
    wait_until([&] { return errors() >= 1; }, REPLY_MS);
    usleep(500 * 1000);
    EXPECT_EQ(errors(), 1u) << proc->stderr_text().substr(0, 2000);

    // What the pipe still held when the peer went comes out first; nothing
    // was added to it, and no MSG_DONE.
    ASSERT_TRUE(peer.open_reader(dir.to_app));
    size_t left_over = 0;
    for (std::optional<frame> f = peer.read_frame(QUIET_MS); f; f = peer.read_frame(QUIET_MS)) {
        ASSERT_EQ(f->msg.type, MSG_COMPUTE_DATA) << hex_bytes(f->raw);
        ++left_over;
    }
    EXPECT_LT(left_over, 65025u - 1000u - 1000u) << "the abandoned chunk went on";
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
    EXPECT_EQ(errors(), 1u);
}

// A second module on the pipes of a running one is refused; the first goes
// on serving.
TEST_F(ModuleTest, SecondModuleOnTheSamePipesIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start());
    child_process second({MODULE_PATH, dir.to_module, dir.to_app});
    ASSERT_EQ(second.wait_exit(EXIT_MS), 100) << second.stderr_text();
    EXPECT_EQ(second.stderr_text(), "ERROR: Cannot open named pipe " + dir.to_module + "\nERROR: " + dir.to_module +
                                        ": in use by another process\n");
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
}

// Started with descriptors 0 to 2 closed, the module would read its keys from
// the input pipe and log into the output pipe. Now standard input reads as
// its end (the module quits as on "q") and nothing but frames reaches the
// pipe: the announcement, and nothing after it.
TEST_F(ModuleTest, ClosedStandardDescriptorsAreNotTakenByThePipes)
{
    child_options options;
    options.closed_fds = {0, 1, 2};
    ASSERT_NO_FATAL_FAILURE(spawn(options));
    // Its standard input is at its end at once: it quits as soon as it has
    // announced itself, before a writer of its input could come.
    ASSERT_TRUE(peer.open_reader(dir.to_app));
    const int result = proc->wait_exit(EXIT_MS);
    EXPECT_EQ(result, 0) << child_process::describe(result);
    EXPECT_EQ(hex_bytes(peer.drain(QUIET_MS)), STARTUP_HEX);
}

} // namespace
