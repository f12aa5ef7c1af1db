// control_app as a process: its pipes are private FIFOs, its keys come from
// a pseudo-terminal, its window lands on the test program's private X
// server, and the test plays the module byte by byte on the other end.

#include <sys/resource.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "mono_clock.h"
#include "x11_capture.h"

namespace {

using namespace app_test;

TEST_F(ControlAppTest, KeysSendTheirFrames)
{
    start();
    keys("s");
    const std::string set_compute = next_frame();
    EXPECT_EQ(set_compute, frame_of(make_set_compute(-0.4, 0.6, 0.005, -0.004583333333333333, 60)));
    EXPECT_EQ(set_compute.size(), 35u * 3 - 1);
    EXPECT_EQ(set_compute.substr(0, 26), "07 9a 99 99 99 99 99 d9 bf");
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));

    keys("1");
    EXPECT_EQ(next_frame(), frame_of(make_compute(0, -1.6, 1.1, 64, 48)));
    keys("g");
    EXPECT_EQ(next_frame(), "04 fb");
    keys("a");
    EXPECT_EQ(next_frame(), "02 fd");

    ASSERT_TRUE(peer.send(make_startup("VOK-SEM-2")));
    EXPECT_TRUE(app->wait_for_stderr("INFO: Module restarted - 'VOK-SEM-2'\n", FRAME_MS));
    EXPECT_NE(log_since_start().find(APP_OK_LINE), std::string::npos) << log_since_start();

    // Nothing runs any more: "q" sends nothing. Keys after "q" are not read.
    keys("q1");
    expect_clean_exit();
    expect_nothing_sent();
}

// The module answers every request with MSG_OK, the chunk's pixels and
// MSG_DONE; the application asks for all 100 chunks in order and then
// stops, and its window shows exactly the colours of what was sent.
TEST_F(ControlAppTest, FullComputationThroughTheModule)
{
    start();
    keys("s");
    ASSERT_NE(next_frame(), "");
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    keys("1");
    std::vector<uint8_t> grid(static_cast<size_t>(expected::W) * expected::H, 0);
    for (int k = 0; k < expected::CHUNKS; ++k) {
        expect_request(k);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(peer.send(make_message(MSG_OK)));
        ASSERT_TRUE(peer.send_bytes(chunk_frames(k, pattern_count)));
        put_chunk(&grid, k, pattern_count);
    }
    expect_nothing_sent();
    EXPECT_TRUE(expected::window_shows(expected::colours(grid)));
    EXPECT_TRUE(app->wait_for_stderr("INFO: Module reports the computation is done computing: 1\n", FRAME_MS));
    EXPECT_EQ(app->stderr_text().find("WARN"), std::string::npos) << app->stderr_text();

    keys("q");
    expect_clean_exit();
    expect_nothing_sent();
}

// The module finishes a chunk after the user pressed "a": its data and its
// MSG_DONE count for nothing and ask for nothing more. They are lines about
// unexpected frames: ten are printed, the rest counted in one line at the
// first event once their second is over.
TEST_F(ControlAppTest, ChunkFinishedAfterAbort)
{
    start();
    keys("1");
    expect_request(0);
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    ASSERT_TRUE(peer.send_bytes(chunk_frames(0, pattern_count)));
    expect_request(1);
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));

    keys("a");
    EXPECT_EQ(next_frame(), "02 fd");
    ASSERT_TRUE(peer.send_bytes(chunk_frames(1, pattern_count)));
    const std::string without = "WARN: Module sends new data without computing \n";
    ASSERT_TRUE(wait_until([&] { return count_of(app->stderr_text(), without) == 10; }, FRAME_MS));
    expect_nothing_sent(); // QUIET_MS: the second of the held-back lines is over
    ASSERT_TRUE(peer.send(make_message(MSG_OK)));
    const std::string count_line = "WARN: 3063 more lines about unexpected frames were not printed\n";
    ASSERT_TRUE(app->wait_for_stderr(count_line + "INFO: Receive ok from module\n", FRAME_MS)) << app->stderr_text();
    const std::string log = app->stderr_text();
    EXPECT_EQ(count_of(log, without), 10u);
    EXPECT_EQ(log.find("INFO: Module reports the computation is done computing: 0\n"), std::string::npos);
    EXPECT_EQ(log.find("INFO: Prepare new chunk of data cid: 2\n"), std::string::npos);

    std::vector<uint8_t> grid(static_cast<size_t>(expected::W) * expected::H, 0);
    put_chunk(&grid, 0, pattern_count);
    EXPECT_TRUE(expected::window_shows(expected::colours(grid)));

    // A new start begins again with chunk 0.
    keys("1");
    expect_request(0);
    keys("q");
    EXPECT_EQ(next_frame(), "02 fd");
    expect_clean_exit();
    expect_nothing_sent();
}

