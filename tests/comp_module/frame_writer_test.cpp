// The frame writer on a packet socket, on which every write is a packet of
// its own: frames are gathered into writes of whole frames, none longer
// than the limit, and a failed write is told and what it held dropped.

#include "frame_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "process.h"
#include "scoped_fd.h"
#include "text_util.h"

namespace {

struct written {
    std::vector<size_t> lengths; // of each write, in order
    std::string bytes;
};

written packets_of(int fd)
{
    written w;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0;) {
        w.lengths.push_back(static_cast<size_t>(n));
        w.bytes.append(buf, static_cast<size_t>(n));
    }
    return w;
}

struct FrameWriter : testing::Test {
    scoped_fd packets;
    scoped_fd writer_end;
    shared_data data{false, -1, -1};

    void SetUp() override
    {
        process_ignore_sigpipe();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        packets.reset(fds[0]);
        writer_end.reset(fds[1]);
        data.fd_out = writer_end.fd;
    }
};

// Rows of pixel frames as the module writes them: a flush after each row.
TEST_F(FrameWriter, WritesWholeFramesOfAtMostTheLimit)
{
    struct write_case {
        const char *name;
        int row, rows; // pixels per row, rows
        size_t limit;
        std::vector<size_t> row_writes; // the lengths of one row's writes
    };
    const write_case cases[] = {
        {"a row per write", 64, 3, PIPE_BUF, {384}},
        {"rows longer than the limit", 255, 2, 512, {510, 510, 510}},
        {"a frame per write", 7, 2, 6, {6, 6, 6, 6, 6, 6, 6}},
        {"a row and a half per limit", 5, 2, 20, {18, 12}},
        {"a limit between frames", 4, 2, 17, {12, 12}},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        frame_writer w;
        frame_writer_init(&w, &data, c.limit);
        std::string want;
        std::vector<size_t> want_lengths;
        for (int q = 0; q < c.rows; ++q) {
            for (int p = 0; p < c.row; ++p) {
                const message m = make_compute_data(3, static_cast<uint8_t>(p), static_cast<uint8_t>(q), 60);
                ASSERT_TRUE(frame_writer_add(&w, m));
                want += encode_frame(m);
            }
            ASSERT_TRUE(frame_writer_flush(&w));
            want_lengths.insert(want_lengths.end(), c.row_writes.begin(), c.row_writes.end());
        }
        EXPECT_TRUE(frame_writer_flush(&w)) << "nothing gathered is nothing written";
        const written got = packets_of(packets.fd);
        EXPECT_EQ(got.lengths, want_lengths);
        EXPECT_EQ(hex_bytes(got.bytes), hex_bytes(want));
    }
}

// A write that fails is told by the call that made it, with its errno, and
// what it held is gone; the frames after it are gathered and written anew.
TEST_F(FrameWriter, FailedWriteIsToldAndDropsWhatItHeld)
{
    frame_writer w;
    frame_writer_init(&w, &data, 12);
    ASSERT_TRUE(frame_writer_add(&w, make_compute_data(1, 0, 0, 1)));
    ASSERT_TRUE(frame_writer_add(&w, make_compute_data(1, 1, 0, 2)));
    const int saved = data.fd_out;
    data.fd_out = -1; // a write that cannot be made
    errno = 0;
    EXPECT_FALSE(frame_writer_add(&w, make_compute_data(1, 2, 0, 3))) << "the full write did not fail";
    EXPECT_EQ(errno, EBADF);
    data.fd_out = saved;
    ASSERT_TRUE(frame_writer_flush(&w));
    const written got = packets_of(packets.fd);
    EXPECT_EQ(got.lengths, std::vector<size_t>{6});
    EXPECT_EQ(hex_bytes(got.bytes), hex_bytes(encode_frame(make_compute_data(1, 2, 0, 3))));
}

} // namespace
