// The pipe receiver on a real FIFO in a real thread, with the lines it has
// to say printed as the main threads print them and standard error
// captured: the start-up flush, framing through the pipe, the refusals and
// their lines in place, the batches and the queue as the only hand-over,
// the writer going away and the stop on `quit`. The cutting rules
// themselves are the frame cutter's own tests.

#include "io_rx_thread.h"

#include <pthread.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "fifo_dir.h"
#include "fifo_pair.h"
#include "frame_peer.h"
#include "pipe_open.h"
#include "process.h"
#include "message.h"
#include "mono_clock.h"
#include "output_capture.h"
#include "scoped_fd.h"
#include "shared_data.h"
#include "text_util.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string WARN_DISCARD = "WARN: the packet has not been received discard what has been read\n";

// The line for a byte that is no type: the byte in hexadecimal, then as
// text if printable, else escaped.
std::string unknown_type(uint8_t b)
{
    char line[96];
    std::snprintf(line, sizeof(line), "ERROR: Unknown message type has been received 0x%x\n - '", b);
    char shown[8];
    if (b >= 0x20 && b <= 0x7e) {
        std::snprintf(shown, sizeof(shown), "%c", b);
    } else {
        std::snprintf(shown, sizeof(shown), "\\x%02x", b);
    }
    return std::string(line) + shown + "'";
}

std::string cannot_parse(int type)
{
    return "ERROR: Cannot parse message type " + std::to_string(type) + "\n";
}

bytes frame(const message &m)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    EXPECT_TRUE(message_encode(&m, buf, sizeof(buf), &len));
    return bytes(buf, buf + len);
}

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One sample of every type, payload bytes all in use.
std::vector<message> one_of_each_type()
{
    std::vector<message> all;
    for (int t = 0; t <= MSG_GET_VERSION; ++t) {
        all.push_back(make_message(static_cast<uint8_t>(t)));
    }
    all.push_back(make_version(1, 0, 1));
    message s = make_message(MSG_STARTUP);
    std::memcpy(s.data.startup.text, "VOK-SEM-2", STARTUP_TEXT_LEN);
    all.push_back(s);
    message sc = make_message(MSG_SET_COMPUTE);
    sc.data.set_compute = {-0.4, 0.6, 0.005, -2.2 / 480, 60};
    all.push_back(sc);
    message c = make_message(MSG_COMPUTE);
    c.data.compute = {3, -1.6, 1.1, 64, 48};
    all.push_back(c);
    all.push_back(make_compute_data(5, 2, 1, 60));
    return all;
}

// The same message, compared by its frame.
bool same_message(const message *got, const message &want)
{
    return got != nullptr && frame(*got) == frame(want);
}

constexpr int SENTINEL_SOURCE = -4242;

// The codes the receiver is given: any program's will do.
constexpr int RX_SOURCE = 7;
constexpr int RX_BATCH = 8;
constexpr int RX_QUIT = 9;

struct Receiver : testing::Test {
    fifo_dir dir{false, false};
    scoped_fd reader;
    scoped_fd writer;
    shared_data data{false, -1, -1};
    rx_args args{&data, RX_SOURCE, RX_BATCH, RX_QUIT, "io_rx_thread_test.cpp"};
    std::unique_ptr<output_capture> err;

    std::thread rx;
    std::atomic<bool> rx_started{false};
    std::atomic<bool> rx_done{false};
    pthread_t rx_id{};

    // What the popper thread took out of the queue, as the main thread
    // does: the receiver's lines of each batch are printed in their place,
    // its messages copied out, and the batch goes with its event.
    struct popped_event {
        int source;
        int type;
        std::vector<message> msgs;         // a batch's messages
        std::vector<uint32_t> line_before; // for each of its lines, the message it comes before
    };
    std::thread popper;
    std::mutex popped_mtx;
    std::vector<popped_event> popped;

