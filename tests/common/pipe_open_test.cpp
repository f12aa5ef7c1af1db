// Opening named pipes on real FIFOs in a private folder: either side, its
// blocking, the kinds of file that are refused and the lock against a
// second reader.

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

struct PipeOpen : FifoTest {};

// The number the next open() would return: a refused io_open that leaked its
// descriptor moves it.
int next_free_fd()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

TEST_F(PipeOpen, ReaderOpensWithoutWriterAndReadTimesOut)
{
    scoped_fd r(io_open_reader(fifo.c_str()));
    ASSERT_GE(r.fd, 0);
    uint8_t byte = 0x77;
    EXPECT_EQ(io_read_byte_timeout(r.fd, 200, &byte), 0);
    EXPECT_EQ(byte, 0x77) << "nothing may be stored without a byte";
}

TEST_F(PipeOpen, DescriptorsAreBlockingAndSynchronous)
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

TEST_F(PipeOpen, WriterOpenWaitsForAReaderInAnotherProcess)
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

TEST_F(PipeOpen, MissingPathGivesMinusOneForBothSides)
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
TEST_F(PipeOpen, OnlyOwnFifosAreOpened)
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
TEST_F(PipeOpen, SecondReaderOfAFifoIsRefused)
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

} // namespace
