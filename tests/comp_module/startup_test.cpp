// Start-up of comp_module: the order of its pipe opens, the refusal of pipes
// that cannot be opened, the first lines it logs, the announcement and the
// receiver's flush of stale input.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "module_fixture.h"
#include "scoped_fd.h"

namespace {

using namespace module_test;

// With both FIFOs present and nobody reading the module's output, the module
// waits in the open of its write side and says nothing. Once a reader comes,
// "DEBUG" is its first line, the three workers follow in table order, and
// the first frame it writes is the announcement.
TEST_F(ModuleTest, WaitsForAReaderThenAnnouncesItself)
{
    ASSERT_NO_FATAL_FAILURE(spawn());
    usleep(600 * 1000);
    EXPECT_TRUE(proc->running());
    EXPECT_EQ(proc->stderr_text(), "");

    ASSERT_NO_FATAL_FAILURE(connect_peer());
    ASSERT_TRUE(proc->wait_for_stderr("INFO: Create thread 'Alarm'", START_MS)) << proc->stderr_text();
    EXPECT_EQ(proc->stderr_text(), "DEBUG\n"
                                   "INFO: Create thread 'Keyboard' OK\n"
                                   "INFO: Create thread 'Pipe' OK\n"
                                   "INFO: Create thread 'Alarm' OK\n");
    EXPECT_EQ(next_hex(), STARTUP_HEX);
    EXPECT_EQ(proc->stdout_text(), "");
}

struct bad_pipe_case {
    const char *name;
    // Prepares the folder; returns the path the module must name.
    std::function<std::string(fifo_dir &)> prepare;
    // The reason line that follows, "" when the open itself fails.
    const char *reason;
    bool needs_root; // the case gives a file to another user
};

void PrintTo(const bad_pipe_case &c, std::ostream *os)
{
    *os << c.name;
}

class BadPipeTest : public ModuleTest, public ::testing::WithParamInterface<bad_pipe_case> {};

// A pipe that cannot be opened, or may not be, ends the module with status
// 100, the line naming it and the reason line for a refused path, the read
// side first; the terminal is never touched. None of these cases leaves the
// module waiting: the write side either fails at once or is never reached
// by a blocking open. A refused path is never opened, so its target is as it
// was.
TEST_P(BadPipeTest, ExitsWith100NamingThePipe)
{
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const std::string named = GetParam().prepare(dir);
    ASSERT_FALSE(named.empty());
    ASSERT_NO_FATAL_FAILURE(spawn());
    const int result = proc->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 100) << child_process::describe(result) << "\n" << proc->stderr_text();
    std::string want = "ERROR: Cannot open named pipe " + named + "\n";
    if (*GetParam().reason != '\0') {
        want += "ERROR: " + named + ": " + GetParam().reason + "\n";
    }
    EXPECT_EQ(proc->stderr_text(), want);
    EXPECT_EQ(proc->stdout_text(), "");
    struct termios now;
    ASSERT_TRUE(proc->slave_termios(&now));
    EXPECT_TRUE(same_terminal(now, proc->initial_termios)) << "terminal attributes changed";
}

// A FIFO of the module's user that is writable by its group (umask 002) is
// no danger and is accepted on both sides.
TEST_F(ModuleTest, GroupWritableFifosAreAccepted)
{
    ASSERT_EQ(chmod(dir.to_module.c_str(), 0660), 0);
    ASSERT_EQ(chmod(dir.to_app.c_str(), 0660), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
}

constexpr uid_t NOBODY = 65534;

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPipeTest,
    ::testing::Values(
        bad_pipe_case{"neither_fifo",
                      [](fifo_dir &d) {
                          d.remove("to_module");
                          d.remove("to_app");
                          return d.to_module;
                      },
                      "", false},
        bad_pipe_case{"write_fifo_missing",
                      [](fifo_dir &d) {
                          d.remove("to_app");
                          return d.to_app;
                      },
                      "", false},
        bad_pipe_case{"read_path_is_a_regular_file",
                      [](fifo_dir &d) {
                          d.remove("to_module");
                          d.make_regular_file("to_module", "\x04\xfb");
                          d.remove("to_app");
                          return d.to_module;
                      },
                      "not a FIFO", false},
        bad_pipe_case{"write_path_is_a_directory",
                      [](fifo_dir &d) {
                          d.remove("to_app");
                          d.make_subdir("to_app");
                          return d.to_app;
                      },
                      "not a FIFO", false},
        bad_pipe_case{"write_path_is_a_regular_file",
                      [](fifo_dir &d) {
                          d.remove("to_app");
                          d.make_regular_file("to_app");
                          return d.to_app;
                      },
                      "not a FIFO", false},
        bad_pipe_case{"write_path_is_a_character_device",
                      [](fifo_dir &d) {
                          d.remove("to_app");
                          return symlink("/dev/null", d.to_app.c_str()) == 0 ? d.to_app : std::string();
                      },
                      "not a FIFO", false},
        bad_pipe_case{"read_fifo_writable_by_others",
                      [](fifo_dir &d) {
                          d.remove("to_app");
                          return chmod(d.to_module.c_str(), 0666) == 0 ? d.to_module : std::string();
                      },
                      "writable by others", false},
        bad_pipe_case{"write_fifo_of_another_user",
                      [](fifo_dir &d) {
                          return chown(d.to_app.c_str(), NOBODY, NOBODY) == 0 ? d.to_app : std::string();
                      },
                      "owned by another user", true}),
    [](const ::testing::TestParamInfo<bad_pipe_case> &info) { return std::string(info.param.name); });