    void SetUp() override
    {
        process_ignore_sigpipe();
        queue_init();
        ASSERT_FALSE(dir.path.empty());
        ASSERT_FALSE(open_fifo_pair(dir, "in", &reader, &writer).empty())
            << "FIFO not made or not opened (reader " << reader.fd << ", writer " << writer.fd << ")";
        data.fd_in = reader.fd;
        err = std::make_unique<output_capture>(STDERR_FILENO, dir.file("stderr"));
        ASSERT_TRUE(err->ok());
    }

    void TearDown() override
    {
        if (rx.joinable()) {
            shared_set_quit(&data);
            start_popping(); // room for the receiver's last push
            rx.join();
        }
        stop_popping();
        err.reset();
        queue_init(); // nothing of this test stays queued for the next
    }

    void start_receiver()
    {
        rx = std::thread([this] {
            rx_id = pthread_self();
            rx_started = true;
            io_rx_thread(&args);
            rx_done = true;
        });
        ASSERT_TRUE(wait_until([&] { return rx_started.load(); }, 10000));
    }

    // Starts the receiver on an empty pipe and waits until its start-up
    // flush (one quiet half second) is surely over.
    void start_receiver_past_flush()
    {
        start_receiver();
        sleep_ms(1000);
    }

    // Sets `quit` and joins the receiver; false when it did not end in time.
    bool stop_receiver(int timeout_ms = 5000)
    {
        shared_set_quit(&data);
        if (!wait_until([&] { return rx_done.load(); }, timeout_ms)) {
            return false;
        }
        rx.join();
        return true;
    }

    void start_popping()
    {
        if (popper.joinable()) {
            return;
        }
        popper = std::thread([this] {
            for (;;) {
                const event e = queue_pop();
                if (e.source == SENTINEL_SOURCE) {
                    return;
                }
                popped_event got{e.source, e.type, {}, {}};
                if (e.batch) {
                    EXPECT_EQ(e.type, RX_BATCH);
                    EXPECT_FALSE(e.batch->msgs.empty() && e.batch->lines.empty()) << "an empty batch";
                    size_t line = 0;
                    for (size_t i = 0; i < e.batch->msgs.size(); ++i) {
                        rx_print_lines_before(*e.batch, i, &line);
                    }
                    rx_print_lines_before(*e.batch, e.batch->msgs.size(), &line);
                    EXPECT_EQ(line, e.batch->lines.size());
                    got.msgs = e.batch->msgs;
                    for (const rx_line &l : e.batch->lines) {
                        got.line_before.push_back(l.before);
                    }
                }
                std::lock_guard<std::mutex> lock(popped_mtx);
                popped.push_back(std::move(got));
            }
        });
    }

    void stop_popping()
    {
        if (popper.joinable()) {
            queue_push(event{SENTINEL_SOURCE, 0, nullptr});
            popper.join();
        }
    }

    // The messages popped so far.
    size_t popped_count()
    {
        std::lock_guard<std::mutex> lock(popped_mtx);
        size_t n = 0;
        for (const popped_event &e : popped) {
            n += e.msgs.size();
        }
        return n;
    }

    bool wait_popped(size_t n, int timeout_ms = 10000)
    {
        return wait_until([&] { return popped_count() >= n; }, timeout_ms);
    }

    std::vector<popped_event> events()
    {
        std::lock_guard<std::mutex> lock(popped_mtx);
        return popped;
    }

    // The number of messages of every batch popped, in order.
    std::vector<size_t> batch_sizes()
    {
        std::vector<size_t> sizes;
        for (const popped_event &e : events()) {
            if (e.type == RX_BATCH) {
                sizes.push_back(e.msgs.size());
            }
        }
        return sizes;
    }

