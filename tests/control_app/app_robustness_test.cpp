// control_app against a module that misbehaves, and started the wrong way:
// floods of garbage, bytes meant for the terminal, a module that talks all
// through the start-up flush, pipes that are not the program's own, a second
// application on the same pipes, closed standard descriptors, no display,
// an interrupt while it waits for the module.
// After each case that leaves the program running, it still answers a valid
// request exactly.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "mono_clock.h"
#include "scoped_fd.h"
#include "text_util.h"
#include "x11_capture.h"

namespace {

using namespace app_test;

constexpr const char *VERSION_LINE = "INFO: Module ver. 1.0-p1\n";
const std::string GET_VERSION_HEX = hex_bytes(encode_frame(make_message(MSG_GET_VERSION)));

// Under a sanitizer every byte costs more: the floods are smaller there.
const size_t FLOOD_BYTES = PROGRAMS_SANITIZER[0] != '\0' ? (1u << 20) : (4u << 20);

class AppRobustnessTest : public ControlAppTest {
protected:
    // "g" goes out as MSG_GET_VERSION and the peer's MSG_VERSION is logged.
    void expect_version_answered()
    {
        const size_t before = count_of(app->stderr_text(), VERSION_LINE);
        keys("g");
        ASSERT_EQ(next_frame(), GET_VERSION_HEX) << app->stderr_text().substr(0, 2000);
        ASSERT_TRUE(peer.send(make_version(1, 0, 1)));
        wait_until([&] { return count_of(app->stderr_text(), VERSION_LINE) != before; }, FRAME_MS);
        EXPECT_EQ(count_of(app->stderr_text(), VERSION_LINE), before + 1);
    }

    void quit_cleanly()
    {
        keys("q");
        expect_clean_exit();
    }
};

// Megabytes of random bytes: every unknown byte and refused frame used to be
// a line of its own. The two lines about bad input are now limited to ten a
// second plus one line that counts the rest, so the log stays small.
TEST_F(AppRobustnessTest, FloodOfGarbageKeepsTheLogSmall)
{
    start();
    std::mt19937 random(20261222);
    std::string flood(FLOOD_BYTES, '\0');
    for (char &c : flood) {
        c = static_cast<char>(random() & 0xFF);
    }
    ASSERT_TRUE(peer.send_bytes(flood));
    usleep(1200 * 1000); // a partial frame at the end is dropped, a second of counts told
    expect_version_answered();

    const std::string log = app->stderr_text();
    EXPECT_LT(log.size(), 64u * 1024) << "the flood was " << FLOOD_BYTES << " bytes";
    EXPECT_GE(count_of(log, "ERROR: Unknown message type has been received"), 10u);
    EXPECT_NE(log.find(" more bad bytes or frames were dropped\n"), std::string::npos) << log.substr(0, 2000);
    quit_cleanly();
}

// The sum of the counts in the count lines `tail` ("WARN: N<tail>") of `log`.
size_t counted(const std::string &log, const std::string &tail)
{
    size_t total = 0;
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
        const size_t begin = log.rfind(": ", at) + 2;
        total += std::stoul(log.substr(begin, at - begin));
    }
    return total;
}

