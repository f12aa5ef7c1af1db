// The path of --record as the tap takes it: only a regular file of the
// tap's own user, new or emptied, is written; a link is never followed, a
// FIFO never waited for, and anything else is refused with a line and
// status 100, the status of a refused pipe, before a pipe is opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "record.h"
#include "tap_fixture.h"

namespace {

using namespace tap_test;

constexpr uid_t NOBODY = 65534;
const std::string PRECIOUS = "precious bytes that are no record\n";

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

struct record_path_case {
    const char *name;
    // Makes what is at `record` (and next to it); descriptors the tap must
    // find open go into `held`.
    std::function<void(const fifo_dir &dir, const std::string &record, std::vector<int> &held)> prepare;
    const char *refusal; // the reason the tap gives; nullptr: it writes the record there
    bool needs_root;     // the case gives a file to another user
};

void PrintTo(const record_path_case &c, std::ostream *os)
{
    *os << c.name;
}

class RecordPathTest : public ::testing::TestWithParam<record_path_case> {
protected:
    tap_pipes pipes;
    std::string record = pipes.dir.file("talk.rec");
    std::string victim = pipes.dir.file("victim"); // a file of the user's that a link may point to
    std::string absent = pipes.dir.file("absent"); // a name a dangling link may point to
    std::vector<int> held;

    void SetUp() override
    {
        ASSERT_TRUE(pipes.ok());
        ASSERT_FALSE(pipes.dir.make_regular_file("victim", PRECIOUS).empty());
    }
    void TearDown() override
    {
        for (int fd : held) {
            close(fd);
        }
    }
};

// The refused: the line, status 100 at once (a FIFO does not hold the tap in
// its open), nothing listed, nothing written anywhere. The taken: the tap
// runs, and once stopped leaves a complete record of nothing there, the
// file emptied of what it held before, a new file with mode 0600.
TEST_P(RecordPathTest, OnlyARegularFileOfTheUsersOwnIsWritten)
{
    const record_path_case &c = GetParam();
    if (c.needs_root && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user; as root, whom the permissions never stop, "
                        "the owner alone tells such a file apart";
    }
    ASSERT_FALSE(exists(record));
    c.prepare(pipes.dir, record, held);
    struct stat before {};
    const bool existed = lstat(record.c_str(), &before) == 0;
    const std::string content_before = existed && S_ISREG(before.st_mode) ? file_bytes(record) : "";

    std::vector<std::string> args = {"--record", record};
    for (const std::string &p : pipes.args()) {
        args.push_back(p);
    }
    if (c.refusal != nullptr) {
        const tap_run run = run_frame_tap(args);
        EXPECT_EQ(run.status, 100) << child_process::describe(run.status) << "\n" << run.err;
        EXPECT_EQ(run.err, "frame_tap: cannot write the record " + record + ": " + c.refusal + "\n");
        EXPECT_EQ(run.out, "");
        struct stat after {};
        ASSERT_EQ(lstat(record.c_str(), &after), 0) << "what was at the path has gone";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(file_bytes(record), content_before) << "a refused file was written";
        }
    } else {
        std::vector<std::string> argv = {TAP_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        child_process tap(argv);
        ASSERT_TRUE(tap.started());
        // The header is handed to the system before the tap's first wait.
        ASSERT_TRUE(wait_until([&] { return file_bytes(record).size() == RECORD_MAGIC_LEN; }, START_MS))
            << tap.stderr_text();
        ASSERT_TRUE(tap.signal(SIGTERM));
        const int result = tap.wait_exit(EXIT_MS);
        ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << tap.stderr_text();
        const std::string bytes = file_bytes(record);
        ASSERT_EQ(bytes.size(), RECORD_MAGIC_LEN + RECORD_ENTRY_HEAD) << "not a record of nothing";
        EXPECT_EQ(bytes.substr(0, RECORD_MAGIC_LEN), RECORD_MAGIC);
        EXPECT_EQ(static_cast<uint8_t>(bytes[RECORD_MAGIC_LEN + 8]), RECORD_END);
        struct stat after {};
        ASSERT_EQ(lstat(record.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_uid, geteuid());
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not emptied";
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_EQ(after.st_mode & 07777, 0600u);
        }
    }
    // Whatever the case, no link was followed.
    EXPECT_EQ(file_bytes(victim), PRECIOUS);
    EXPECT_FALSE(exists(absent));
    // A FIFO's reader got nothing.
    for (int fd : held) {
        char byte;
        EXPECT_LE(read(fd, &byte, 1), 0) << "the tap wrote into a FIFO at the record's path";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordPathTest,
    ::testing::Values(
        record_path_case{"symlink_to_a_file",
                         [](const fifo_dir &d, const std::string &rec, std::vector<int> &) {
                             EXPECT_EQ(symlink(d.file("victim").c_str(), rec.c_str()), 0);
                         },
                         "a symbolic link", false},
        record_path_case{"symlink_to_nothing",
                         [](const fifo_dir &d, const std::string &rec, std::vector<int> &) {
                             EXPECT_EQ(symlink(d.file("absent").c_str(), rec.c_str()), 0);
                         },
                         "a symbolic link", false},
        record_path_case{"fifo",
                         [](const fifo_dir &, const std::string &rec, std::vector<int> &) {
                             EXPECT_EQ(mkfifo(rec.c_str(), 0600), 0);
                         },
                         "not a regular file", false},
        record_path_case{"fifo_with_a_reader",
                         [](const fifo_dir &, const std::string &rec, std::vector<int> &held) {
                             EXPECT_EQ(mkfifo(rec.c_str(), 0600), 0);
                             held.push_back(open(rec.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                             EXPECT_GE(held.back(), 0);
                         },
                         "not a regular file", false},
        record_path_case{"directory",
                         [](const fifo_dir &, const std::string &rec, std::vector<int> &) {
                             EXPECT_EQ(mkdir(rec.c_str(), 0700), 0);
                         },
                         "not a regular file", false},
        record_path_case{"file_of_another_user",
                         [](const fifo_dir &d, const std::string &rec, std::vector<int> &) {
                             EXPECT_FALSE(d.make_regular_file("talk.rec", PRECIOUS).empty());
                             EXPECT_EQ(chown(rec.c_str(), NOBODY, NOBODY), 0);
                         },
                         "owned by another user", true},
        record_path_case{"own_existing_file",
                         [](const fifo_dir &d, const std::string &rec, std::vector<int> &) {
                             EXPECT_FALSE(d.make_regular_file("talk.rec", PRECIOUS + PRECIOUS).empty());
                             EXPECT_EQ(chmod(rec.c_str(), 0640), 0);
                         },
                         nullptr, false},
        record_path_case{"new_file", [](const fifo_dir &, const std::string &, std::vector<int> &) {}, nullptr,
                         false}),
    [](const ::testing::TestParamInfo<record_path_case> &info) { return std::string(info.param.name); });

} // namespace