    void send(const bytes &b)
    {
        ASSERT_EQ(write(writer.fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }

    int bytes_in_pipe()
    {
        int n = -1;
        EXPECT_EQ(ioctl(reader.fd, FIONREAD, &n), 0);
        return n;
    }

    std::string exit_line() const
    {
        return "INFO: Exit io_rx_thread " + std::to_string(static_cast<long>(rx_id)) + "\n";
    }

    // Checks that `evs` are batch events carrying `want` in order, followed
    // by the receiver's one quit event.
    void expect_messages_then_quit(const std::vector<popped_event> &evs, const std::vector<message> &want)
    {
        ASSERT_FALSE(evs.empty());
        std::vector<message> got;
        for (size_t i = 0; i + 1 < evs.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "event " << i);
            EXPECT_EQ(evs[i].source, RX_SOURCE);
            EXPECT_EQ(evs[i].type, RX_BATCH);
            got.insert(got.end(), evs[i].msgs.begin(), evs[i].msgs.end());
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(same_message(&got[i], want[i])) << "message " << i;
        }
        EXPECT_EQ(evs.back().source, RX_SOURCE);
        EXPECT_EQ(evs.back().type, RX_QUIT);
    }
};

TEST_F(Receiver, StartupFlushDiscardsWhatIsAlreadyInThePipe)
{
    // Complete frames and a stray byte, all stale.
    send(frame(make_version(9, 9, 9)) + frame(make_message(MSG_DONE)) + bytes{0xFF} + frame(make_compute_data(1, 2, 3, 4)));
    start_popping();
    start_receiver();
    ASSERT_TRUE(wait_until([&] { return bytes_in_pipe() == 0; }, 10000)) << "the flush did not read the pipe";
    // The flush ends after half a second without a byte.
    sleep_ms(1000);
    send(frame(make_version(1, 0, 1)));
    ASSERT_TRUE(wait_popped(1)) << "the first frame after the flush was not delivered";

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_version(1, 0, 1)});
    EXPECT_EQ(err->text(), exit_line()) << "the flush logs nothing";
}

TEST_F(Receiver, BackToBackFramesAreDeliveredInOrder)
{
    start_popping();
    start_receiver_past_flush();
    const std::vector<message> all = one_of_each_type();
    bytes stream;
    for (const message &m : all) {
        stream = stream + frame(m);
    }
    send(stream);
    ASSERT_TRUE(wait_popped(all.size()));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), all);
    EXPECT_EQ(err->text(), exit_line());
}

TEST_F(Receiver, FrameWithAGapIsDroppedAndItsLateBytesStartNewFrames)
{
    start_popping();
    start_receiver_past_flush();
    // 09 03 FC 00 FF F8 is a valid MSG_COMPUTE_DATA frame whose tail reads,
    // once cut off from its type byte, as MSG_DONE (03 FC), MSG_OK (00 FF)
    // and an unknown byte F8.
    const bytes whole = frame(make_compute_data(0x03, 0xFC, 0x00, 0xFF));
    ASSERT_EQ(whole, (bytes{0x09, 0x03, 0xFC, 0x00, 0xFF, 0xF8}));

    send({whole[0]});
    ASSERT_TRUE(err->wait_for_text(WARN_DISCARD, 10000));
    EXPECT_EQ(err->text(), WARN_DISCARD);
    send(bytes(whole.begin() + 1, whole.end()) + frame(make_version(1, 0, 1)));
    ASSERT_TRUE(wait_popped(3));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_message(MSG_DONE), make_message(MSG_OK), make_version(1, 0, 1)});
    EXPECT_EQ(err->text(), WARN_DISCARD + unknown_type(0xF8) + exit_line());
}

// The partial frame is dropped IO_READ_TIMEOUT_MS after its last byte, also
// when the writer hangs up meanwhile.
TEST_F(Receiver, WriterHangingUpDuringAFrameDoesNotProlongItsTimeout)
{
    start_popping();
    start_receiver_past_flush();
    const auto sent = mono_clock::now();
    send({MSG_VERSION, 1});
    sleep_ms(450);
    writer.reset();
    ASSERT_TRUE(err->wait_for_text(WARN_DISCARD, 10000));
    const long long took = ms_since(sent);
    EXPECT_GE(took, IO_READ_TIMEOUT_MS - 20);
    EXPECT_LT(took, 800) << "the hang-up at 450 ms started the timeout again";
    ASSERT_TRUE(stop_receiver());
    EXPECT_EQ(err->text(), WARN_DISCARD + exit_line());
}

