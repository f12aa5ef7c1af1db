// Both real programs under load: a burst of requests far beyond what the
// pipes hold, and a module that has stopped reading. Neither may hang, the
// application's keys keep working, and "q" ends each program.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "child_process.h"
#include "expected_picture.h"
#include "fifo_dir.h"
#include "flush_handshake.h"
#include "log_limit.h"
#include "mono_clock.h"
#include "text_util.h"
#include "x11_capture.h"
#include "xvfb.h"

namespace {

constexpr int START_MS = 10000;
constexpr int EXIT_MS = 10000;
constexpr const char *SEND_ERROR_LINE = "ERROR: send_message() does not send all bytes of the message!\n";

const bool SANITIZED = PROGRAMS_SANITIZER[0] != '\0';

// The failed sends in `log`: the lines printed and the counts of those that
// were not ("ERROR: N more failed sends were not reported").
size_t failed_sends(const std::string &log)
{
    size_t total = count_of(log, SEND_ERROR_LINE);
    const std::string tail = " more failed sends were not reported\n";
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
        const size_t begin = log.rfind("ERROR: ", at);
        total += std::stoul(log.substr(begin + 7, at - begin - 7));
    }
    return total;
}

// Both programs on private pipes, each on a terminal of its own, up and past
// their receivers' start-up flush.
struct system_under_test {
    fifo_dir pipes;
    child_process module{{TEST_BIN_DIR "/comp_module", pipes.to_module, pipes.to_app}};
    child_process app{{TEST_BIN_DIR "/control_app", pipes.to_app, pipes.to_module}};
    size_t log_from = 0; // where the application's log goes on after the handshake

    void wait_ready()
    {
        ASSERT_TRUE(pipes.ok());
        ASSERT_TRUE(module.wait_for_stderr("INFO: Create thread 'Alarm' OK", START_MS)) << module.stderr_text();
        ASSERT_TRUE(app.wait_for_stderr("INFO: Create thread 'Pipe In' OK", START_MS)) << app.stderr_text();
        const handshake_result h = handshake_through_module(pipes.to_module, app, START_MS);
        ASSERT_TRUE(h.ok) << h.error << "\n" << app.stderr_text() << module.stderr_text();
        log_from = h.log_from;
    }

    // "s", and its answer logged: the module has the parameters. Returns
    // the window (0 when there is none).
    x11_window send_parameters()
    {
        const x11_window win = x11_find_window(expected::WINDOW_TITLE);
        EXPECT_NE(win, 0u);
        EXPECT_TRUE(app.send_keys("s"));
        EXPECT_TRUE(app.wait_for_stderr(APP_OK_LINE, START_MS, log_from)) << app.stderr_text();
        return win;
    }

    void quit_both(int app_within_ms = EXIT_MS)
    {
        ASSERT_TRUE(app.send_keys("q"));
        const int a = app.wait_exit(app_within_ms);
        EXPECT_EQ(a, 0) << child_process::describe(a) << "\n" << app.stderr_text().substr(0, 2000);
        ASSERT_TRUE(module.send_keys("q"));
        const int m = module.wait_exit(EXIT_MS);
        EXPECT_EQ(m, 0) << child_process::describe(m) << "\n" << module.stderr_text().substr(0, 2000);
    }
};

