// The record and its dump in the test's own process: a record written as
// the tap writes it is listed line for line, and every prefix of it, and
// every entry no tap writes, is told apart from a complete record.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fifo_dir.h"
#include "frame_peer.h"
#include "output_capture.h"
#include "record.h"
#include "text_util.h"

namespace {

using namespace std::string_literals;

struct dump_result {
    int status;
    std::string out;
    std::string err;
};

dump_result dump(const std::string &path, data_mode mode = data_mode::chunk)
{
    output_capture out(STDOUT_FILENO);
    output_capture err(STDERR_FILENO);
    EXPECT_TRUE(out.ok() && err.ok());
    const int status = record_dump(path.c_str(), mode);
    return {status, out.text(), err.text()};
}

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void add(record_writer &w, long long t_us, int dir, const std::string &bytes)
{
    record_bytes(&w, t_us, dir, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// A short conversation with junk, a frame cut off on a pause, a frame split
// over two reads and a frame still open at the end.
std::string make_record(const fifo_dir &dir)
{
    const std::string path = dir.file("talk.rec");
    record_writer w;
    EXPECT_TRUE(record_open(&w, path.c_str()));
    add(w, 100000, DIR_APP_TO_MODULE, encode_frame(make_message(MSG_GET_VERSION)));
    add(w, 200000, DIR_MODULE_TO_APP, encode_frame(make_version(1, 0, 1)));
    add(w, 300000, DIR_MODULE_TO_APP, "\x07\x00"s);
    // Appended, not `"\x99"s + ...`: g++ 12 at -O3 takes the sum for an
    // overlapping copy (-Wrestrict).
    std::string junk_then_frame = "\x99"s;
    junk_then_frame += encode_frame(make_compute_data(4, 1, 2, 3)).substr(0, 4);
    add(w, 900000, DIR_MODULE_TO_APP, junk_then_frame);
    add(w, 900001, DIR_MODULE_TO_APP, encode_frame(make_compute_data(4, 1, 2, 3)).substr(4));
    add(w, 1000000, DIR_APP_TO_MODULE, "\x08\x01"s);
    EXPECT_TRUE(record_close(&w, 1200000));
    return path;
}

const char *const FULL_LISTING = "  0.100000 app>mod MSG_GET_VERSION\n"
                                 "  0.200000 mod>app MSG_VERSION 1.0.1\n"
                                 "  0.800000 mod>app cut off after 500 ms: 07 00\n"
                                 "  0.900000 mod>app unknown byte 0x99\n"
                                 "  0.900001 mod>app MSG_COMPUTE_DATA x1 cid=4 first=1,2 last=1,2\n"
                                 "  1.200000 app>mod cut off at the end: 08 01\n";

// The format as the README documents it, byte for byte.
TEST(Record, FormatIsTheDocumentedOne)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string bytes = file_bytes(make_record(dir));
    const std::string header = "frame_tap rec 1\n";
    const std::string first = "\xa0\x86\x01\x00\x00\x00\x00\x00"s "\x00"s "\x02\x00\x00\x00"s "\x04\xfb"s;
    const std::string end = "\x80\x4f\x12\x00\x00\x00\x00\x00"s "\x02"s "\x00\x00\x00\x00"s;
    ASSERT_GT(bytes.size(), header.size() + first.size() + end.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size(), first.size()), first);
    EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end);
    EXPECT_EQ(bytes.size(), header.size() + 7 * 13 + 2 + 5 + 2 + 5 + 2 + 2);
}

TEST(Record, CompleteRecordIsListedWithStatus0)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const dump_result r = dump(make_record(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, FULL_LISTING);
    EXPECT_EQ(r.err, "");
}

// Cut anywhere, a record lists the frames it holds whole, each as the full
// record lists it, and says that it is incomplete (status 1); a cut inside
// the header is no record at all.
TEST(Record, EveryPrefixIsToldIncomplete)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string full = file_bytes(make_record(dir));
    const std::string path = dir.file("prefix.rec");
    const std::vector<std::string> full_lines = [] {
        std::vector<std::string> lines;
        std::istringstream in(FULL_LISTING);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }();
    for (size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE("prefix of " + std::to_string(len) + " bytes");
        write_file(path, full.substr(0, len));
        const dump_result r = dump(path);
        EXPECT_EQ(r.status, 1);
        if (len < RECORD_MAGIC_LEN) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "frame_tap: " + path + ": not a frame_tap record\n");
            continue;
        }
        EXPECT_TRUE(r.err == "frame_tap: " + path + ": the record has no end entry: the tap did not stop on a signal\n" ||
                    r.err == "frame_tap: " + path + ": the record ends in the middle of an entry\n")
            << r.err;
        // Lines of the full listing, in its order; only what the cut left
        // open is listed otherwise, as cut off at the end or as a shorter run.
        std::istringstream in(r.out);
        size_t next = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("cut off at the end") != std::string::npos) {
                continue;
            }
            while (next < full_lines.size() && full_lines[next] != line) {
                ++next;
            }
            EXPECT_LT(next, full_lines.size()) << "not in the full listing: " << line;
        }
    }
}