TEST_F(Receiver, UnknownTypeBytesAreReportedAndSkipped)
{
    start_popping();
    start_receiver_past_flush();
    send(bytes{0x0A} + frame(make_message(MSG_DONE)) + bytes{0xFF} + frame(make_compute_data(5, 2, 1, 60)) + bytes{0x80});
    ASSERT_TRUE(wait_popped(2));
    ASSERT_TRUE(err->wait_for_text(unknown_type(0x80), 10000));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_message(MSG_DONE), make_compute_data(5, 2, 1, 60)});
    // No line end after the closing quote: the next line follows on it.
    EXPECT_EQ(hex_bytes(err->text()),
              hex_bytes(unknown_type(0x0A) + unknown_type(0xFF) + unknown_type(0x80) + exit_line()));
    EXPECT_EQ(unknown_type(0x0A), "ERROR: Unknown message type has been received 0xa\n - '\\x0a'");
}

TEST_F(Receiver, CorruptedFramesAreRefusedAndNothingIsPosted)
{
    start_popping();
    start_receiver_past_flush();
    bytes bad_payload = frame(make_version(1, 0, 1));
    bad_payload[2] ^= 0x10;
    bytes bad_checksum = frame(make_compute_data(0, 1, 2, 3));
    bad_checksum.back() ^= 0x01;
    bytes bad_double = frame(one_of_each_type()[MSG_SET_COMPUTE]);
    bad_double[5] ^= 0x80;
    send(bad_payload + bad_checksum + bad_double + frame(make_message(MSG_OK)));
    ASSERT_TRUE(wait_popped(1));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_message(MSG_OK)});
    EXPECT_EQ(err->text(), cannot_parse(5) + cannot_parse(9) + cannot_parse(7) + exit_line());
}

// Every read is one batch (here of replies, which are never held for
// more), pushed into the queue; the queue is the only hand-over. While it
// is full the receiver waits with its next batch and reads nothing more:
// what comes stays in the pipe, for the writer's back-pressure. Nothing is
// lost, and everything comes out in order.
TEST_F(Receiver, FullQueueStopsTheReadsAndNothingIsLost)
{
    start_receiver_past_flush();
    std::vector<message> sent;
    const auto part = [&](int first, int count) {
        bytes b;
        for (int k = first; k < first + count; ++k) {
            sent.push_back(make_version(static_cast<uint8_t>(k), static_cast<uint8_t>(k * 3), 7));
            b = b + frame(sent.back());
        }
        return b;
    };
    // The queue's 15 batches, and the one the receiver then holds.
    std::vector<size_t> sizes;
    for (int read = 0; read < EVENT_QUEUE_CAPACITY; ++read) {
        send(part(static_cast<int>(sent.size()), read + 1));
        sizes.push_back(static_cast<size_t>(read + 1));
        ASSERT_TRUE(wait_until([&] { return bytes_in_pipe() == 0; }, 10000)) << "read " << read;
    }
    const bytes last = part(static_cast<int>(sent.size()), 3);
    sizes.push_back(3);
    send(last);
    sleep_ms(700);
    EXPECT_EQ(bytes_in_pipe(), static_cast<int>(last.size())) << "the receiver read on with the queue full";

    start_popping();
    ASSERT_TRUE(wait_popped(sent.size()));
    EXPECT_EQ(batch_sizes(), sizes);
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), sent);
    EXPECT_EQ(err->text(), exit_line());
}