// A paste of "g"s used to deadlock both programs: each main thread waited on
// a full pipe that the other side did not read, because its receiver waited
// on a full queue. The module is suspended while the keys are typed, so that
// its input pipe certainly fills, and resumed afterwards: its answers then
// fill the other pipe while the application is still busy with keys. The
// application no longer waits on a full pipe: a request without room is
// refused with the error line (ten a second; the rest are counted). So
// every "g" ends up either answered or refused, and both programs then quit
// on "q".
TEST(Robustness, BurstOfRequestsDoesNotDeadlock)
{
    ASSERT_FALSE(xvfb_display().empty());
    const size_t keys = SANITIZED ? 50000 : 100000;
    system_under_test sys;
    ASSERT_NO_FATAL_FAILURE(sys.wait_ready());
    ASSERT_TRUE(sys.module.signal(SIGSTOP));
    ASSERT_TRUE(sys.module.wait_stopped());

    // Typed from a thread of its own, within the time budget: with a hang,
    // the terminal stops taking keys.
    const long long budget_ms = SANITIZED ? 50000 : 20000;
    std::atomic<bool> typed{false};
    std::thread typist([&] { typed = sys.app.send_keys(std::string(keys, 'g'), budget_ms); });
    const auto start = mono_clock::now();
    wait_until([&] { return typed.load(); }, static_cast<int>(budget_ms / 2));
    ASSERT_TRUE(sys.module.signal(SIGCONT));
    // Every "g" is answered or refused; the refusals of the last second are
    // counted at the next event, a last "g" typed once the answers stopped.
    const auto answers = [&] { return count_of(sys.app.stderr_text(), APP_VERSION_LINE, sys.log_from); };
    size_t answered = answers();
    auto quiet = mono_clock::now();
    // Until every key is typed and no answer has come for 1.5 s; the log is
    // long, so it is looked at less often.
    wait_until(
        [&] {
            const size_t now_answered = answers();
            if (now_answered != answered) {
                answered = now_answered;
                quiet = mono_clock::now();
            }
            return typed && ms_since(quiet) > 1500;
        },
        static_cast<int>(budget_ms - ms_since(start)), 50);
    typist.join();
    const bool all_typed = typed;
    ASSERT_TRUE(all_typed) << "the application stopped taking keys";

    // Still serving: one more request is answered.
    ASSERT_TRUE(sys.app.send_keys("g"));
    ASSERT_TRUE(wait_until([&] { return answers() == answered + 1; }, 5000)) << answers() << " of " << answered + 1;
    const std::string log = sys.app.stderr_text();
    EXPECT_EQ(count_of(log, "INFO: Get version requested\n"), keys + 1);
    EXPECT_EQ(answered + 1 + failed_sends(log), keys + 1)
        << answered + 1 << " answered and " << failed_sends(log) << " refused";
    EXPECT_GT(failed_sends(log), 0u) << "the pipe never filled: the case shows nothing";
    EXPECT_LE(count_of(log, SEND_ERROR_LINE), static_cast<size_t>(LOG_LIMIT_LINES) * (1 + budget_ms / 1000))
        << "refusals are reported ten a second";
    sys.quit_both();
}