// Bytes read and not passed on: each drop entry follows its read, in the
// documented form; the dump lists the reads as without the drops and tells
// each drop on standard error, as the tap did; the record is complete. A
// second drop of the same read is no entry a tap writes.
TEST(Record, DropsAreToldBesideTheListing)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("drops.rec");
    record_writer w;
    ASSERT_TRUE(record_open(&w, path.c_str()));
    add(w, 100000, DIR_APP_TO_MODULE, encode_frame(make_message(MSG_GET_VERSION)));
    add(w, 200000, DIR_MODULE_TO_APP, encode_frame(make_version(1, 0, 1)));
    record_dropped(&w, 250000, DIR_APP_TO_MODULE, 1);
    add(w, 300000, DIR_APP_TO_MODULE, encode_frame(make_compute(2, 0.5, -0.5, 64, 48)) + "\x04"s);
    record_dropped(&w, 600000, DIR_APP_TO_MODULE, 22);
    record_dropped(&w, 600000, DIR_MODULE_TO_APP, 5);
    ASSERT_TRUE(record_close(&w, 600000));

    const std::string bytes = file_bytes(path);
    const std::string first_drop =
        "\x90\xd0\x03\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x00\x01\x00\x00\x00"s;
    EXPECT_NE(bytes.find(first_drop), std::string::npos) << hex_bytes(bytes);

    const dump_result r = dump(path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  0.100000 app>mod MSG_GET_VERSION\n"
                     "  0.200000 mod>app MSG_VERSION 1.0.1\n"
                     "  0.300000 app>mod MSG_COMPUTE cid=2 re=0.5 im=-0.5 n_re=64 n_im=48\n"
                     "  0.600000 app>mod cut off at the end: 04\n");
    EXPECT_EQ(r.err, "frame_tap: " + path + ": 0.250000 app>mod: 1 bytes read were not written\n" +
                         "frame_tap: " + path + ": 0.600000 app>mod: 22 bytes read were not written\n" +
                         "frame_tap: " + path + ": 0.600000 mod>app: 5 bytes read were not written\n");

    const std::string twice = bytes.substr(0, bytes.size() - RECORD_ENTRY_HEAD) +
                              "\xc0\x27\x09\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x01\x01\x00\x00\x00"s;
    write_file(path, twice);
    const dump_result again = dump(path);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(split_lines(again.err).back(), "frame_tap: " + path + ": damaged record: an entry that no tap writes");
}

// Entries no tap writes: the dump stops there and says so.
TEST(Record, DamagedEntriesAreRefused)
{
    fifo_dir dir(false, false);
    ASSERT_TRUE(dir.ok());
    const std::string good = "frame_tap rec 1\n"s + "\x10\x00\x00\x00\x00\x00\x00\x00"s "\x01"s "\x02\x00\x00\x00"s "\x00\xff"s;
    const std::string cases[] = {
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x04"s "\x01\x00\x00\x00"s "\x00"s,   // no such kind
        "\x0f\x00\x00\x00\x00\x00\x00\x00"s "\x00"s "\x01\x00\x00\x00"s "\x00"s,   // time goes back
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x00"s "\x00\x00\x00\x00"s,           // data entry without bytes
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x02"s "\x01\x00\x00\x00"s "\x00"s,   // end entry with bytes
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x00"s "\x00\x00\x00\x40"s,           // a gigabyte
        // Drop entries: far too short, too short, of no direction, of
        // nothing, of more than the read before, of a direction not read yet.
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x01\x00\x00\x00"s "\x00"s,
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x04\x00\x00\x00"s "\x01\x01\x00\x00"s,
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x02\x01\x00\x00\x00"s,
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x01\x00\x00\x00\x00"s,
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x01\x03\x00\x00\x00"s,
        "\x11\x00\x00\x00\x00\x00\x00\x00"s "\x03"s "\x05\x00\x00\x00"s "\x00\x01\x00\x00\x00"s,
    };
    const std::string path = dir.file("damaged.rec");
    for (const std::string &entry : cases) {
        write_file(path, good + entry);
        const dump_result r = dump(path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "  0.000016 mod>app MSG_OK\n");
        EXPECT_EQ(r.err, "frame_tap: " + path + ": damaged record: an entry that no tap writes\n");
    }
    const dump_result missing = dump(dir.file("missing.rec"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "frame_tap: cannot read the record " + dir.file("missing.rec") + ": No such file or directory\n");
    write_file(path, "frame_tap rec 2\n");
    const dump_result other = dump(path);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "frame_tap: " + path + ": not a frame_tap record\n");
}

} // namespace
