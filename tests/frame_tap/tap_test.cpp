// frame_tap as a process between two frame peers on real FIFOs: every byte
// passed on unchanged and listed, junk included; a full pipe on one side
// while the other flows; hang-ups passed on both ways; the record and its
// dump; refused pipes at start and when opened again; the command line.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "le_bytes.h"
#include "listing.h"
#include "pipe_open.h"
#include "record.h"
#include "tap_fixture.h"
#include "text_util.h"

namespace {

using namespace std::string_literals;
using namespace tap_test;

// The frames of one chunk as the module streams them, row by row, then
// MSG_DONE.
std::string chunk_stream(uint8_t cid, int n_re, int n_im)
{
    std::string out;
    for (int q = 0; q < n_im; ++q) {
        for (int p = 0; p < n_re; ++p) {
            out += encode_frame(make_compute_data(cid, static_cast<uint8_t>(p), static_cast<uint8_t>(q),
                                                  static_cast<uint8_t>((p * 7 + q) % 61)));
        }
    }
    return out + encode_frame(make_message(MSG_DONE));
}

// Sends `bytes` with one write from `from` and checks that `to` gets exactly
// them through the tap.
void pass(frame_peer &from, frame_peer &to, const std::string &bytes)
{
    ASSERT_TRUE(from.send_bytes(bytes));
    EXPECT_EQ(hex_bytes(to.read_bytes(bytes.size(), REPLY_MS)), hex_bytes(bytes));
}

// The conversation of the listing's documentation, junk included, passes
// byte for byte and is listed frame by frame, each line with its time; the
// record of it lists the same offline.
TEST_F(TapTest, ForwardsJunkByteForByteAndListsEveryFrame)
{
    const std::string record = pipes.dir.file("talk.rec");
    ASSERT_NO_FATAL_FAILURE(start({"--record", record}));
    ASSERT_NO_FATAL_FAILURE(pass(app, module, encode_frame(make_message(MSG_GET_VERSION))));
    ASSERT_NO_FATAL_FAILURE(pass(module, app, encode_frame(make_version(1, 0, 1))));
    ASSERT_NO_FATAL_FAILURE(pass(app, module, encode_frame(make_default_set_compute())));
    ASSERT_NO_FATAL_FAILURE(pass(app, module, encode_frame(make_compute(0, -1.6, 1.1, 64, 48))));
    ASSERT_NO_FATAL_FAILURE(pass(module, app, chunk_stream(0, 64, 48)));
    ASSERT_NO_FATAL_FAILURE(pass(module, app, encode_frame(make_startup("VOK-SEM-2"))));
    ASSERT_NO_FATAL_FAILURE(pass(app, module, "\xfe"s));
    // A wrong checksum, a byte that is no type and a frame that stops.
    ASSERT_NO_FATAL_FAILURE(pass(module, app, "\x05\x01\x00\x01\x00\x99\x07\x00\x00"s));
    ASSERT_TRUE(wait_for_listing("cut off")) << listing();

    const std::string live = listing();
    EXPECT_EQ(untimed_lines(live),
              (std::vector<std::string>{
                  "app>mod MSG_GET_VERSION",
                  "mod>app MSG_VERSION 1.0.1",
                  "app>mod MSG_SET_COMPUTE c_re=-0.40000000000000002 c_im=0.59999999999999998 "
                  "d_re=0.0050000000000000001 d_im=-0.0045833333333333334 n=60",
                  "app>mod MSG_COMPUTE cid=0 re=-1.6000000000000001 im=1.1000000000000001 n_re=64 n_im=48",
                  "mod>app MSG_COMPUTE_DATA x3072 cid=0 first=0,0 last=63,47",
                  "mod>app MSG_DONE",
                  "mod>app MSG_STARTUP text=\"VOK-SEM-2\"",
                  "app>mod unknown byte 0xfe",
                  "mod>app bad checksum: 05 01 00 01 00",
                  "mod>app unknown byte 0x99",
                  "mod>app cut off after 500 ms: 07 00 00",
              }))
        << live;
    // Every line has its time, in order; the cut-off is listed at its own
    // time, 500 ms after the bytes that came with one write and one read.
    const std::vector<std::string> lines = split_lines(live);
    long long before = 0;
    for (const std::string &line : lines) {
        const long long t = line_time_us(line);
        ASSERT_GE(t, before) << line;
        EXPECT_EQ(line.find(" app>mod ") == 10 || line.find(" mod>app ") == 10, true) << line;
        before = t;
    }
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(line_time_us(lines[10]), line_time_us(lines[9]) + 500000) << lines[9] << "\n" << lines[10];

    ASSERT_NO_FATAL_FAILURE(stop(SIGINT));
    EXPECT_EQ(listing(), live) << "the end of the tap listed more";
    const tap_run dump = run_frame_tap({"--dump", record});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, live);
    EXPECT_EQ(dump.err, "");