// Valid frames that nobody asked for, without end: a line each used to make
// the log 29 bytes per byte received. Ten lines a second are printed, the
// rest counted in one line that comes by itself once the second is over,
// with no key or frame to bring it, or at the quit, before the join lines.
TEST_F(AppRobustnessTest, FloodOfUnexpectedFramesKeepsTheLogSmall)
{
    start();
    const std::string tail = " more lines about unexpected frames were not printed\n";
    const std::string done = encode_frame(make_message(MSG_DONE));
    const std::string data = encode_frame(make_compute_data(1, 2, 3, 4));
    std::string flood;
    for (int i = 0; i < 5000; ++i) {
        flood += done + done + data;
    }
    ASSERT_TRUE(peer.send_bytes(flood));
    const auto printed = [&] {
        return count_of(app->stderr_text(), "INFO: Module reports the computation is done computing: 0\n");
    };
    ASSERT_TRUE(wait_until([&] { return printed() > 0; }, FRAME_MS));
    const auto all_told = [&] {
        const std::string log = app->stderr_text();
        return count_of(log, "INFO: Module reports the computation is done computing: 0\n") +
                   count_of(log, "WARN: Module sends new data without computing \n") + counted(log, tail) ==
               15000u;
    };
    ASSERT_TRUE(wait_until(all_told, FRAME_MS)) << app->stderr_text().substr(0, 3000);
    std::string log = app->stderr_text();
    const size_t lines = count_of(log, "INFO: Module reports the computation is done computing: 0\n") +
                         count_of(log, "WARN: Module sends new data without computing \n");
    EXPECT_LE(lines, 10 * (1 + count_of(log, tail))) << log.substr(0, 3000);
    EXPECT_LT(log.size(), 16u * 1024);
    expect_version_answered();

    // A count still due at the quit comes before the join lines.
    const size_t before_more = app->stderr_text().size();
    const size_t printed_before = printed();
    std::string more;
    for (int i = 0; i < 30; ++i) {
        more += done;
    }
    ASSERT_TRUE(peer.send_bytes(more));
    ASSERT_TRUE(wait_until([&] { return printed() == printed_before + 10; }, FRAME_MS));
    keys("q");
    expect_clean_exit();
    log = app->stderr_text();
    const size_t last = log.find("WARN: 20" + tail, before_more);
    ASSERT_NE(last, std::string::npos) << log.substr(before_more);
    EXPECT_LT(last, log.find("INFO: Call join to the thread Keyboard\n")) << log.substr(before_more);
}

// The log follows the stream: the receiver's line about a bad frame comes
// after the lines of the messages that came before it in the same read, and
// before those of the messages after it. Each read here holds the answer to
// "s", a frame with a bad checksum and the answer to "g".
TEST_F(AppRobustnessTest, ReceiverLinesComeInStreamOrderAmongTheMessagesLines)
{
    start();
    std::string bad = encode_frame(make_compute_data(1, 2, 3, 4));
    bad.back() = static_cast<char>(bad.back() ^ 1);
    for (int read = 0; read < 8; ++read) {
        SCOPED_TRACE("read " + std::to_string(read));
        const size_t asked = app->stderr_text().size();
        keys("s");
        ASSERT_EQ(next_frame().substr(0, 2), "07");
        keys("g");
        ASSERT_EQ(next_frame(), GET_VERSION_HEX);
        ASSERT_TRUE(app->wait_for_stderr("INFO: Get version requested\n", FRAME_MS, asked));
        const size_t from = app->stderr_text().size();
        ASSERT_TRUE(peer.send_bytes(encode_frame(make_message(MSG_OK)) + bad + encode_frame(make_version(1, 0, 1))));
        ASSERT_TRUE(app->wait_for_stderr(VERSION_LINE, FRAME_MS, from));
        EXPECT_EQ(app->stderr_text().substr(from), "INFO: Receive ok from module\n"
                                                   "ERROR: Cannot parse message type 9\n"
                                                   "INFO: Module ver. 1.0-p1\n");
    }
    quit_cleanly();
}

