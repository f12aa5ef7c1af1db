// The module's own keys on its terminal, and the three ways its keyboard
// thread ends (q, a NUL byte, the end of standard input), each followed by
// the same clean shutdown.


#include "module_fixture.h"

namespace {

using namespace module_test;

// What the module logged after its start-up lines.
std::string log_after_start(const child_process &proc)
{
    const std::string text = proc.stderr_text();
    const std::string last = "INFO: Create thread 'Alarm' OK\n";
    const size_t at = text.find(last);
    return at == std::string::npos ? text : text.substr(at + last.size());
}

TEST_F(ModuleTest, KeyRAnnouncesAgainEachTime)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(proc->send_keys("r"));
        EXPECT_EQ(next_hex(), STARTUP_HEX);
    }
    EXPECT_EQ(quiet_hex(), "");
    EXPECT_EQ(log_after_start(*proc), "DEBUG: send messge\nDEBUG: send messge\n");
}

TEST_F(ModuleTest, KeyAWhileIdleWarnsAndStillSendsAbort)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(proc->send_keys("a"));
    EXPECT_EQ(next_hex(), ABORT_HEX);
    EXPECT_EQ(quiet_hex(), "");
    EXPECT_EQ(log_after_start(*proc), "WARN: Abort requested but it is not computing\nDEBUG: send messge\n");
}

// Key a with a chunk pending: no warning, MSG_ABORT, and the chunk is gone.
// The chunk is requested right after a tick, so the key arrives before the
// next one.
TEST_F(ModuleTest, KeyAWhilePendingDropsTheChunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_EQ(ask(make_compute(1, 0.0, 0.0, 4, 4)), OK_HEX);
    ASSERT_TRUE(proc->send_keys("a"));
    EXPECT_EQ(next_hex(), ABORT_HEX);
    EXPECT_EQ(quiet_hex(), "") << "the chunk was computed after the abort";
    EXPECT_EQ(log_after_start(*proc), "DEBUG: send messge\n");
}

// Upper-case R, A, Q and other bytes mean nothing: nothing is sent or
// logged, and the keys after them still work.
TEST_F(ModuleTest, OtherKeysAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(proc->send_keys(std::string("RAQx1 \x03\x1b\r\n\x7f\xff", 12)));
    EXPECT_EQ(quiet_hex(), "");
    EXPECT_TRUE(proc->running());
    EXPECT_EQ(log_after_start(*proc), "");
    ASSERT_TRUE(proc->send_keys("r"));
    EXPECT_EQ(next_hex(), STARTUP_HEX);
}

// Whether `line` is "INFO: Exit <what> <decimal thread id>".
bool is_exit_line(const std::string &line, const std::string &what)
{
    const std::string head = "INFO: Exit " + what + " ";
    if (line.compare(0, head.size(), head) != 0 || line.size() == head.size()) {
        return false;
    }
    return line.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

// The shutdown log: the keyboard's exit line first, the six join lines in
// table order, and the receiver's and the alarm's exit lines each before the
// end of its own join. The receiver posts its last event before it logs, so
// its exit line may follow "Call join to the thread Pipe".
void expect_shutdown_lines(const std::string &log)
{
    const std::vector<std::string> lines = split_lines(log);
    ASSERT_EQ(lines.size(), 9u) << log;
    EXPECT_TRUE(is_exit_line(lines[0], "input thead")) << log;

    std::vector<std::string> joins;
    size_t rx_at = lines.size(), alarm_at = lines.size();
    for (size_t i = 1; i < lines.size(); ++i) {
        if (is_exit_line(lines[i], "io_rx_thread")) {
            rx_at = i;
        } else if (is_exit_line(lines[i], "alarm thead")) {
            alarm_at = i;
        } else {
            joins.push_back(lines[i]);
        }
    }
    EXPECT_EQ(joins, (std::vector<std::string>{
                         "INFO: Call join to the thread Keyboard",
                         "INFO: Joining the thread Keyboard has been OK",
                         "INFO: Call join to the thread Pipe",
                         "INFO: Joining the thread Pipe has been OK",
                         "INFO: Call join to the thread Alarm",
                         "INFO: Joining the thread Alarm has been OK",
                     }))
        << log;
    auto index_of = [&](const std::string &line) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) {
                return i;
            }
        }
        return lines.size();
    };
    EXPECT_LT(rx_at, index_of("INFO: Joining the thread Pipe has been OK")) << log;
    EXPECT_LT(alarm_at, index_of("INFO: Joining the thread Alarm has been OK")) << log;
}

struct quit_case {
    const char *name;
    const char *key; // nullptr: close the terminal (end of file)
};

void PrintTo(const quit_case &c, std::ostream *os)
{
    *os << c.name;
}

class QuitTest : public ModuleTest, public ::testing::WithParamInterface<quit_case> {};

// Each way out ends the module with status 0 within the bound, nothing sent
// while idle, the shutdown lines in order, the terminal as it was. While the
// module ran, the terminal was raw (no canonical input, no echo, output
// processing kept).
TEST_P(QuitTest, ShutsDownCleanly)
{
    const quit_case &c = GetParam();
    child_options options;
    // Without a controlling terminal the closed terminal is only the end of
    // the input, not a hang-up signal.
    options.controlling_terminal = c.key != nullptr;
    ASSERT_NO_FATAL_FAILURE(start(options));

    struct termios raw;
    ASSERT_TRUE(proc->slave_termios(&raw));
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(raw.c_oflag & OPOST, 0u);

    if (c.key != nullptr) {
        ASSERT_TRUE(proc->send_keys(std::string(c.key, 1)));
    } else {
        proc->close_terminal();
    }
    const int result = proc->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << proc->stderr_text();
    expect_shutdown_lines(log_after_start(*proc));
    EXPECT_EQ(log_after_start(*proc).find("DEBUG: send messge"), std::string::npos);
    EXPECT_EQ(hex_bytes(peer.drain(100)), "") << "nothing is sent when quitting while idle";

    if (c.key != nullptr) {
        struct termios after;
        ASSERT_TRUE(proc->slave_termios(&after));
        EXPECT_TRUE(same_terminal(after, proc->initial_termios)) << "terminal not restored";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         ::testing::Values(quit_case{"key_q", "q"}, quit_case{"nul_byte", "\0"},
                                           quit_case{"end_of_input", nullptr}),
                         [](const ::testing::TestParamInfo<quit_case> &info) { return std::string(info.param.name); });

// q with a chunk accepted but not computed: "DEBUG: send messge" and one
// MSG_ABORT, then the normal shutdown. The chunk is requested right after a
// tick and q follows its OK at once, so no tick comes between; the alarm
// sees `quit` after its sleep and pushes no further tick.
TEST_F(ModuleTest, KeyQWithAPendingChunkSendsAbort)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sync_to_tick());
    ASSERT_EQ(ask(make_compute(2, 0.0, 0.0, 3, 3)), OK_HEX);
    ASSERT_TRUE(proc->send_keys("q"));
    EXPECT_EQ(next_hex(), ABORT_HEX);
    const int result = proc->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 0) << child_process::describe(result);
    EXPECT_EQ(hex_bytes(peer.drain(100)), "") << "the chunk was computed after q";
    // The main thread's DEBUG line and the keyboard's exit line may come in
    // either order; apart from it the shutdown log is the usual one.
    std::string log = log_after_start(*proc);
    const std::string debug = "DEBUG: send messge\n";
    ASSERT_EQ(count_of(log, debug), 1u) << log;
    log.erase(log.find(debug), debug.size());
    expect_shutdown_lines(log);
}

} // namespace