    // The other data modes list the same record with every data frame, or
    // none of them.
    const tap_run each = run_frame_tap({"--dump", record, "--data=each"});
    EXPECT_EQ(each.status, 0) << each.err;
    const std::vector<std::string> each_lines = untimed_lines(each.out);
    ASSERT_EQ(each_lines.size(), 11u - 1 + 3072);
    EXPECT_EQ(each_lines[4], "mod>app MSG_COMPUTE_DATA cid=0 i_re=0 i_im=0 iter=0");
    EXPECT_EQ(each_lines[4 + 3071], "mod>app MSG_COMPUTE_DATA cid=0 i_re=63 i_im=47 iter=0");
    EXPECT_EQ(each_lines[4 + 3072], "mod>app MSG_DONE");
    const tap_run none = run_frame_tap({"--data", "none", "--dump", record});
    EXPECT_EQ(none.status, 0) << none.err;
    std::vector<std::string> want = untimed_lines(live);
    want.erase(want.begin() + 4);
    EXPECT_EQ(untimed_lines(none.out), want);
}

// The module's side stops reading: what the application writes piles up in
// its pipe, the tap's one read and the module's pipe, and the application's
// write waits. Meanwhile the module's frames still reach the application.
// Once the module reads again, everything arrives, in order.
TEST_F(TapTest, FullPipeOnOneSideWhileTheOtherFlows)
{
    ASSERT_NO_FATAL_FAILURE(start({"--data=none"}));
    std::string flood;
    for (int i = 0; flood.size() < (1u << 20); ++i) {
        flood += encode_frame(make_compute_data(7, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                                static_cast<uint8_t>(i % 61)));
    }
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_TRUE(app.send_bytes(flood));
        written = true;
    });
    sleep_ms(300);
    for (int i = 0; i < 20; ++i) {
        const std::string frame = encode_frame(make_version(1, 0, static_cast<uint8_t>(i)));
        ASSERT_TRUE(module.send_bytes(frame));
        const std::string got = app.read_bytes(frame.size(), REPLY_MS);
        EXPECT_EQ(hex_bytes(got), hex_bytes(frame)) << "frame " << i << " while the other side is full";
        if (got.size() != frame.size()) {
            break;
        }
    }
    EXPECT_FALSE(written) << "a megabyte fitted into the pipes: the case shows nothing";
    const std::string got = module.read_bytes(flood.size(), 20000);
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood) << "the bytes arrived changed or out of order";
    EXPECT_EQ(tap->stderr_text().find("WARN"), std::string::npos) << tap->stderr_text();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Whether the reader at `fd` sees its writer hang up within `timeout_ms`:
// end of file, with no byte before it.
bool sees_hang_up(int fd, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (long long left = timeout_ms; left > 0; left = deadline - now_ms()) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char byte;
        const ssize_t r = read(fd, &byte, 1);
        if (r == 0) {
            return true;
        }
        if (r > 0) {
            ADD_FAILURE() << "a byte came before the hang-up";
            return false;
        }
    }
    return false;
}

// Writes `frame` every few milliseconds until a write fails with EPIPE
// (`fail` true) or succeeds (`fail` false); whether that came in time.
bool writes_until(frame_peer &writer, const std::string &frame, bool fail, int timeout_ms)
{
    return wait_until(
        [&] {
            const bool sent = writer.send_bytes(frame);
            return fail ? !sent && errno == EPIPE : sent;
        },
        timeout_ms);
}

struct side {
    const char *name;
    frame_peer *writer;
    frame_peer *reader;
    std::string from;
    std::string to;
};