TEST_F(ControlAppTest, QuitDuringAComputation)
{
    start();
    struct termios raw {};
    ASSERT_TRUE(app->slave_termios(&raw));
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "terminal not raw while running";

    keys("1");
    expect_request(0);
    keys("q");
    EXPECT_EQ(next_frame(), "02 fd");
    expect_clean_exit();
    expect_nothing_sent();

    const std::string log = app->stderr_text();
    const size_t call_kb = log.find("INFO: Call join to the thread Keyboard\n");
    const size_t done_kb = log.find("INFO: Joining the thread Keyboard has been OK\n");
    const size_t call_rx = log.find("INFO: Call join to the thread Pipe In\n");
    const size_t done_rx = log.find("INFO: Joining the thread Pipe In has been OK\n");
    ASSERT_NE(done_rx, std::string::npos) << log;
    EXPECT_LT(call_kb, done_kb);
    EXPECT_LT(done_kb, call_rx);
    EXPECT_LT(call_rx, done_rx);
    EXPECT_NE(log.find("INFO: Exit input thead "), std::string::npos);
    EXPECT_NE(log.find("INFO: Exit io_rx_thread "), std::string::npos);

    struct termios after {};
    ASSERT_TRUE(app->slave_termios(&after));
    EXPECT_TRUE(same_terminal(after, app->initial_termios)) << "terminal not restored";
}

// The terminal goes away (its input ends) during a computation: the
// application shuts down as on "q".
TEST_F(ControlAppTest, EndOfInputQuits)
{
    child_options options;
    options.controlling_terminal = false;
    start(options);
    keys("1");
    expect_request(0);
    app->close_terminal();
    EXPECT_EQ(next_frame(), "02 fd");
    expect_clean_exit();
    EXPECT_NE(app->stderr_text().find("INFO: Joining the thread Pipe In has been OK\n"), std::string::npos);
}

TEST_F(ControlAppTest, LocalPictureAndClear)
{
    start();
    keys("c");
    EXPECT_TRUE(expected::window_shows(expected::colours(expected::julia_grid())));
    keys("l");
    EXPECT_TRUE(expected::window_shows(expected::solid(0, 0, 33)));
    keys("q");
    expect_clean_exit();
    expect_nothing_sent();
}

// The window's close button is drained with every other window event.
TEST_F(ControlAppTest, CloseButtonChangesNothing)
{
    start();
    const x11_window win = x11_find_window(expected::WINDOW_TITLE);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(x11_send_delete_window(win));
    keys("g"); // the loop pops an event and drains the window's queue
    EXPECT_EQ(next_frame(), "04 fb");
    keys("l");
    EXPECT_TRUE(expected::window_shows(expected::solid(0, 0, 33)));
    EXPECT_TRUE(app->running());
    keys("q");
    expect_clean_exit();
}

// Without a receiver thread the keys still work and "q" still ends the
// program. Threads get a stack as large as RLIMIT_STACK; the address-space
// limit leaves room for one such stack but not for two.
TEST_F(ControlAppTest, RunsAndQuitsWithoutReceiverThread)
{
    if (PROGRAMS_SANITIZER[0] != '\0') {
        GTEST_SKIP() << "thread creation is made to fail through an address-space limit, under which a "
                     << PROGRAMS_SANITIZER << "-sanitizer build cannot start (its shadow memory needs terabytes)";
    }
    constexpr rlim_t GIB = rlim_t(1) << 30;
    child_options options;
    options.limits = {{RLIMIT_STACK, 3 * GIB}, {RLIMIT_AS, 5 * GIB}};
    launch(options, "INFO: Create thread 'Pipe In' FAIL\n");
    ASSERT_NE(app->stderr_text().find("INFO: Create thread 'Keyboard' OK\n"), std::string::npos);
    keys("1");
    expect_request(0);
    keys("q");
    EXPECT_EQ(next_frame(), "02 fd");
    expect_clean_exit();
    EXPECT_NE(app->stderr_text().find("INFO: Joining the thread Keyboard has been OK\n"
                                      "INFO: Call join to the thread Pipe In\n"
                                      "INFO: Joining the thread Pipe In has been FAIL\n"),
              std::string::npos)
        << app->stderr_text();
}

struct missing_case {
    const char *name;
    bool to_module_exists;
    bool to_app_exists;
    bool names_read_pipe; // else the pipe written to
};

void PrintTo(const missing_case &c, std::ostream *os)
{
    *os << c.name;
}

class MissingPipeTest : public ::testing::TestWithParam<missing_case> {};

TEST_P(MissingPipeTest, ExitsWithStatus100)
{
    const missing_case &c = GetParam();
    ASSERT_FALSE(xvfb_display().empty());
    fifo_dir dir(c.to_module_exists, c.to_app_exists);
    ASSERT_TRUE(dir.ok());
    // Nobody reads the pipe written to: a missing read side is said at once,
    // without waiting in the open of the other.
    child_process app({APP, dir.to_app, dir.to_module});
    ASSERT_TRUE(app.started());
    const int r = app.wait_exit(EXIT_MS);
    EXPECT_EQ(r, 100) << child_process::describe(r);
    const std::string &path = c.names_read_pipe ? dir.to_app : dir.to_module;
    EXPECT_EQ(app.stderr_text(), "ERROR: Cannot open named pipe " + path + "\n");
    struct termios after {};
    ASSERT_TRUE(app.slave_termios(&after));
    EXPECT_TRUE(same_terminal(after, app.initial_termios));
}

INSTANTIATE_TEST_SUITE_P(Pipes, MissingPipeTest,
                         ::testing::Values(missing_case{"ReadPipe", true, false, true},
                                           missing_case{"WritePipe", false, true, false},
                                           missing_case{"Both", false, false, true}),
                         [](const ::testing::TestParamInfo<missing_case> &info) { return info.param.name; });

} // namespace