struct read_side_case {
    const char *name;
    const char *reason; // the reason line, "" when the open itself fails
};

void PrintTo(const read_side_case &c, std::ostream *os)
{
    *os << c.name;
}

class ReadSideRefusedTest : public ModuleTest, public ::testing::WithParamInterface<read_side_case> {};

// A read side that cannot be had is said at once, although the write FIFO
// is there and nobody reads it: the module does not first wait in the open
// of its write side, which would last until some program opened that FIFO.
TEST_P(ReadSideRefusedTest, IsReportedWithoutWaitingForTheWriteSide)
{
    const std::string name = GetParam().name;
    scoped_fd holder;
    if (name == "missing") {
        ASSERT_TRUE(dir.remove("to_module"));
    } else if (name == "writable_by_others") {
        ASSERT_EQ(chmod(dir.to_module.c_str(), 0666), 0);
    } else {
        // Another program reads the FIFO already and holds its lock.
        holder.reset(open(dir.to_module.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(holder.fd, 0);
        ASSERT_EQ(flock(holder.fd, LOCK_EX | LOCK_NB), 0);
    }
    ASSERT_NO_FATAL_FAILURE(spawn());
    const int result = proc->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 100) << child_process::describe(result) << "\n" << proc->stderr_text();
    std::string want = "ERROR: Cannot open named pipe " + dir.to_module + "\n";
    if (*GetParam().reason != '\0') {
        want += "ERROR: " + dir.to_module + ": " + GetParam().reason + "\n";
    }
    EXPECT_EQ(proc->stderr_text(), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSideRefusedTest,
                         ::testing::Values(read_side_case{"missing", ""},
                                           read_side_case{"writable_by_others", "writable by others"},
                                           read_side_case{"in_use", "in use by another process"}),
                         [](const ::testing::TestParamInfo<read_side_case> &info) { return std::string(info.param.name); });

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Without arguments the module uses the two pipes in /tmp; with one argument
// only the read side changes. Shown through the refusal of a missing pipe,
// so that no test touches those shared paths.
TEST_F(ModuleTest, DefaultPipePaths)
{
    for (const char *path : {"/tmp/computational_module.in", "/tmp/computational_module.out"}) {
        if (exists(path)) {
            // ctest lists the test as skipped, with this line in its output.
            GTEST_SKIP() << path << " exists on this machine (scripts/run.sh and scripts/make-fifos.sh make it). "
                         << "This test shows the default paths through the refusal of a missing pipe and never "
                         << "touches a real one; to run it, remove both default pipes (rm "
                         << "/tmp/computational_module.in /tmp/computational_module.out) while no program uses them.";
        }
    }
    {
        ASSERT_NO_FATAL_FAILURE(spawn_args({}));
        ASSERT_EQ(proc->wait_exit(EXIT_MS), 100);
        EXPECT_EQ(proc->stderr_text(), "ERROR: Cannot open named pipe /tmp/computational_module.in\n");
    }
    {
        ASSERT_NO_FATAL_FAILURE(spawn_args({dir.to_module}));
        ASSERT_EQ(proc->wait_exit(EXIT_MS), 100);
        EXPECT_EQ(proc->stderr_text(), "ERROR: Cannot open named pipe /tmp/computational_module.out\n");
    }
}

// Bytes that wait in the input pipe when the receiver starts are thrown away,
// complete frames included; a request once the flush is over is answered.
// The request is written while the module still waits for a reader of its
// output, so it is certainly there before the receiver runs.
TEST_F(ModuleTest, StaleRequestsBeforeTheReceiverAreFlushed)
{
    ASSERT_NO_FATAL_FAILURE(spawn());
    ASSERT_TRUE(peer.open_writer(dir.to_module, START_MS));
    ASSERT_TRUE(peer.send_bytes(encode_frame(make_message(MSG_GET_VERSION)) + encode_frame(make_default_set_compute())));
    usleep(100 * 1000);
    EXPECT_EQ(proc->stderr_text(), "") << "the module must still wait for its write side";

    ASSERT_TRUE(peer.open_reader(dir.to_app));
    ASSERT_TRUE(proc->wait_for_stderr("INFO: Create thread 'Pipe' OK\n", START_MS));
    EXPECT_EQ(next_hex(), STARTUP_HEX);
    EXPECT_EQ(quiet_hex(), "") << "stale requests were answered";

    ASSERT_NO_FATAL_FAILURE(past_flush());
    EXPECT_EQ(ask(make_message(MSG_GET_VERSION)), VERSION_HEX);
    // Stale answers handed on later would have been taken for the
    // handshake's, and its own would be left over.
    EXPECT_EQ(quiet_hex(), "") << "stale requests were answered after the flush";
    EXPECT_EQ(proc->stderr_text().find("ERROR"), std::string::npos) << proc->stderr_text();
}

} // namespace
