// The message sender on real pipes: exact bytes, one write per frame, the
// lock held during the write, and a reader that has gone.

#include "shared_data.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fifo_dir.h"
#include "fifo_pair.h"
#include "forked_child.h"
#include "pipe_bytes.h"
#include "pipe_open.h"
#include "process.h"
#include "message.h"
#include "mono_clock.h"
#include "scoped_fd.h"
#include "text_util.h"

namespace {

message make(uint8_t type)
{
    message m;
    std::memset(&m, 0, sizeof(m));
    m.type = type;
    switch (type) {
    case MSG_VERSION:
        m.data.version = {1, 0, 1};
        break;
    case MSG_STARTUP:
        std::memcpy(m.data.startup.text, "VOK-SEM-2", STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        m.data.set_compute = {-0.4, 0.6, 0.005, -2.2 / 480, 60};
        break;
    case MSG_COMPUTE:
        m.data.compute = {7, -1.6, 1.1, 64, 48};
        break;
    case MSG_COMPUTE_DATA:
        m.data.compute_data = {5, 2, 1, 60};
        break;
    default:
        break;
    }
    return m;
}

std::string frame_of(const message &m)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    EXPECT_TRUE(message_encode(&m, buf, sizeof(buf), &len));
    return std::string(reinterpret_cast<const char *>(buf), static_cast<size_t>(len));
}

// Everything that arrives on `fd` until it stays quiet for `quiet_ms`.
std::string drain(int fd, int quiet_ms = 200)
{
    std::string got;
    uint8_t byte = 0;
    while (io_read_byte_timeout(fd, quiet_ms, &byte) == 1) {
        got += static_cast<char>(byte);
    }
    return got;
}

struct SendMessage : testing::Test {
    fifo_dir dir{false, false};
    scoped_fd reader;
    scoped_fd writer;
    shared_data data{false, -1, -1};

    void SetUp() override
    {
        process_ignore_sigpipe();
        ASSERT_FALSE(dir.path.empty());
        ASSERT_FALSE(open_fifo_pair(dir, "out", &reader, &writer).empty())
            << "FIFO not made or not opened (reader " << reader.fd << ", writer " << writer.fd << ")";
        data.fd_in = reader.fd;
        data.fd_out = writer.fd;
    }
};

TEST_F(SendMessage, OkIsExactly00FF)
{
    const message ok = make(MSG_OK);
    EXPECT_TRUE(send_message(&data, &ok));
    EXPECT_EQ(hex_bytes(drain(reader.fd)), "00 ff");
}

TEST_F(SendMessage, EveryTypeArrivesAsItsFrameInOrder)
{
    std::string expected;
    for (int t = 0; t < 10; ++t) {
        const message m = make(static_cast<uint8_t>(t));
        EXPECT_TRUE(send_message(&data, &m)) << t;
        expected += frame_of(m);
    }
    EXPECT_EQ(hex_bytes(drain(reader.fd)), hex_bytes(expected));
}

// A packet socket keeps the boundaries of writes: one receive per write call.
TEST_F(SendMessage, EachFrameIsOneWriteCall)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    scoped_fd out(sv[0]);
    scoped_fd in(sv[1]);
    data.fd_out = out.fd;
    for (int t = 0; t < 10; ++t) {
        SCOPED_TRACE(t);
        const message m = make(static_cast<uint8_t>(t));
        EXPECT_TRUE(send_message(&data, &m));
        char buf[128];
        const ssize_t r = recv(in.fd, buf, sizeof(buf), MSG_DONTWAIT);
        ASSERT_GT(r, 0);
        EXPECT_EQ(hex_bytes(std::string(buf, static_cast<size_t>(r))), hex_bytes(frame_of(m)));
    }
    char buf[128];
    EXPECT_LT(recv(in.fd, buf, sizeof(buf), MSG_DONTWAIT), 0) << "more writes than frames";
}

TEST_F(SendMessage, WriteWaitsForTheSharedLock)
{
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread sender;
    {
        std::lock_guard<std::mutex> hold(shared_mtx);
        sender = std::thread([&] {
            const message m = make(MSG_DONE);
            result = send_message(&data, &m);
            done = true;
        });
        sleep_ms(300);
        uint8_t byte = 0;
        EXPECT_EQ(io_read_byte_timeout(reader.fd, 0, &byte), 0) << "wrote without holding shared_mtx";
        EXPECT_FALSE(done.load());
    }
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 10000));
    sender.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(hex_bytes(drain(reader.fd)), "03 fc");
}

TEST_F(SendMessage, FailedWriteReturnsFalse)
{
    const message m = make(MSG_OK);
    data.fd_out = -1;
    EXPECT_FALSE(send_message(&data, &m));
    // The lock was released: another send goes through.
    data.fd_out = writer.fd;
    EXPECT_TRUE(send_message(&data, &m));
    EXPECT_EQ(hex_bytes(drain(reader.fd)), "00 ff");
}

// With the reader gone, the write fails with EPIPE. The process survives
// only because SIGPIPE is ignored; the case runs in a child that starts
// with the default disposition, so a death shows in its wait status.
TEST_F(SendMessage, ReaderGoneGivesFalseAndTheProcessSurvives)
{
    reader.reset();
    for (const bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "default SIGPIPE");
        forked_child child(fork());
        if (child.pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            if (ignore) {
                process_ignore_sigpipe();
            }
            const message m = make(MSG_OK);
            _exit(send_message(&data, &m) ? 1 : 0);
        }
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(child.wait(10000));
        if (ignore) {
            ASSERT_TRUE(WIFEXITED(child.status)) << "killed by signal " << WTERMSIG(child.status);
            EXPECT_EQ(WEXITSTATUS(child.status), 0) << "send_message returned true";
        } else {
            // The rig can tell: without the ignore, SIGPIPE kills.
            ASSERT_TRUE(WIFSIGNALED(child.status));
            EXPECT_EQ(WTERMSIG(child.status), SIGPIPE);
        }
    }
    // And in this process too, telling why.
    const message m = make(MSG_OK);
    errno = 0;
    EXPECT_FALSE(send_message(&data, &m));
    EXPECT_EQ(errno, EPIPE);
}

// A record that cannot be encoded (no message type) is a failed send, and
// nothing reaches the pipe.
TEST_F(SendMessage, RecordThatCannotBeEncodedIsAFailedSend)
{
    for (const uint8_t type : {REPLY_NONE, uint8_t{11}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(type));
        message m = make(MSG_OK);
        m.type = type;
        errno = 0;
        EXPECT_FALSE(send_message(&data, &m));
        EXPECT_EQ(errno, EINVAL);
    }
    const message ok = make(MSG_OK);
    EXPECT_TRUE(send_message(&data, &ok));
    EXPECT_EQ(hex_bytes(drain(reader.fd)), "00 ff") << "a refused record was written";
}

// A pipe without room: a sender that does not wait is refused at once
// (EAGAIN), and the pipe keeps only whole frames.
TEST_F(SendMessage, FullPipeRefusesAFrameAtOnceWhenSendsDoNotWait)
{
    ASSERT_TRUE(io_set_nonblocking(writer.fd));
    const message m = make(MSG_COMPUTE_DATA);
    int sent = 0;
    while (send_message(&data, &m)) {
        ++sent;
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(sent, 1000);
    const std::string held = drain(reader.fd);
    EXPECT_EQ(held.size(), static_cast<size_t>(sent) * 6) << "a frame was written in part";
}


} // namespace