// What the peer sends is shown as text only where it is printable: an
// announcement full of terminal controls and an unknown type byte that is
// ESC come out escaped, and the announcement's text ends at a zero byte.
TEST_F(AppRobustnessTest, BytesOfThePeerAreEscapedInTheLog)
{
    start();
    ASSERT_TRUE(peer.send(make_startup(std::string("\x1b[2J\x07" "A\xff\nB", 9))));
    ASSERT_TRUE(peer.send(make_startup(std::string("AB\0CDEFGH", 9))));
    // The receiver logs the unknown byte itself, the main thread logs the
    // messages: a line of the one could come between two lines of the
    // other. The byte goes once the messages are logged.
    ASSERT_TRUE(app->wait_for_stderr("INFO: Module restarted - 'AB'\n", FRAME_MS, log_from)) << app->stderr_text();
    ASSERT_TRUE(peer.send_bytes("\x1b"));
    ASSERT_TRUE(app->wait_for_stderr("0x1b", FRAME_MS)) << app->stderr_text();
    expect_version_answered();
    const std::string log = app->stderr_text();
    EXPECT_NE(log.find("INFO: Module restarted - '\\x1b[2J\\x07A\\xff\\x0aB'\n"
                       "INFO: Module restarted - 'AB'\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: Unknown message type has been received 0x1b\n - '\\x1b'"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw ESC reached the terminal";
    quit_cleanly();
}

// A module that talks through the whole start-up: the flush no longer waits
// for a quiet half second that never comes. With a frame every 200 ms it ends
// at the first pause after its first half second; with bytes every few
// milliseconds it ends after two seconds; and "q" ends it at once.
TEST_F(AppRobustnessTest, ChatteringModuleDuringTheStartUpFlush)
{
    struct chatter_case {
        const char *what;
        int every_ms;
        bool quit_during_flush;
    };
    for (const chatter_case &c : {chatter_case{"a frame every 200 ms", 200, false},
                                  chatter_case{"a frame every 5 ms", 5, false},
                                  chatter_case{"a frame every 5 ms, q typed meanwhile", 5, true}}) {
        SCOPED_TRACE(c.what);
        fifo_dir pipes;
        ASSERT_TRUE(pipes.ok());
        frame_peer module;
        ASSERT_TRUE(module.open_reader(pipes.to_module));
        child_process proc({APP, pipes.to_app, pipes.to_module});
        ASSERT_TRUE(module.open_writer(pipes.to_app, START_MS));
        std::atomic<bool> stop{false};
        std::thread chatter([&] {
            while (!stop) {
                module.send(make_message(MSG_OK));
                std::this_thread::sleep_for(std::chrono::milliseconds(c.every_ms));
            }
        });
        ASSERT_TRUE(proc.wait_for_stderr("INFO: Create thread 'Pipe In' OK\n", START_MS)) << proc.stderr_text();
        if (c.quit_during_flush) {
            usleep(300 * 1000);
            ASSERT_TRUE(proc.send_keys("q"));
            const int r = proc.wait_exit(EXIT_MS);
            stop = true;
            chatter.join();
            EXPECT_EQ(r, 0) << child_process::describe(r) << "\n" << proc.stderr_text();
            continue;
        }
        // Past the flush the chatter is taken in, and a request is answered.
        ASSERT_TRUE(proc.wait_for_stderr("INFO: Receive ok from module\n", 2 * FRAME_MS)) << proc.stderr_text();
        stop = true;
        chatter.join();
        ASSERT_TRUE(proc.send_keys("g"));
        const std::optional<frame> f = module.read_frame(FRAME_MS);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(hex_bytes(f->raw), GET_VERSION_HEX);
        ASSERT_TRUE(module.send(make_version(1, 0, 1)));
        EXPECT_TRUE(proc.wait_for_stderr(VERSION_LINE, FRAME_MS)) << proc.stderr_text();
        ASSERT_TRUE(proc.send_keys("q"));
        EXPECT_EQ(proc.wait_exit(EXIT_MS), 0) << proc.stderr_text();
    }
}

// A pipe that is not the program's own is refused before it is opened: the
// usual line, then the reason. The read side is said at once, although the
// write side is a FIFO that nobody reads, whose open would wait.
TEST_F(AppRobustnessTest, PipeWritableByOthersIsRefused)
{
    ASSERT_EQ(chmod(dir.to_app.c_str(), 0666), 0);
    child_process proc({APP, dir.to_app, dir.to_module});
    ASSERT_EQ(proc.wait_exit(EXIT_MS), 100) << proc.stderr_text();
    EXPECT_EQ(proc.stderr_text(), "ERROR: Cannot open named pipe " + dir.to_app + "\nERROR: " + dir.to_app +
                                      ": writable by others\n");
}

// A second application on the pipes of a running one would read half of the
// module's bytes. It is refused instead, and the first one goes on as if
// nothing had happened.
TEST_F(AppRobustnessTest, SecondApplicationOnTheSamePipesIsRefused)
{
    start();
    child_process second({APP, dir.to_app, dir.to_module});
    ASSERT_EQ(second.wait_exit(EXIT_MS), 100) << second.stderr_text();
    EXPECT_EQ(second.stderr_text(), "ERROR: Cannot open named pipe " + dir.to_app + "\nERROR: " + dir.to_app +
                                        ": in use by another process\n");
    expect_version_answered();
    quit_cleanly();
}

// Started with standard input closed, the application would take the pipe
// it reads as its keyboard; it now reads the end of input and quits.
TEST_F(AppRobustnessTest, ClosedStandardInputReadsAsEndOfInput)
{
    child_options options;
    options.closed_fds = {0};
    ASSERT_NO_FATAL_FAILURE(launch(options, "INFO: Create thread 'Pipe In' OK\n"));
    expect_clean_exit();
    EXPECT_NE(app->stderr_text().find("INFO: Exit input thead "), std::string::npos) << app->stderr_text();
    EXPECT_EQ(hex_bytes(peer.drain(QUIET_MS)), "");
}

// Started with standard output and error closed, the application would log
// into the pipe to the module; now the module gets the frames and nothing
// else.
TEST_F(AppRobustnessTest, ClosedStandardOutputAndErrorKeepTheLogOutOfThePipe)
{
    child_options options;
    options.closed_fds = {1, 2};
    ASSERT_TRUE(peer.open_reader(dir.to_module));
    app = std::make_unique<child_process>(std::vector<std::string>{APP, dir.to_app, dir.to_module}, options);
    ASSERT_TRUE(peer.open_writer(dir.to_app, START_MS));
    // No log to wait for: the window comes after the start-up lines, and
    // after the switch of the terminal to raw mode.
    ASSERT_NE(x11_find_window(expected::WINDOW_TITLE, START_MS), 0u) << "no window";
    EXPECT_EQ(hex_bytes(peer.drain(QUIET_MS)), "") << "the log went into the pipe";
    keys("g");
    EXPECT_EQ(next_frame(), GET_VERSION_HEX);
    EXPECT_EQ(hex_bytes(peer.drain(QUIET_MS)), "");
    quit_cleanly();
}

// Without an X server SDL falls back to a driver that shows nothing; the
// application says so and stops as for a window that cannot be made, before
// it opens its pipes: no module is needed to learn it. A user who asks for
// that driver gets it.
TEST_F(AppRobustnessTest, NoDisplayIsNamedAndStops)
{
    struct display_case {
        const char *what;
        std::vector<std::string> env;
        std::vector<std::string> unset;
        const char *line;
    };
    const display_case cases[] = {
        {"DISPLAY names no server", {"DISPLAY=:32767"}, {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"},
         "ERROR: no display: cannot reach DISPLAY=:32767\n"},
        {"no DISPLAY at all", {}, {"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY"},
         "ERROR: no display: cannot reach DISPLAY=(unset)\n"},
    };
    for (const display_case &c : cases) {
        SCOPED_TRACE(c.what);
        fifo_dir pipes;
        ASSERT_TRUE(pipes.ok());
        child_options options;
        options.env = c.env;
        options.unset_env = c.unset;
        child_process proc({APP, pipes.to_app, pipes.to_module}, options);
        const int r = proc.wait_exit(EXIT_MS);
        EXPECT_EQ(r, child_process::killed_by(SIGABRT)) << child_process::describe(r) << "\n" << proc.stderr_text();
        const std::string log = proc.stderr_text();
        const size_t at = log.find(c.line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find("xwin_sdl.cpp:", at), at + std::string(c.line).size()) << log;
        EXPECT_NE(log.find("Assertion `win != NULL' failed."), std::string::npos) << log;
        // The pipes were not opened: the one it reads is not locked.
        scoped_fd reader(open(pipes.to_app.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader.fd, 0);
        EXPECT_EQ(flock(reader.fd, LOCK_EX | LOCK_NB), 0);
    }

    child_options asked;
    asked.env = {"SDL_VIDEODRIVER=offscreen"};
    start(asked);
    expect_version_answered();
    quit_cleanly();
    EXPECT_EQ(app->stderr_text().find("no display"), std::string::npos);
}

// With a display, the application waits in the open of its write pipe until
// a module reads it. Ctrl-C, typed on its terminal before it switched to raw
// mode, still ends it there: the window system's start-up check leaves the
// interrupt signal alone.
TEST_F(AppRobustnessTest, InterruptWhileWaitingForTheModuleEndsIt)
{
    child_process proc({APP, dir.to_app, dir.to_module});
    ASSERT_TRUE(proc.started());
    usleep(500 * 1000); // past the display check, waiting in the open
    EXPECT_TRUE(proc.running()) << proc.stderr_text();
    EXPECT_EQ(proc.stderr_text(), "");
    ASSERT_TRUE(proc.send_keys("\x03"));
    const int r = proc.wait_exit(EXIT_MS);
    EXPECT_EQ(r, child_process::killed_by(SIGINT)) << child_process::describe(r) << "\n" << proc.stderr_text();
}

} // namespace
