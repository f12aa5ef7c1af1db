// Named-pipe I/O on real FIFOs in a private folder: opening either side,
// the kinds of file that are refused, byte reads with and without timeout,
// and the behaviour once the writer has gone.

#include "io_nonblock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fifo_dir.h"
#include "forked_child.h"
#include "mono_clock.h"
#include "scoped_fd.h"

namespace {

struct IoNonblock : testing::Test {
    fifo_dir dir{false, false};
    std::string fifo;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty()) << "mkdtemp failed";
        fifo = dir.make_fifo("pipe");
        ASSERT_FALSE(fifo.empty()) << "mkfifo failed";
        io_ignore_sigpipe();
    }
};

double thread_cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The number the next open() would return: a refused io_open that leaked its
// descriptor moves it.
int next_free_fd()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

TEST_F(IoNonblock, ReaderOpensWithoutWriterAndReadTimesOut)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    uint8_t byte = 0x77;
    EXPECT_EQ(io_read_byte_timeout(r.fd, 200, &byte), 0);
    EXPECT_EQ(byte, 0x77) << "nothing may be stored without a byte";
}

TEST_F(IoNonblock, DescriptorsAreBlockingAndSynchronous)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    for (int fd : {r.fd, w.fd}) {
        const int flags = fcntl(fd, F_GETFL);
        ASSERT_GE(flags, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0) << "fd " << fd;
        EXPECT_EQ(flags & O_SYNC, O_SYNC) << "fd " << fd;
    }
    EXPECT_EQ(fcntl(r.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(w.fd, F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST_F(IoNonblock, WriterOpenWaitsForAReaderInAnotherProcess)
{
    std::atomic<int> writer{-2};
    std::thread opener([&] { writer = io_open_writer(fifo.c_str()); });

    sleep_ms(300);
    EXPECT_EQ(writer.load(), -2) << "the write side opened without a reader";

    // The reader is another process; it reports the byte it got as its exit
    // status. Only async-signal-safe calls are made after fork.
    const char *path = fifo.c_str();
    forked_child reader(fork());
    if (reader.pid == 0) {
        const int fd = io_open_reader(path);
        if (fd < 0) {
            _exit(200);
        }
        const int b = io_read_byte(fd);
        _exit(b < 0 ? 201 : b);
    }
    ASSERT_GT(reader.pid, 0);

    const bool opened = wait_until([&] { return writer.load() != -2; }, 10000);
    if (!opened) {
        // Unblock the opener so that the thread can be joined.
        scoped_fd unblock(open(path, O_RDONLY | O_NONBLOCK));
        opener.join();
        FAIL() << "the write side did not open once a reader came";
    }
    opener.join();
    scoped_fd w(writer.load());
    ASSERT_GE(w.fd, 0);
    EXPECT_EQ(io_write_byte(w.fd, 0x5A), 1);
    ASSERT_TRUE(reader.wait(10000));
    ASSERT_TRUE(WIFEXITED(reader.status));
    EXPECT_EQ(WEXITSTATUS(reader.status), 0x5A);
}

TEST_F(IoNonblock, MissingPathGivesMinusOneForBothSides)
{
    const std::string missing = dir.file("missing");
    EXPECT_EQ(io_open_reader(missing.c_str()), -1);
    EXPECT_EQ(io_open_writer(missing.c_str()), -1);
    const std::string deeper = dir.file("no/such/folder");
    EXPECT_EQ(io_open_reader(deeper.c_str()), -1);
    EXPECT_EQ(io_open_writer(deeper.c_str()), -1);
}

// Only a FIFO of the program's own user that others may not write to is
// opened. Everything else is refused before it is opened, with its reason,
// and leaves no descriptor behind; what a refused path leads to is not
// touched. A link to an acceptable FIFO is as good as the FIFO.
TEST_F(IoNonblock, OnlyOwnFifosAreOpened)
{
    const std::string regular = dir.file("regular");
    {
        scoped_fd f(open(regular.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_GE(f.fd, 0);
        ASSERT_EQ(write(f.fd, "x", 1), 1);
    }
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string link_to_regular = dir.file("link-to-regular");
    ASSERT_EQ(symlink(regular.c_str(), link_to_regular.c_str()), 0);
    const std::string link_to_device = dir.file("link-to-device");
    ASSERT_EQ(symlink("/dev/null", link_to_device.c_str()), 0);
    const std::string link_to_fifo = dir.file("link-to-fifo");
    ASSERT_EQ(symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
    const std::string open_fifo = dir.make_fifo("world-writable");
    ASSERT_EQ(chmod(open_fifo.c_str(), 0666), 0);
    const std::string group_fifo = dir.make_fifo("group-writable");
    ASSERT_EQ(chmod(group_fifo.c_str(), 0660), 0);
    const bool root = geteuid() == 0;
    const std::string foreign_fifo = dir.make_fifo("foreign");
    if (root) {
        ASSERT_EQ(chown(foreign_fifo.c_str(), 65534, 65534), 0);
    }

    struct refused_case {
        const char *what;
        std::string path;
        io_refusal why;
    };
    std::vector<refused_case> refused = {
        {"missing path", dir.file("missing"), io_refusal::none},
        {"regular file", regular, io_refusal::not_fifo},
        {"directory", folder, io_refusal::not_fifo},
        {"symlink to a regular file", link_to_regular, io_refusal::not_fifo},
        {"character device", "/dev/null", io_refusal::not_fifo},
        {"symlink to a character device", link_to_device, io_refusal::not_fifo},
        {"FIFO writable by others", open_fifo, io_refusal::world_writable},
    };
    if (root) {
        refused.push_back({"FIFO of another user", foreign_fifo, io_refusal::foreign_owner});
    }
    for (const refused_case &c : refused) {
        SCOPED_TRACE(c.what);
        const int before = next_free_fd();
        io_refusal why = io_refusal::in_use;
        EXPECT_EQ(io_open_reader(c.path.c_str(), &why), -1);
        EXPECT_EQ(why, c.why);
        why = io_refusal::in_use;
        EXPECT_EQ(io_open_writer(c.path.c_str(), &why), -1);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(next_free_fd(), before) << "a refused open left its descriptor open";
    }
    EXPECT_STREQ(io_refusal_text(io_refusal::not_fifo), "not a FIFO");
    EXPECT_STREQ(io_refusal_text(io_refusal::foreign_owner), "owned by another user");
    EXPECT_STREQ(io_refusal_text(io_refusal::world_writable), "writable by others");
    EXPECT_STREQ(io_refusal_text(io_refusal::in_use), "in use by another process");

    struct stat st;
    ASSERT_EQ(stat(regular.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1) << "the regular file was changed";
    // The refused FIFO is never opened, not even for a moment: a writer
    // that waits in its open for a reader would come through at once.
    {
        std::atomic<bool> writer_through{false};
        std::thread writer([&] {
            scoped_fd w(open(open_fifo.c_str(), O_WRONLY | O_CLOEXEC));
            writer_through = true;
        });
        sleep_ms(100);
        EXPECT_EQ(io_open_reader(open_fifo.c_str()), -1);
        sleep_ms(200);
        EXPECT_FALSE(writer_through.load()) << "the refused FIFO was opened";
        scoped_fd release(open(open_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        writer.join();
    }

    for (const std::string &accepted : {link_to_fifo, group_fifo}) {
        SCOPED_TRACE(accepted);
        io_refusal why = io_refusal::in_use;
        scoped_fd r(io_open_reader(accepted.c_str(), &why));
        ASSERT_GE(r.fd, 0);
        EXPECT_EQ(why, io_refusal::none);
        scoped_fd w(io_open_writer(accepted.c_str(), &why));
        ASSERT_GE(w.fd, 0);
        EXPECT_EQ(io_write_byte(w.fd, 0x21), 1);
        uint8_t byte = 0;
        EXPECT_EQ(io_read_byte_timeout(r.fd, 5000, &byte), 1);
        EXPECT_EQ(byte, 0x21);
    }
}

// The reader holds the FIFO: a second reader, in this process or another,
// is refused as long as the first one is open, and admitted after it.
TEST_F(IoNonblock, SecondReaderOfAFifoIsRefused)
{
    scoped_fd first(io_open_reader(fifo.c_str()));
    ASSERT_GE(first.fd, 0);
    io_refusal why = io_refusal::none;
    EXPECT_EQ(io_open_reader(fifo.c_str(), &why), -1);
    EXPECT_EQ(why, io_refusal::in_use);
    // Writers are not affected.
    scoped_fd w(io_open_writer(fifo.c_str()));
    EXPECT_GE(w.fd, 0);

    first.reset();
    scoped_fd second(io_open_reader(fifo.c_str(), &why));
    EXPECT_GE(second.fd, 0);
    EXPECT_EQ(why, io_refusal::none);
}

TEST_F(IoNonblock, ByteIsReturnedWithoutWaitingForTheTimeout)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);

    std::thread writer([&] {
        sleep_ms(200);
        io_write_byte(w.fd, 0x42);
    });
    uint8_t byte = 0;
    const auto start = mono_clock::now();
    const int result = io_read_byte_timeout(r.fd, 20000, &byte);
    const long long took = ms_since(start);
    writer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(byte, 0x42);
    EXPECT_LT(took, 10000) << "the call waited for its timeout instead of the byte";
}

TEST_F(IoNonblock, AllByteValuesPassAndFFIsNotTheFailureValue)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);

    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(io_write_byte(w.fd, static_cast<uint8_t>(v)), 1);
    }
    for (int v = 0; v < 256; v += 2) {
        EXPECT_EQ(io_read_byte(r.fd), v);
        uint8_t byte = 0;
        EXPECT_EQ(io_read_byte_timeout(r.fd, 5000, &byte), 1);
        EXPECT_EQ(byte, v + 1);
    }
    EXPECT_EQ(io_write_byte(w.fd, 0xFF), 1);
    EXPECT_EQ(io_read_byte(r.fd), 255);

    // End of file is the failure value of the blocking read.
    w.reset();
    EXPECT_EQ(io_read_byte(r.fd), -1);
}

TEST_F(IoNonblock, WriteWithoutReaderFails)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    r.reset();
    // SIGPIPE is ignored by the fixture; the write reports EPIPE.
    EXPECT_EQ(io_write_byte(w.fd, 0x01), -1);
}

TEST_F(IoNonblock, AfterTheWriterClosedReadsGiveZeroNeverMinusOne)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    ASSERT_EQ(io_write_byte(w.fd, 0x33), 1);
    w.reset();

    // What was written before the close is still delivered.
    uint8_t byte = 0;
    EXPECT_EQ(io_read_byte_timeout(r.fd, 5000, &byte), 1);
    EXPECT_EQ(byte, 0x33);
    for (int i = 0; i < 3; ++i) {
        byte = 0x77;
        EXPECT_EQ(io_read_byte_timeout(r.fd, 100, &byte), 0) << "call " << i;
        EXPECT_EQ(byte, 0x77);
    }
}

// A receiver loops on the timed read. Some descriptors have nothing to wait
// on: poll reports a hang-up, an error or an invalid descriptor at once, or
// the read returns end of file at once, again and again. Each call must
// still wait out its timeout and return 0, instead of returning at once and
// making the loop spin. The cases run side by side, each in a thread of its
// own whose CPU time is measured.
TEST_F(IoNonblock, NothingToWaitOnIsWaitedOutWithoutSpinning)
{
    // FIFO whose writer has gone: a hang-up.
    scoped_fd fifo_reader(io_open_reader(fifo.c_str()));
    ASSERT_GE(fifo_reader.fd, 0);
    {
        scoped_fd w(io_open_writer(fifo.c_str()));
        ASSERT_GE(w.fd, 0);
    }
    // Socket whose other end is closed: readable, and every read gives end
    // of file.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    scoped_fd socket_end(pair[0]);
    close(pair[1]);
    // /dev/null: always readable, always at end of file.
    scoped_fd null_dev(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(null_dev.fd, 0);
    // The write end of a pipe without reader, polled for input: an error.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    scoped_fd write_end(p[1]);
    close(p[0]);
    // A descriptor number that is not open: invalid.
    const int closed_fd = 900;
    ASSERT_EQ(dup2(null_dev.fd, closed_fd), closed_fd);
    close(closed_fd);

    struct spin_case {
        const char *what;
        int fd;
        std::vector<int> results;
        std::vector<long long> durations;
        double cpu = 0;
        long long wall = 0;
    };
    std::vector<spin_case> cases = {
        {"FIFO after its writer has gone", fifo_reader.fd, {}, {}},
        {"socket whose other end is closed", socket_end.fd, {}, {}},
        {"/dev/null", null_dev.fd, {}, {}},
        {"write end of a pipe without reader", write_end.fd, {}, {}},
        {"descriptor that is not open", closed_fd, {}, {}},
    };
    std::vector<std::thread> loopers;
    for (spin_case &c : cases) {
        loopers.emplace_back([&c] {
            const double cpu_start = thread_cpu_seconds();
            const auto start = mono_clock::now();
            while (ms_since(start) < 2000) {
                uint8_t byte = 0;
                const auto call = mono_clock::now();
                c.results.push_back(io_read_byte_timeout(c.fd, 500, &byte));
                c.durations.push_back(ms_since(call));
            }
            c.wall = ms_since(start);
            c.cpu = thread_cpu_seconds() - cpu_start;
        });
    }
    for (std::thread &t : loopers) {
        t.join();
    }

    for (const spin_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.results.empty());
        EXPECT_LE(c.results.size(), 6u) << "the calls return long before their timeout";
        for (size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(c.results[i], 0) << "call " << i;
            EXPECT_GE(c.durations[i], 400) << "call " << i << " did not wait out its timeout";
        }
        // Behaviour, not speed: a spinning loop uses a whole core.
        EXPECT_LT(c.cpu, 0.2 * static_cast<double>(c.wall) / 1000.0) << "cpu " << c.cpu << " s in " << c.wall << " ms";
    }
}

TEST_F(IoNonblock, NewWriterAfterHangUpIsSeenBeforeTheTimeoutEnds)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    {
        scoped_fd w(io_open_writer(fifo.c_str()));
        ASSERT_GE(w.fd, 0);
    }

    int result = -2;
    uint8_t byte = 0;
    long long took = 0;
    std::thread waiter([&] {
        const auto start = mono_clock::now();
        result = io_read_byte_timeout(r.fd, 10000, &byte);
        took = ms_since(start);
    });
    sleep_ms(300);
    scoped_fd w(io_open_writer(fifo.c_str())); // a reader exists: no wait
    ASSERT_GE(w.fd, 0);
    EXPECT_EQ(io_write_byte(w.fd, 0x6B), 1);
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(byte, 0x6B);
    EXPECT_LT(took, 6000) << "the byte of the new writer waited for the timeout";
}

// A writer that hangs up in the middle of the wait does not prolong it: the
// wait still ends its timeout after it began.
TEST_F(IoNonblock, WriterHangingUpDuringTheWaitDoesNotProlongIt)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    int result = -2;
    uint8_t byte = 0;
    long long took = 0;
    std::thread waiter([&] {
        const auto start = mono_clock::now();
        result = io_read_byte_timeout(r.fd, 1000, &byte);
        took = ms_since(start);
    });
    sleep_ms(600);
    w.reset();
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 950);
    EXPECT_LT(took, 1400) << "the hang-up at 600 ms started the timeout again";
}