// A module that has stopped reading (suspended) with its input pipe full:
// the application's request is refused at once, its keys keep working and
// "q" ends it within a second. The module, resumed, goes on and quits too.
TEST(Robustness, StalledModuleDoesNotStallTheApplication)
{
    ASSERT_FALSE(xvfb_display().empty());
    system_under_test sys;
    ASSERT_NO_FATAL_FAILURE(sys.wait_ready());
    ASSERT_TRUE(sys.module.signal(SIGSTOP));
    ASSERT_TRUE(sys.module.wait_stopped());

    // Fill the module's input pipe to the brim, from a writer of its own,
    // with frames that the module ignores without a word (MSG_OK).
    const int filler = open(sys.pipes.to_module.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::string chunk;
    for (int i = 0; i < 2048; ++i) {
        chunk += std::string("\x00\xff", 2);
    }
    while (write(filler, chunk.data(), chunk.size()) > 0) {
    }
    while (write(filler, "\x00\xff", 2) == 2) {
    }
    close(filler);

    ASSERT_TRUE(sys.app.send_keys("g"));
    ASSERT_TRUE(sys.app.wait_for_stderr(SEND_ERROR_LINE, 5000)) << sys.app.stderr_text();
    ASSERT_TRUE(sys.app.send_keys("g"));
    wait_until([&] { return count_of(sys.app.stderr_text(), SEND_ERROR_LINE) >= 2; }, 5000);
    EXPECT_EQ(count_of(sys.app.stderr_text(), SEND_ERROR_LINE), 2u) << "the keys stopped working";

    const auto quit = mono_clock::now();
    ASSERT_TRUE(sys.app.send_keys("q"));
    const int a = sys.app.wait_exit(EXIT_MS);
    const long long took = ms_since(quit);
    EXPECT_EQ(a, 0) << child_process::describe(a) << "\n" << sys.app.stderr_text();
    EXPECT_LT(took, SANITIZED ? 3000 : 1000) << "q took " << took << " ms";

    ASSERT_TRUE(sys.module.signal(SIGCONT));
    ASSERT_TRUE(sys.module.send_keys("q"));
    const int m = sys.module.wait_exit(EXIT_MS);
    EXPECT_EQ(m, 0) << child_process::describe(m) << "\n" << sys.module.stderr_text();
}

constexpr const char *DONE_LINE = "INFO: Module reports the computation is done computing: 1\n";
constexpr const char *START_LINE = "INFO: New computation chunk id: 0 for part 64 x 48\n";
constexpr const char *CID_WARNING = "WARN: received compute data has cid ";

// The application's log from `from` on.
std::string log_from(const child_process &app, size_t from)
{
    return app.stderr_text().substr(from);
}

// Waits until the picture started after log position `from` is complete
// and checks the window pixel for pixel against the expected picture. Its
// chunks count from its first line on: a chunk of the picture before it may
// still end between `from` and the restart. Data of another chunk may be
// told only while the new picture's chunk 0 waits for its answer (the rest
// of a chunk aborted a moment ago); never for a later chunk.
void expect_complete_picture(system_under_test &sys, size_t from, x11_window win)
{
    const int picture_ms = SANITIZED ? 120000 : 60000;
    ASSERT_TRUE(sys.app.wait_for_stderr(START_LINE, START_MS, from)) << log_from(sys.app, from).substr(0, 3000);
    const size_t begun = sys.app.stderr_text().find(START_LINE, from);
    ASSERT_TRUE(wait_until([&] { return count_of(sys.app.stderr_text(), DONE_LINE, begun) >= 100; }, picture_ms))
        << count_of(sys.app.stderr_text(), DONE_LINE, begun) << " chunks done\n"
        << log_from(sys.app, begun).substr(0, 3000);
    EXPECT_EQ(count_of(sys.app.stderr_text(), DONE_LINE, begun), 100u);
    const std::string log = log_from(sys.app, from);
    EXPECT_EQ(count_of(log, CID_WARNING), count_of(log, "which is different from cid 0 - "))
        << log.substr(0, 3000);
    const std::vector<uint8_t> want = expected::colours(expected::julia_grid());
    EXPECT_EQ(x11_wait_for_image(win, expected::W, expected::H, want), "");
}

// "a1" typed at once while a chunk streams: the module reads the abort after
// the chunk, whose end arrives after the new start. The new picture must
// still be complete and exact, every time.
TEST(Robustness, AbortAndRestartWhileAChunkStreams)
{
    ASSERT_FALSE(xvfb_display().empty());
    system_under_test sys;
    ASSERT_NO_FATAL_FAILURE(sys.wait_ready());
    const x11_window win = sys.send_parameters();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The module turns its spinner as it starts a chunk: that is the moment.
    const auto chunks_started = [&] { return count_of(sys.module.stdout_text(), "\r"); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(sys.app.send_keys("1"));
        const size_t target = chunks_started() + 3 + static_cast<size_t>(round);
        ASSERT_TRUE(wait_until([&] { return chunks_started() >= target; }, START_MS));
        const size_t restart = sys.app.stderr_text().size();
        ASSERT_TRUE(sys.app.send_keys("a1"));
        ASSERT_NO_FATAL_FAILURE(expect_complete_picture(sys, restart, win));
    }
    sys.quit_both();
}

// The module stops while keys fill its pipe, and the request for the first
// chunk finds no room. Resumed, the module answers every request in order
// and the refused one goes out by itself: the picture completes and is
// exact.
TEST(Robustness, RefusedChunkRequestGoesOutWhenTheModuleReadsAgain)
{
    ASSERT_FALSE(xvfb_display().empty());
    system_under_test sys;
    ASSERT_NO_FATAL_FAILURE(sys.wait_ready());
    const x11_window win = sys.send_parameters();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // A small pipe fills with a few thousand keys.
    constexpr int PIPE_BYTES = 4096;
    {
        const int fd = open(sys.pipes.to_module.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES), PIPE_BYTES);
        close(fd);
    }
    ASSERT_TRUE(sys.module.signal(SIGSTOP));
    ASSERT_TRUE(sys.module.wait_stopped());
    const size_t keys = PIPE_BYTES / 2 + 100;
    ASSERT_TRUE(sys.app.send_keys(std::string(keys, 'g')));
    ASSERT_TRUE(sys.app.wait_for_stderr(SEND_ERROR_LINE, START_MS));
    ASSERT_TRUE(wait_until([&] { return count_of(sys.app.stderr_text(), "INFO: Get version requested\n") == keys; },
                           START_MS));
    const size_t start = sys.app.stderr_text().size();
    ASSERT_TRUE(sys.app.send_keys("1"));
    ASSERT_TRUE(sys.app.wait_for_stderr(START_LINE, START_MS));
    sleep_ms(300); // retried meanwhile, in vain
    EXPECT_EQ(count_of(log_from(sys.app, start), "INFO: Receive ok from module\n"), 0u);
    ASSERT_TRUE(sys.module.signal(SIGCONT));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture(sys, start, win));
    sys.quit_both();
}