// Each way: the writer closes and the reader behind the tap sees the
// hang-up, then the writer comes back and its frames arrive; the reader
// goes and the writer's writes fail with EPIPE, then the reader comes back
// and the frames arrive again. The other direction is not disturbed.
TEST_F(TapTest, HangUpsArePassedOnBothWays)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const side sides[] = {
        {"app>mod", &app, &module, pipes.from_app, pipes.to_module},
        {"mod>app", &module, &app, pipes.from_module, pipes.to_app},
    };
    const std::string filler = encode_frame(make_message(MSG_GET_VERSION));
    const std::string marker = encode_frame(make_version(9, 9, 9));
    for (const side &s : sides) {
        SCOPED_TRACE(s.name);
        frame_peer &writer = *s.writer;
        frame_peer &reader = *s.reader;
        const std::string &from = s.from;
        const std::string &to = s.to;

        writer.close_writer();
        EXPECT_TRUE(sees_hang_up(reader.fd_read, REPLY_MS)) << tap->stderr_text();
        ASSERT_TRUE(writer.open_writer(from, START_MS));
        ASSERT_NO_FATAL_FAILURE(pass(writer, reader, marker));

        reader.close_reader();
        EXPECT_TRUE(writes_until(writer, filler, true, REPLY_MS)) << "no EPIPE\n" << tap->stderr_text();
        ASSERT_TRUE(reader.open_reader(to));
        EXPECT_TRUE(writes_until(writer, marker, false, REPLY_MS)) << tap->stderr_text();
        const std::optional<frame> got = reader.read_until(MSG_VERSION, REPLY_MS);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(hex_bytes(got->raw), hex_bytes(marker));
    }
    // Both ways still pass.
    ASSERT_NO_FATAL_FAILURE(pass(app, module, filler));
    ASSERT_NO_FATAL_FAILURE(pass(module, app, marker));
    const std::string log = tap->stderr_text();
    EXPECT_NE(log.find("INFO: app>mod: the writer of " + pipes.from_app + " hung up: " + pipes.to_module + " closed"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO: mod>app: the reader of " + pipes.to_app + " has gone: " + pipes.from_module +
                       " closed"),
              std::string::npos)
        << log;
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Bytes in the pipe at `fd`, either end: what was written and not read.
int bytes_in_pipe(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// How many bytes the FIFO at `path` holds before a write fails with EAGAIN:
// filled and emptied again by the test alone, before the tap runs.
int pipe_capacity(const std::string &path)
{
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int out = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    int total = -1;
    if (in >= 0 && out >= 0) {
        const std::string block(4096, 'x');
        total = 0;
        for (ssize_t w; (w = write(out, block.data(), block.size())) > 0;) {
            total += static_cast<int>(w);
        }
    }
    for (int fd : {in, out}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return total;
}

struct record_entry {
    long long t_us;
    int kind;
    std::string bytes;
};

// The entries of the record at `path`, after its header; stops at the
// first entry that is cut short.
std::vector<record_entry> record_entries(const std::string &path)
{
    std::string all;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t got; (got = fread(buf, 1, sizeof(buf), f)) > 0;) {
            all.append(buf, got);
        }
        fclose(f);
    }
    std::vector<record_entry> out;
    const auto *bytes = reinterpret_cast<const uint8_t *>(all.data());
    for (size_t at = RECORD_MAGIC_LEN; at + RECORD_ENTRY_HEAD <= all.size();) {
        const size_t length = get_le(bytes + at + 9, 4);
        if (at + RECORD_ENTRY_HEAD + length > all.size()) {
            break;
        }
        out.push_back({static_cast<long long>(get_le(bytes + at, 8)), bytes[at + 8],
                       all.substr(at + RECORD_ENTRY_HEAD, length)});
        at += RECORD_ENTRY_HEAD + length;
    }
    return out;
}

// What the module's side does once the tap was stopped while it held
// requests that the module's full pipe could not take.
enum class after_stop { reads_again, never_reads, closes };

struct held_case {
    const char *name;
    after_stop reader;
    const char *why; // the end of the drop line; nullptr: nothing is dropped
};

void PrintTo(const held_case &c, std::ostream *os)
{
    *os << c.name;
}

class HeldAtStopTest : public TapTest, public ::testing::WithParamInterface<held_case> {};

