// Reading pipes on real FIFOs in a private folder: the buffered reader and
// the single-byte helpers, with and without timeout, and the behaviour once
// the writer has gone.

#include "pipe_bytes.h"
#include "pipe_open.h"
#include "pipe_reader.h"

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

#include "fifo_test.h"
#include "forked_child.h"
#include "mono_clock.h"
#include "scoped_fd.h"

namespace {

struct PipeReader : FifoTest {};

// io_read_byte_timeout on a thread of its own, timed.
struct timed_read {
    int result = -2;
    uint8_t byte = 0;
    long long took = 0; // ms
    std::thread thread;

    timed_read(int fd, int timeout_ms)
        : thread([this, fd, timeout_ms] {
              const auto start = mono_clock::now();
              result = io_read_byte_timeout(fd, timeout_ms, &byte);
              took = ms_since(start);
          })
    {
    }
    ~timed_read()
    {
        if (thread.joinable()) {
            thread.join(); // the read ends with its timeout
        }
    }
    void join() { thread.join(); }
};

double thread_cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(PipeReader, ByteIsReturnedWithoutWaitingForTheTimeout)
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

TEST_F(PipeReader, AllByteValuesPassAndFFIsNotTheFailureValue)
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

TEST_F(PipeReader, WriteWithoutReaderFails)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    r.reset();
    // SIGPIPE is ignored by the fixture; the write reports EPIPE.
    EXPECT_EQ(io_write_byte(w.fd, 0x01), -1);
}

TEST_F(PipeReader, AfterTheWriterClosedReadsGiveZeroNeverMinusOne)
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
TEST_F(PipeReader, NothingToWaitOnIsWaitedOutWithoutSpinning)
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

TEST_F(PipeReader, NewWriterAfterHangUpIsSeenBeforeTheTimeoutEnds)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    {
        scoped_fd w(io_open_writer(fifo.c_str()));
        ASSERT_GE(w.fd, 0);
    }

    timed_read waiter(r.fd, 10000);
    sleep_ms(300);
    scoped_fd w(io_open_writer(fifo.c_str())); // a reader exists: no wait
    ASSERT_GE(w.fd, 0);
    EXPECT_EQ(io_write_byte(w.fd, 0x6B), 1);
    waiter.join();
    EXPECT_EQ(waiter.result, 1);
    EXPECT_EQ(waiter.byte, 0x6B);
    EXPECT_LT(waiter.took, 6000) << "the byte of the new writer waited for the timeout";
}

// A writer that hangs up in the middle of the wait does not prolong it: the
// wait still ends its timeout after it began.
TEST_F(PipeReader, WriterHangingUpDuringTheWaitDoesNotProlongIt)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    scoped_fd w(io_open_writer(fifo.c_str()));
    ASSERT_GE(w.fd, 0);
    timed_read waiter(r.fd, 1000);
    sleep_ms(600);
    w.reset();
    waiter.join();
    EXPECT_EQ(waiter.result, 0);
    EXPECT_GE(waiter.took, 950);
    EXPECT_LT(waiter.took, 1400) << "the hang-up at 600 ms started the timeout again";
}

// The buffered reader: a read takes all that is there, up to its buffer,
// the rest is left in the pipe; right after bytes it tries a read before
// waiting, and a writer gone at that point is still waited out (no fill
// returns at once with nothing, which would make its caller spin).
TEST_F(PipeReader, BufferedReaderTakesWhatIsThereAndWaitsOutAGoneWriter)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    auto w = std::make_unique<scoped_fd>(io_open_writer(fifo.c_str()));
    ASSERT_GE(w->fd, 0);
    auto reader = std::make_unique<io_reader>();
    io_reader_init(reader.get(), r.fd, -1);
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

// A wait also ends, with nothing, as soon as the wake descriptor is
// readable: with the writer there and silent, and with the writer gone (a
// wait that is otherwise waited out to its end). A byte that is there is
// still taken first.
TEST_F(PipeReader, WaitEndsAtOnceWhenWoken)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    auto w = std::make_unique<scoped_fd>(io_open_writer(fifo.c_str()));
    ASSERT_GE(w->fd, 0);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    scoped_fd wake_read(wake[0]);
    scoped_fd wake_write(wake[1]);
    auto reader = std::make_unique<io_reader>();
    io_reader_init(reader.get(), r.fd, wake_read.fd);

    for (const bool writer_gone : {false, true}) {
        SCOPED_TRACE(writer_gone ? "writer gone" : "writer silent");
        if (writer_gone) {
            w.reset();
        }
        std::thread waker([&] {
            sleep_ms(200);
            ASSERT_EQ(write(wake_write.fd, "x", 1), 1);
        });
        const auto start = mono_clock::now();
        EXPECT_EQ(io_reader_fill(reader.get(), 5000), 0);
        EXPECT_LT(ms_since(start), 2500) << "the wake-up did not end the wait";
        waker.join();
        char drained;
        ASSERT_EQ(read(wake_read.fd, &drained, 1), 1);
    }

    w = std::make_unique<scoped_fd>(io_open_writer(fifo.c_str()));
    ASSERT_GE(w->fd, 0);
    ASSERT_EQ(write(wake_write.fd, "x", 1), 1);
    ASSERT_EQ(write(w->fd, "ab", 2), 2);
    EXPECT_EQ(io_reader_fill(reader.get(), 5000), 2) << "a wake-up hid bytes that were there";
}

} // namespace