// Many frames that arrive together come out as one batch; the lines about
// bad bytes among them travel in the batch, each before the message that
// came after it in the stream, so that the log keeps the stream's order.
TEST_F(Receiver, OneBatchPerReadWithItsLinesInPlace)
{
    start_popping();
    start_receiver_past_flush();
    std::vector<message> many;
    bytes stream;
    for (int k = 0; k < 200; ++k) {
        many.push_back(make_compute_data(static_cast<uint8_t>(k), 1, 2, 3));
        stream = stream + frame(many.back());
    }
    send(stream); // 1,200 bytes: one write, one read
    ASSERT_TRUE(wait_popped(many.size()));
    EXPECT_EQ(batch_sizes(), std::vector<size_t>{200});

    bytes bad_checksum = frame(make_version(1, 0, 1));
    bad_checksum.back() ^= 1;
    send(bytes{0x0B} + frame(make_message(MSG_OK)) + frame(make_message(MSG_DONE)) + bytes{0xFF} +
         frame(make_message(MSG_ABORT)) + bad_checksum + frame(make_version(1, 0, 1)));
    ASSERT_TRUE(wait_popped(many.size() + 4));
    EXPECT_EQ(batch_sizes(), (std::vector<size_t>{200, 4}));
    const std::vector<popped_event> evs = events();
    ASSERT_GE(evs.size(), 2u);
    EXPECT_EQ(evs[0].line_before, std::vector<uint32_t>{});
    // 0B before the OK, FF before the ABORT, the bad frame before the VERSION.
    EXPECT_EQ(evs[1].line_before, (std::vector<uint32_t>{0, 2, 3}));
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    many.insert(many.end(), {make_message(MSG_OK), make_message(MSG_DONE), make_message(MSG_ABORT), make_version(1, 0, 1)});
    expect_messages_then_quit(events(), many);
    EXPECT_EQ(err->text(), unknown_type(0x0B) + unknown_type(0xFF) + cannot_parse(5) + exit_line());
}

// Lines about bad bytes are printed ten a second; the count of the rest
// comes once that second is over, by itself, with nothing more arriving;
// the count of those held back at the end comes before the receiver ends.
TEST_F(Receiver, CountOfLinesHeldBackComesBySelfWhenIdle)
{
    start_popping();
    start_receiver_past_flush();
    const auto sent = mono_clock::now();
    send(bytes(25, 0xFF));
    const std::string count_line = "ERROR: 15 more bad bytes or frames were dropped\n";
    ASSERT_TRUE(err->wait_for_text(count_line, 10000)) << err->text();
    EXPECT_GE(ms_since(sent), 900) << "counted before the second was over";
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        ten += unknown_type(0xFF);
    }
    EXPECT_EQ(err->text(), ten + count_line);

    send(bytes(13, 0x0B));
    ASSERT_TRUE(err->wait_for_text(ten + count_line + unknown_type(0x0B), 10000));
    sleep_ms(100);
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    std::string tail;
    for (int i = 0; i < 10; ++i) {
        tail += unknown_type(0x0B);
    }
    EXPECT_EQ(err->text(), ten + count_line + tail + "ERROR: 3 more bad bytes or frames were dropped\n" + exit_line());
}

// Pixel data alone is held while more comes, and handed on once the pipe
// is quiet for a moment; data that comes with anything else (the chunk's
// MSG_DONE here) goes on at once, in one batch with it.
TEST_F(Receiver, PixelDataIsHeldForMoreUntilAPauseOrTheChunksEnd)
{
    start_popping();
    start_receiver_past_flush();
    std::vector<message> sent;
    bytes row;
    for (int p = 0; p < 64; ++p) {
        sent.push_back(make_compute_data(4, static_cast<uint8_t>(p), 0, 7));
        row = row + frame(sent.back());
    }
    send(row);
    ASSERT_TRUE(wait_popped(64)) << "data alone was held past a pause";
    bytes chunk_end;
    for (int p = 0; p < 64; ++p) {
        sent.push_back(make_compute_data(4, static_cast<uint8_t>(p), 1, 8));
        chunk_end = chunk_end + frame(sent.back());
    }
    sent.push_back(make_message(MSG_DONE));
    send(chunk_end + frame(sent.back()));
    ASSERT_TRUE(wait_popped(129));
    EXPECT_EQ(batch_sizes(), (std::vector<size_t>{64, 65}));
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), sent);
}