// The module's pipe is full, and the tap holds the requests of one read
// that did not fit when it is stopped. Within a second of the stop the
// module may still take them: they are written on, every byte read arrives
// and nothing is told dropped. A module that takes nothing, or goes, loses
// them: the tap says how many bytes it dropped, its record shows them read
// and then dropped, and a module that never reads holds the tap no longer
// than that second.
TEST_P(HeldAtStopTest, WhatTheTapHoldsIsWrittenOnOrToldDropped)
{
    const held_case &c = GetParam();
    const int capacity = pipe_capacity(pipes.to_module);
    ASSERT_GT(capacity, 0);
    const std::string record = pipes.dir.file("stop.rec");
    ASSERT_NO_FATAL_FAILURE(start({"--data=none", "--record", record}));
    // Requests, each a frame of its own, more than the module's pipe holds:
    // the pipe takes `capacity` bytes of them, the tap reads the rest in one
    // read and holds it.
    std::string requests;
    for (int i = 0; requests.size() < static_cast<size_t>(capacity) + 1000; ++i) {
        requests += encode_frame(make_compute(static_cast<uint8_t>(i), 0.001 * i, -0.002 * i, 64, 48));
    }
    const std::string fill = requests.substr(0, static_cast<size_t>(capacity));
    const std::string held = requests.substr(fill.size());
    ASSERT_TRUE(app.send_bytes(fill));
    ASSERT_TRUE(wait_until([&] { return bytes_in_pipe(module.fd_read) == capacity; }, REPLY_MS))
        << bytes_in_pipe(module.fd_read) << " of " << capacity << " bytes in the module's pipe";
    ASSERT_EQ(bytes_in_pipe(app.fd_write), 0);
    ASSERT_TRUE(app.send_bytes(held));
    // Read by the tap, which has no room to write it in.
    ASSERT_TRUE(wait_until([&] { return bytes_in_pipe(app.fd_write) == 0; }, REPLY_MS));
    ASSERT_EQ(bytes_in_pipe(module.fd_read), capacity);

    const mono_clock::time_point stopped = mono_clock::now();
    ASSERT_TRUE(tap->signal(SIGTERM));
    ASSERT_TRUE(tap->wait_for_stderr("INFO: stopped by signal 15\n", REPLY_MS)) << tap->stderr_text();
    std::string arrived;
    switch (c.reader) {
    case after_stop::reads_again:
        arrived = module.read_bytes(requests.size(), REPLY_MS);
        break;
    case after_stop::never_reads:
        break;
    case after_stop::closes:
        module.close_reader();
        break;
    }
    const int result = tap->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 0) << child_process::describe(result) << "\n" << tap->stderr_text();
    if (c.reader == after_stop::never_reads) {
        EXPECT_GE(ms_since(stopped), 1000) << "the module was not given its second";
        arrived = module.drain(200);
    }

    const std::string log = tap->stderr_text();
    const std::string dropped = "WARN: app>mod: " + std::to_string(held.size()) +
                                " bytes read were not written: " + pipes.to_module + " ";
    std::string dump_err;
    // Long streams: compared whole, told by their sizes.
    if (c.why == nullptr) {
        EXPECT_EQ(arrived.size(), requests.size());
        EXPECT_TRUE(arrived == requests) << "the bytes arrived changed or out of order";
        EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
    } else {
        if (c.reader != after_stop::closes) {
            EXPECT_EQ(arrived.size(), fill.size());
            EXPECT_TRUE(arrived == fill) << "the bytes arrived changed or out of order";
        }
        EXPECT_EQ(count_of(log, dropped + c.why + "\n"), 1u) << log;
        EXPECT_EQ(count_of(log, "WARN"), 1u) << log;
    }

    // The record holds every byte read, the drop after them at the time of
    // the end; the dump tells the drop as the tap did.
    const std::vector<record_entry> entries = record_entries(record);
    ASSERT_FALSE(entries.empty());
    std::string read_from_app;
    std::vector<record_entry> drops;
    for (const record_entry &e : entries) {
        if (e.kind == DIR_APP_TO_MODULE) {
            EXPECT_TRUE(drops.empty()) << "a read after the drop";
            read_from_app += e.bytes;
        } else if (e.kind == RECORD_DROPPED) {
            drops.push_back(e);
        }
    }
    EXPECT_EQ(read_from_app.size(), requests.size());
    EXPECT_TRUE(read_from_app == requests) << "the record is not true to what was read";
    EXPECT_EQ(entries.back().kind, RECORD_END);
    const tap_run dump = run_frame_tap({"--dump", record});
    EXPECT_EQ(dump.status, 0) << dump.err;
    if (c.why == nullptr) {
        EXPECT_TRUE(drops.empty());
        EXPECT_EQ(dump.err, "");
    } else {
        ASSERT_EQ(drops.size(), 1u);
        ASSERT_EQ(drops[0].bytes.size(), RECORD_DROP_LENGTH);
        const auto *drop = reinterpret_cast<const uint8_t *>(drops[0].bytes.data());
        EXPECT_EQ(drop[0], DIR_APP_TO_MODULE);
        EXPECT_EQ(get_le(drop + 1, 4), held.size());
        EXPECT_EQ(drops[0].t_us, entries.back().t_us);
        std::string when = listing_time(drops[0].t_us);
        when.erase(0, when.find_first_not_of(' '));
        EXPECT_EQ(dump.err, "frame_tap: " + record + ": " + when + " app>mod: " + std::to_string(held.size()) +
                                " bytes read were not written\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldAtStopTest,
                         ::testing::Values(held_case{"reader_resumes", after_stop::reads_again, nullptr},
                                           held_case{"reader_never_resumes", after_stop::never_reads,
                                                     "was still full 1 s after the stop"},
                                           held_case{"reader_goes", after_stop::closes, "has no reader"}),
                         [](const ::testing::TestParamInfo<held_case> &info) { return std::string(info.param.name); });

// A tap killed (no signal it can handle) leaves a record of every read up
// to its last wait: the dump lists it as the live tap did and says that
// the end is missing.
TEST_F(TapTest, RecordOfAKilledTapListsAsFarAsItGoes)
{
    const std::string record = pipes.dir.file("killed.rec");
    ASSERT_NO_FATAL_FAILURE(start({"--record=" + record, "--data=each"}));
    ASSERT_NO_FATAL_FAILURE(pass(app, module, encode_frame(make_compute(3, 0.25, -0.5, 2, 1))));
    ASSERT_NO_FATAL_FAILURE(pass(module, app, chunk_stream(3, 2, 1)));
    ASSERT_TRUE(wait_for_listing("MSG_DONE")) << listing();
    sleep_ms(100);
    ASSERT_TRUE(tap->signal(SIGKILL));
    ASSERT_EQ(tap->wait_exit(EXIT_MS), child_process::killed_by(SIGKILL));
    const tap_run dump = run_frame_tap({"--dump", record, "--data=each"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, listing());
    EXPECT_EQ(split_lines(dump.out).size(), 4u) << dump.out;
    EXPECT_EQ(dump.err, "frame_tap: " + record + ": the record has no end entry: the tap did not stop on a signal\n");
}

// A pipe swapped for something else while the tap runs is refused when the
// tap opens it again: the programs' lines and status 100.
TEST_F(TapTest, PipeReplacedWhileTheTapRunsIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pass(app, module, encode_frame(make_message(MSG_GET_VERSION))));
    module.close_reader();
    ASSERT_TRUE(tap->wait_for_stderr("the reader of " + pipes.to_module + " has gone", REPLY_MS))
        << tap->stderr_text();
    const std::string imposter = pipes.dir.make_regular_file("imposter");
    ASSERT_FALSE(imposter.empty());
    ASSERT_EQ(rename(imposter.c_str(), pipes.to_module.c_str()), 0);
    const int result = tap->wait_exit(EXIT_MS);
    ASSERT_EQ(result, 100) << child_process::describe(result) << "\n" << tap->stderr_text();
    const std::string want =
        "ERROR: Cannot open named pipe " + pipes.to_module + "\nERROR: " + pipes.to_module + ": not a FIFO\n";
    const std::string log = tap->stderr_text();
    ASSERT_GE(log.size(), want.size());
    EXPECT_EQ(log.substr(log.size() - want.size()), want) << log;
}

// A pipe and why it is refused ("" when its open fails without a reason).
using refusal = std::pair<std::string, std::string>;

struct bad_path_case {
    const char *name;
    // Prepares the pipes; returns the refusals expected, in command-line
    // order. Descriptors the tap must find open go into `held`.
    std::function<std::vector<refusal>(tap_pipes &, std::vector<int> &held)> prepare;
    bool needs_root; // the case gives a file to another user
};

void PrintTo(const bad_path_case &c, std::ostream *os)
{
    *os << c.name;
}

class BadPathTest : public ::testing::TestWithParam<bad_path_case> {
protected:
    tap_pipes pipes;
    std::vector<int> held;
    void TearDown() override
    {
        for (int fd : held) {
            close(fd);
        }
    }
};

// The tap refuses at once what the programs refuse, with their lines, one
// pair per pipe refused in command-line order, and exit status 100; it
// lists nothing.
TEST_P(BadPathTest, ExitsWith100NamingEveryPipeRefused)
{
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    ASSERT_TRUE(pipes.ok());
    const std::vector<refusal> refused = GetParam().prepare(pipes, held);
    ASSERT_FALSE(refused.empty());
    std::string want;
    for (const refusal &r : refused) {
        ASSERT_FALSE(r.first.empty());
        want += "ERROR: Cannot open named pipe " + r.first + "\n";
        if (!r.second.empty()) {
            want += "ERROR: " + r.first + ": " + r.second + "\n";
        }
    }
    const tap_run run = run_frame_tap(pipes.args());
    EXPECT_EQ(run.status, 100) << child_process::describe(run.status);
    EXPECT_EQ(run.err, want);
    EXPECT_EQ(run.out, "");
}

constexpr uid_t NOBODY = 65534;

// A reader that holds the lock, as the programs hold it on what they read.
int locked_reader(const std::string &path)
{
    return io_open_reader(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPathTest,
    ::testing::Values(
        bad_path_case{"from_app_missing",
                      [](tap_pipes &p, std::vector<int> &) {
                          p.dir.remove("from_app");
                          return std::vector<refusal>{{p.from_app, ""}};
                      },
                      false},
        bad_path_case{"to_module_regular_file",
                      [](tap_pipes &p, std::vector<int> &) {
                          p.dir.remove("to_module");
                          p.dir.make_regular_file("to_module");
                          return std::vector<refusal>{{p.to_module, "not a FIFO"}};
                      },
                      false},
        bad_path_case{"from_module_directory",
                      [](tap_pipes &p, std::vector<int> &) {
                          p.dir.remove("from_module");
                          p.dir.make_subdir("from_module");
                          return std::vector<refusal>{{p.from_module, "not a FIFO"}};
                      },
                      false},
        bad_path_case{"to_app_link_to_a_device",
                      [](tap_pipes &p, std::vector<int> &) {
                          p.dir.remove("to_app");
                          EXPECT_EQ(symlink("/dev/null", p.to_app.c_str()), 0);
                          return std::vector<refusal>{{p.to_app, "not a FIFO"}};
                      },
                      false},
        bad_path_case{"to_module_writable_by_others",
                      [](tap_pipes &p, std::vector<int> &) {
                          EXPECT_EQ(chmod(p.to_module.c_str(), 0666), 0);
                          return std::vector<refusal>{{p.to_module, "writable by others"}};
                      },
                      false},
        bad_path_case{"from_module_writable_by_others_while_the_app_reads",
                      [](tap_pipes &p, std::vector<int> &held) {
                          held.push_back(open(p.to_app.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                          EXPECT_EQ(chmod(p.from_module.c_str(), 0602), 0);
                          return std::vector<refusal>{{p.from_module, "writable by others"}};
                      },
                      false},
        bad_path_case{"from_app_of_another_user",
                      [](tap_pipes &p, std::vector<int> &) {
                          EXPECT_EQ(chown(p.from_app.c_str(), NOBODY, NOBODY), 0);
                          return std::vector<refusal>{{p.from_app, "owned by another user"}};
                      },
                      true},
        bad_path_case{"from_module_in_use",
                      [](tap_pipes &p, std::vector<int> &held) {
                          held.push_back(locked_reader(p.from_module));
                          return std::vector<refusal>{{p.from_module, "in use by another process"}};
                      },
                      false},
        bad_path_case{"from_app_in_use_while_the_module_reads",
                      [](tap_pipes &p, std::vector<int> &held) {
                          held.push_back(open(p.to_module.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                          held.push_back(locked_reader(p.from_app));
                          return std::vector<refusal>{{p.from_app, "in use by another process"}};
                      },
                      false},
        bad_path_case{"two_at_once",
                      [](tap_pipes &p, std::vector<int> &) {
                          p.dir.remove("to_app");
                          p.dir.make_regular_file("to_app");
                          p.dir.remove("from_app");
                          return std::vector<refusal>{{p.from_app, ""}, {p.to_app, "not a FIFO"}};
                      },
                      false}),
    [](const ::testing::TestParamInfo<bad_path_case> &info) { return std::string(info.param.name); });

struct usage_case {
    std::vector<std::string> args;
    std::string line; // what the first line of standard error says
};

// A wrong command line: a line saying what is wrong and where to look,
// status 2, before anything is opened (the paths do not exist).
TEST(CommandLine, WrongCommandLinesAreRefusedWithStatus2)
{
    const usage_case cases[] = {
        {{}, "four pipes are needed: FROM_APP TO_MODULE FROM_MODULE TO_APP"},
        {{"a", "b", "c"}, "four pipes are needed: FROM_APP TO_MODULE FROM_MODULE TO_APP"},
        {{"a", "b", "c", "d", "e"}, "one pipe too many: e"},
        {{"a", "b", "c", "a"}, "a pipe named twice: a"},
        {{"--data=all", "a", "b", "c", "d"}, "--data takes chunk, each or none, not all"},
        {{"a", "b", "c", "d", "--record"}, "a value must follow --record"},
        {{"--dump", "x.rec", "a"}, "--dump takes a record and no pipes"},
        {{"--dump", "x.rec", "--record", "y.rec"}, "--dump takes a record and no pipes"},
        {{"--frobnicate", "a", "b", "c", "d"}, "unknown option --frobnicate"},
    };
    for (const usage_case &c : cases) {
        const tap_run run = run_frame_tap(c.args);
        EXPECT_EQ(run.status, 2) << c.line;
        EXPECT_EQ(run.err, "frame_tap: " + c.line + "\nTry 'frame_tap --help'.\n");
        EXPECT_EQ(run.out, "");
    }
}

// One FIFO under two names would have the tap read what it writes itself
// (or feed one program its own frames): refused like one name given twice,
// before anything is opened. Each case names one of the four pipes again,
// in another spelling, in place of another pipe.
TEST(CommandLine, OnePipeUnderTwoNamesIsRefusedWithStatus2)
{
    tap_pipes pipes;
    ASSERT_TRUE(pipes.ok());
    const std::string link = pipes.dir.file("link_to_from_app");
    ASSERT_EQ(symlink(pipes.from_app.c_str(), link.c_str()), 0);
    const std::string hard = pipes.dir.file("hard_link_of_from_module");
    ASSERT_EQ(::link(pipes.from_module.c_str(), hard.c_str()), 0);
    struct alias_case {
        const char *name;
        int pipe;          // the pipe (command-line position) that gets the other name
        std::string alias; // the other name
        int named;         // the position of the pipe that `alias` names
    };
    const alias_case cases[] = {
        {"dot", 2, pipes.dir.path + "/./to_app", 3},
        {"doubled slash", 0, pipes.dir.path + "//to_module", 1},
        {"symlink", 1, link, 0},
        {"hard link", 3, hard, 2},
    };
    for (const alias_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = pipes.args();
        args[c.pipe] = c.alias;
        const std::string first = args[std::min(c.pipe, c.named)];
        const std::string second = args[std::max(c.pipe, c.named)];
        ASSERT_NE(first, second);
        const tap_run run = run_frame_tap(args);
        EXPECT_EQ(run.status, 2) << child_process::describe(run.status) << "\n" << run.err;
        EXPECT_EQ(run.err, "frame_tap: a pipe named twice: " + first + " and " + second +
                               "\nTry 'frame_tap --help'.\n");
        EXPECT_EQ(run.out, "");
    }
}

// --help tells all a user needs, --version the release version; both
// exit 0 and open nothing (the paths after them do not exist).
TEST(CommandLine, HelpAndVersion)
{
    for (const char *option : {"-h", "--help"}) {
        const tap_run help = run_frame_tap({option, "a", "b", "c", "d"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: frame_tap [--data=MODE] [--record FILE] FROM_APP TO_MODULE FROM_MODULE TO_APP\n", 0),
                  0u)
            << help.out;
        for (const char *part : {"FROM_APP     read", "TO_MODULE    written", "FROM_MODULE  read",
                                 "TO_APP       written", "--data=chunk", "--data=each", "--data=none",
                                 "--record FILE", "--dump FILE", "Listing:", "Record:", "Exit status:", "  100  "}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
        }
    }
    const tap_run version = run_frame_tap({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "frame_tap " TEST_RELEASE_VERSION "\n");
}

} // namespace