// The buffered reader: a read takes all that is there, up to its buffer,
// the rest is left in the pipe; right after bytes it tries a read before
// waiting, and a writer gone at that point is still waited out (no fill
// returns at once with nothing, which would make its caller spin).
TEST_F(IoNonblock, BufferedReaderTakesWhatIsThereAndWaitsOutAGoneWriter)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    auto w = std::make_unique<scoped_fd>(io_open_writer(fifo.c_str()));
    ASSERT_GE(w->fd, 0);
    auto reader = std::make_unique<io_reader>();
    io_reader_init(reader.get(), r.fd);
    std::vector<uint8_t> sent(IO_READER_SIZE + 10);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(write(w->fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

    std::vector<uint8_t> got;
    ASSERT_EQ(io_reader_fill(reader.get(), 500), IO_READER_SIZE);
    got.insert(got.end(), reader->buf, reader->buf + IO_READER_SIZE);
    ASSERT_EQ(io_reader_fill(reader.get(), 500), 10) << "the bytes left in the pipe";
    got.insert(got.end(), reader->buf, reader->buf + 10);
    EXPECT_EQ(got, sent);

    w.reset();
    const auto start = mono_clock::now();
    EXPECT_EQ(io_reader_fill(reader.get(), 400), 0);
    EXPECT_GE(ms_since(start), 350) << "a gone writer after bytes was not waited out";
    EXPECT_EQ(io_reader_fill(reader.get(), 0), 0);
}

} // namespace