TEST_F(Receiver, QuitEndsTheReceiverWithOneQuitEventAndItsExitLine)
{
    start_popping();
    start_receiver_past_flush();
    const auto asked = mono_clock::now();
    ASSERT_TRUE(stop_receiver(10000)) << "the receiver did not stop";
    // About one poll timeout; generous for a busy machine.
    EXPECT_LT(ms_since(asked), 4000);
    sleep_ms(200);
    stop_popping();
    expect_messages_then_quit(events(), {});
    EXPECT_EQ(err->text(), exit_line());
}

TEST_F(Receiver, WriterGoneIsNoErrorAndPollingGoesOn)
{
    start_popping();
    start_receiver_past_flush();
    // The start of a MSG_COMPUTE frame, then the writer goes.
    send({0x08, 0x00, 0x9A});
    writer.reset();
    ASSERT_TRUE(err->wait_for_text(WARN_DISCARD, 10000));
    sleep_ms(1500);
    EXPECT_EQ(err->text(), WARN_DISCARD) << "the closed writer was reported";
    EXPECT_FALSE(rx_done.load());

    // Still polling: a new writer's frame is delivered.
    writer.reset(io_open_writer(dir.file("in").c_str()));
    ASSERT_GE(writer.fd, 0);
    send(frame(make_version(2, 3, 4)));
    ASSERT_TRUE(wait_popped(1));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_version(2, 3, 4)});
    EXPECT_EQ(err->text(), WARN_DISCARD + exit_line());
}

// A failing read is reported and the frame begun before it is kept: the
// warning for the dropped partial frame only comes with the next quiet poll.
// A loopback connection reset by its peer gives a real read error.
TEST_F(Receiver, ReadErrorIsReportedAndKeepsThePartialFrame)
{
    scoped_fd listener(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(listener.fd, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener.fd, 1), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    scoped_fd client(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    scoped_fd server(accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(server.fd, 0);
    data.fd_in = client.fd;

    start_popping();
    start_receiver_past_flush();
    const uint8_t start_of_compute[] = {0x08, 0x00};
    ASSERT_EQ(write(server.fd, start_of_compute, sizeof(start_of_compute)), 2);
    sleep_ms(200); // both bytes taken in, the frame is begun
    const struct linger reset {1, 0};
    ASSERT_EQ(setsockopt(server.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    server.reset(); // closing with a zero linger sends a reset

    ASSERT_TRUE(err->wait_for_text(WARN_DISCARD, 10000)) << err->text();
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {});
    EXPECT_EQ(err->text(), "ERROR: Cannot receive data from the serial port\n" + std::string(WARN_DISCARD) + exit_line());
}

// The receiver reads whatever has arrived at once. Frames are cut the same
// wherever a read ends: the stream of one frame of every type is split at
// every offset in turn, the two parts read apart.
TEST_F(Receiver, FramesAreCutTheSameWhereverAReadEnds)
{
    const std::vector<message> all = one_of_each_type();
    bytes stream;
    for (const message &m : all) {
        stream = stream + frame(m);
    }
    start_popping();
    start_receiver_past_flush();
    size_t delivered = 0;
    std::vector<message> want;
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        send(bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        ASSERT_TRUE(wait_until([&] { return bytes_in_pipe() == 0; }, 10000)); // read alone
        send(bytes(stream.begin() + static_cast<long>(cut), stream.end()));
        delivered += all.size();
        want.insert(want.end(), all.begin(), all.end());
        ASSERT_TRUE(wait_popped(delivered));
    }
    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), want);
    EXPECT_EQ(err->text(), exit_line()) << "a frame was cut where a read ended";
}

// Frames read together with the start of a frame that then stalls are
// handed on at once, not after the stall; the stalled frame is dropped
// after the timeout as ever.
TEST_F(Receiver, FramesBeforeAStalledFrameAreDeliveredBeforeItsTimeout)
{
    start_popping();
    start_receiver_past_flush();
    const bytes started = frame(make_compute_data(7, 1, 2, 3));
    send(frame(make_version(1, 0, 1)) + frame(make_message(MSG_DONE)) + bytes(started.begin(), started.begin() + 3));
    ASSERT_TRUE(wait_popped(2));
    EXPECT_EQ(err->text(), "") << "the frames waited for the stalled one";
    ASSERT_TRUE(err->wait_for_text(WARN_DISCARD, 10000));
    sleep_ms(300); // a stall of more than a timeout
    send(frame(make_message(MSG_OK)));
    ASSERT_TRUE(wait_popped(3));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_version(1, 0, 1), make_message(MSG_DONE), make_message(MSG_OK)});
    EXPECT_EQ(err->text(), WARN_DISCARD + exit_line());
}

