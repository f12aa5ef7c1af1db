// The frame cutter as a pure unit: bytes and their times in, items out in
// stream order. The timing rules (a started frame is cut off 500 ms after
// its last byte, not its first; a byte at exactly 500 ms still belongs to
// it) are plain cases here, with no clock, thread or pipe.

#include "frame_cutter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "text.h"

namespace {

constexpr long long MS = 1000; // microseconds

// One step of a case: bytes fed at a time, or (bytes "expire") a look at
// the clock, or (bytes "end") the end of the stream.
struct step {
    long long t_us;
    std::string hex; // "00 ff", "expire" or "end"
};

// An item as text: "<kind> <hex> @<ms>", with the message type for a frame.
std::string describe(const cut_item &item)
{
    static const char *const kinds[] = {"frame", "refused", "unknown", "cut_off"};
    std::string out = kinds[static_cast<int>(item.kind)];
    out += ' ';
    out += hex_text(item.bytes, static_cast<size_t>(item.len));
    if (item.kind == cut_kind::frame) {
        out += " =";
        out += message_type_name(item.msg.type);
    }
    char at[32];
    snprintf(at, sizeof(at), " @%lld", item.at_us / MS);
    return out + at;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Runs the steps through one cutter and gives every item it made.
std::vector<std::string> run(const std::vector<step> &steps)
{
    frame_cutter c;
    cutter_init(&c);
    std::vector<std::string> items;
    std::vector<std::vector<uint8_t>> fed; // each feed's bytes stay alive while they are cut
    cut_item item;
    for (const step &s : steps) {
        if (s.hex == "expire") {
            while (cutter_expire(&c, s.t_us, &item)) {
                items.push_back(describe(item));
            }
        } else if (s.hex == "end") {
            if (cutter_end(&c, s.t_us, &item)) {
                items.push_back(describe(item));
            }
        } else {
            fed.push_back(from_hex(s.hex));
            cutter_feed(&c, fed.back().data(), fed.back().size(), s.t_us);
            while (cutter_next(&c, &item)) {
                items.push_back(describe(item));
            }
        }
    }
    return items;
}

struct cutting_case {
    const char *name;
    std::vector<step> steps;
    std::vector<std::string> items;
};

void PrintTo(const cutting_case &c, std::ostream *os)
{
    *os << c.name;
}

class Cutting : public testing::TestWithParam<cutting_case> {};

TEST_P(Cutting, GivesTheItemsInStreamOrder)
{
    EXPECT_EQ(run(GetParam().steps), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cutting,
    testing::Values(
        cutting_case{"BackToBackFramesInOneFeed",
                     {{0, "00 ff 05 01 00 01 f8 03 fc"}},
                     {"frame 00 ff =MSG_OK @0", "frame 05 01 00 01 f8 =MSG_VERSION @0", "frame 03 fc =MSG_DONE @0"}},
        cutting_case{"FrameAcrossFeedsIsCompleteWithItsLastByte",
                     {{0, "05 01"}, {100 * MS, "00"}, {300 * MS, "01 f8 00"}, {301 * MS, "ff"}},
                     {"frame 05 01 00 01 f8 =MSG_VERSION @300", "frame 00 ff =MSG_OK @301"}},
        cutting_case{"UnknownBytesAreSkippedOneByOne",
                     {{0, "0a ff 00 ff"}},
                     {"unknown 0a @0", "unknown ff @0", "frame 00 ff =MSG_OK @0"}},
        cutting_case{"RefusedFrameIsWholeAndTheNextByteStartsAFrame",
                     {{0, "09 00 01 02 03 f1 00 ff"}},
                     {"refused 09 00 01 02 03 f1 @0", "frame 00 ff =MSG_OK @0"}},
        // No frame is looked for inside a refused one, not even one that
        // would check out.
        cutting_case{"RefusedFrameEndsWhereItsTypesLengthSays",
                     {{0, "05 fa 00 ff 00 00 ff"}},
                     {"refused 05 fa 00 ff 00 @0", "frame 00 ff =MSG_OK @0"}},
        // The late bytes then start frames of their own.
        cutting_case{"GapOfMoreThanTheCutOffCutsTheFrameAtItsDeadline",
                     {{0, "05 01"}, {500 * MS + 1, "00 01 f8"}},
                     {"cut_off 05 01 @500", "refused 00 01 @500", "unknown f8 @500"}},
        cutting_case{"ByteAtExactlyTheCutOffStillBelongsToTheFrame",
                     {{0, "05 01"}, {500 * MS, "00 01 f8"}},
                     {"frame 05 01 00 01 f8 =MSG_VERSION @500"}},
        cutting_case{"CutOffCountsFromTheLastByteNotTheFirst",
                     {{0, "05"}, {400 * MS, "01"}, {899 * MS, "expire"}, {900 * MS, "00"}, {1401 * MS, "expire"}},
                     {"cut_off 05 01 00 @1400"}},
        cutting_case{"ExpireBetweenFramesOrBeforeTheDeadlineDoesNothing",
                     {{0, "expire"}, {0, "00 ff 08"}, {500 * MS, "expire"}, {500 * MS + 1, "expire"}},
                     {"frame 00 ff =MSG_OK @0", "cut_off 08 @500"}},
        cutting_case{"EndCutsOffWhatIsStartedAtItsTime",
                     {{0, "00 ff 07 01 02"}, {10 * MS, "end"}, {20 * MS, "end"}},
                     {"frame 00 ff =MSG_OK @0", "cut_off 07 01 02 @10"}}),
    [](const testing::TestParamInfo<cutting_case> &info) { return info.param.name; });

// One frame of every type, concatenated, as a stream.
std::string all_types_stream()
{
    const std::vector<message> msgs = {
        make_message(MSG_OK),          make_message(MSG_ERROR),
        make_message(MSG_ABORT),       make_message(MSG_DONE),
        make_message(MSG_GET_VERSION), make_version(1, 0, 1),
        make_startup("VOK-SEM-2"),     make_set_compute(-0.4, 0.6, 0.005, -0.0045833, 60),
        make_compute(7, -1.6, 1.1, 64, 48), make_compute_data(5, 2, 1, 60),
    };
    std::string stream;
    for (const message &m : msgs) {
        stream += encode_frame(m);
    }
    return stream;
}

// Wherever the stream is split into two feeds, the same frames come out,
// each decoded as encoded.
TEST(FrameCutter, FramesAreTheSameWhereverAFeedEnds)
{
    const std::string stream = all_types_stream();
    const auto *bytes = reinterpret_cast<const uint8_t *>(stream.data());
    for (size_t split = 0; split <= stream.size(); ++split) {
        frame_cutter c;
        cutter_init(&c);
        std::vector<uint8_t> types;
        std::string seen;
        cut_item item;
        cutter_feed(&c, bytes, split, 0);
        for (; cutter_next(&c, &item);) {
            ASSERT_EQ(item.kind, cut_kind::frame) << "split " << split;
            types.push_back(item.msg.type);
            seen.append(reinterpret_cast<const char *>(item.bytes), static_cast<size_t>(item.len));
        }
        cutter_feed(&c, bytes + split, stream.size() - split, 1);
        for (; cutter_next(&c, &item);) {
            ASSERT_EQ(item.kind, cut_kind::frame) << "split " << split;
            types.push_back(item.msg.type);
            seen.append(reinterpret_cast<const char *>(item.bytes), static_cast<size_t>(item.len));
        }
        EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << "split " << split;
        EXPECT_EQ(seen, stream) << "split " << split;
        EXPECT_FALSE(cutter_in_frame(&c));
        EXPECT_EQ(cutter_deadline(&c), LLONG_MAX);
    }
}

// Every proper prefix of a frame is started and, at the end, cut off whole.
TEST(FrameCutter, EveryPrefixOfAFrameIsCutOffAtTheEnd)
{
    const std::string frame = encode_frame(make_set_compute(-0.4, 0.6, 0.005, -0.0045833, 60));
    for (size_t len = 1; len < frame.size(); ++len) {
        frame_cutter c;
        cutter_init(&c);
        cut_item item;
        cutter_feed(&c, reinterpret_cast<const uint8_t *>(frame.data()), len, 7 * MS);
        EXPECT_FALSE(cutter_next(&c, &item)) << len;
        EXPECT_TRUE(cutter_in_frame(&c));
        EXPECT_EQ(cutter_deadline(&c), 507 * MS);
        ASSERT_TRUE(cutter_end(&c, 9 * MS, &item)) << len;
        EXPECT_EQ(item.kind, cut_kind::cut_off);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(item.bytes), static_cast<size_t>(item.len)),
                  frame.substr(0, len));
        EXPECT_EQ(item.at_us, 9 * MS);
        EXPECT_FALSE(cutter_in_frame(&c));
    }
}

// A single changed byte of a frame never yields that frame: it is refused,
// or cut into other items.
TEST(FrameCutter, EveryChangedByteOfAFrameLosesTheFrame)
{
    const std::string frame = encode_frame(make_compute(7, -1.6, 1.1, 64, 48));
    for (size_t at = 0; at < frame.size(); ++at) {
        for (int delta = 1; delta < 256; ++delta) {
            std::string bad = frame;
            bad[at] = static_cast<char>(static_cast<uint8_t>(bad[at]) + delta);
            frame_cutter c;
            cutter_init(&c);
            cutter_feed(&c, reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), 0);
            cut_item item;
            while (cutter_next(&c, &item)) {
                ASSERT_FALSE(item.kind == cut_kind::frame && item.msg.type == MSG_COMPUTE &&
                             item.len == static_cast<int>(frame.size()))
                    << "byte " << at << " + " << delta;
            }
        }
    }
}

} // namespace