// A key typed while the module still throws away what arrives at its start
// is lost there, and its answer never comes: the application must not wait
// for it. Here the module's start-up flush is held open by frames it
// ignores (MSG_OK, from a writer of the test's own) while "g" is typed after
// the application's own flush; once the module reads, "s" and "1" give the
// whole picture, exact.
TEST(Robustness, RequestLostInTheModulesStartUpFlushLeavesNoHole)
{
    ASSERT_FALSE(xvfb_display().empty());
    system_under_test sys;
    ASSERT_TRUE(sys.pipes.ok());
    ASSERT_TRUE(sys.module.wait_for_stderr("INFO: Create thread 'Pipe' OK", START_MS)) << sys.module.stderr_text();
    const int filler = open(sys.pipes.to_module.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::atomic<bool> filling{true};
    std::thread holder([&] {
        // A frame every 20 ms: no pause of 50 ms, so the flush goes on (up
        // to its limit of 2 s).
        const auto start = mono_clock::now();
        while (ms_since(start) < 1500) {
            (void)!write(filler, "\x00\xff", 2);
            sleep_ms(20);
        }
        filling = false;
    });
    ASSERT_TRUE(sys.app.wait_for_stderr("INFO: Create thread 'Pipe In' OK", START_MS)) << sys.app.stderr_text();
    const x11_window win = x11_find_window(expected::WINDOW_TITLE);
    ASSERT_NE(win, 0u);
    {
        // The application's own flush is over once it logs an announcement,
        // which leaves it waiting for a first reply as at its start.
        frame_peer announcer;
        ASSERT_TRUE(announcer.open_writer(sys.pipes.to_app, START_MS));
        const handshake_result past = handshake_by_announcement(announcer, sys.app, START_MS);
        ASSERT_TRUE(past.ok) << past.error;
    }
    EXPECT_TRUE(filling.load()) << "the machine was too slow to show the case";
    ASSERT_TRUE(sys.app.send_keys("g"));
    ASSERT_TRUE(sys.app.wait_for_stderr("INFO: Get version requested\n", START_MS));
    holder.join();
    close(filler);
    sleep_ms(300); // the module's flush ends at the first pause
    const size_t from = sys.app.stderr_text().size();
    ASSERT_TRUE(sys.app.send_keys("s"));
    ASSERT_TRUE(sys.app.wait_for_stderr(APP_OK_LINE, START_MS, from)) << sys.app.stderr_text();
    EXPECT_EQ(count_of(sys.app.stderr_text(), APP_VERSION_LINE), 0u) << "the \"g\" was answered: the case shows nothing";
    ASSERT_TRUE(sys.app.send_keys("1"));
    ASSERT_NO_FATAL_FAILURE(expect_complete_picture(sys, from, win));
    sys.quit_both();
}

} // namespace