// A peer that talks through the start-up flush: what arrives during it is
// dropped whole, read by read, and the first frames after it come out
// intact (a frame cut in two by the flush would show as unknown bytes).
TEST_F(Receiver, FlushWithFramesArrivingDropsThemWholeAndStartsOnAFrame)
{
    const bytes chatter = frame(make_compute_data(1, 2, 3, 4)) + frame(make_version(9, 9, 9));
    start_popping();
    start_receiver();
    const auto began = mono_clock::now();
    while (ms_since(began) < 800) { // pauses of 10 ms: the flush goes on past its first half second
        send(chatter);
        sleep_ms(10);
    }
    sleep_ms(300); // a pause: the flush is over
    EXPECT_EQ(popped_count(), 0u) << "chatter during the flush was delivered";
    send(frame(make_version(1, 0, 1)) + frame(make_message(MSG_DONE)));
    ASSERT_TRUE(wait_popped(2));

    ASSERT_TRUE(stop_receiver());
    stop_popping();
    expect_messages_then_quit(events(), {make_version(1, 0, 1), make_message(MSG_DONE)});
    EXPECT_EQ(err->text(), exit_line());
}

// Quit while the receiver waits with a batch for room in the queue: once
// there is room it hands that batch on, then its one quit event, reads no
// more, and says nothing about what it leaves in the pipe.
TEST_F(Receiver, QuitWithABatchWaitingForRoom)
{
    start_receiver_past_flush();
    std::vector<message> sent;
    const auto part = [&](int first, int count) {
        bytes b;
        for (int k = first; k < first + count; ++k) {
            sent.push_back(make_version(static_cast<uint8_t>(k), 1, 2));
            b = b + frame(sent.back());
        }
        return b;
    };
    for (int read = 0; read < EVENT_QUEUE_CAPACITY; ++read) {
        send(part(static_cast<int>(sent.size()), 2));
        ASSERT_TRUE(wait_until([&] { return bytes_in_pipe() == 0; }, 10000)) << "read " << read;
    }
    const size_t handed_on = sent.size();
    const bytes left = part(static_cast<int>(sent.size()), 5) + bytes{MSG_COMPUTE_DATA}; // and the start of one more
    send(left);
    sleep_ms(200);

    shared_set_quit(&data);
    start_popping();
    ASSERT_TRUE(wait_until([&] { return rx_done.load(); }, 5000)) << "the receiver did not stop";
    rx.join();
    sleep_ms(100);
    stop_popping();
    EXPECT_EQ(bytes_in_pipe(), static_cast<int>(left.size())) << "the receiver read on after quit";
    expect_messages_then_quit(events(), std::vector<message>(sent.begin(), sent.begin() + static_cast<long>(handed_on)));
    EXPECT_EQ(err->text(), exit_line());
}

} // namespace
