// The frame codec: worked frames byte for byte, round trips of every type,
// the refusals of encoder and decoder and what each leaves behind.

#include "message.h"

#include "frame_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Copies the bit pattern instead of converting the number, so 0x8000000000000000 becomes -0.0 and
// a NaN pattern gets its payload from the integer.
double from_bits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// The inverse of from_bits. Comparing the integers it returns can tell -0.0 from 0.0 and one NaN
// from another, which == on doubles cannot: -0.0 == 0.0 holds and a NaN is unequal even to itself.
uint64_t to_bits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    return bits;
}

// Encodes through a buffer of exactly sizeof(message) bytes.
bytes encode(const message &m)
{
    // The smallest buffer the encoder accepts: it asks for room for a whole record, however short
    // the frame is.
    uint8_t buf[sizeof(message)];
    // An impossible length, so that an encoder which leaves it unset is caught by the range check
    // below.
    int len = -1;
    EXPECT_TRUE(message_encode(&m, buf, sizeof(buf), &len)) << "type " << int(m.type);
    // The length is checked before it is used to form an iterator: a bad value is reported and
    // gives an empty vector instead of a read beyond buf.
    if (len < 0 || len > static_cast<int>(sizeof(buf))) {
        ADD_FAILURE() << "length " << len;
        return {};
    }
    return bytes(buf, buf + len);
}

bool decode(const bytes &frame, message *m)
{
    return message_decode(frame.data(), static_cast<int>(frame.size()), m);
}

// One sample message of every type, with payload values that use every byte.
std::vector<message> one_of_each_type()
{
    // The order is part of the contract: the entries follow the type values 0 to 9, so that
    // one_of_each_type()[t] is the message of type t. The wire size test indexes the list that
    // way.
    return {
        make_message(MSG_OK),
        make_message(MSG_ERROR),
        make_message(MSG_ABORT),
        make_message(MSG_DONE),
        make_message(MSG_GET_VERSION),
        make_version(1, 200, 255),
        make_startup("VOK-SEM-2"),
        make_set_compute(-0.4, 0.6, 0.005, -2.2 / 480, 60),
        make_compute(99, -1.6, 1.1, 64, 48),
        make_compute_data(5, 2, 1, 60),
    };
}

// The fields of the record's payload each type carries, as byte ranges of
// the record.
struct field {
    // Counted from the start of the record, not from the start of its data member.
    size_t offset;
    size_t size;
};

// Lists single members instead of one range over the payload, so that bytes no member of the type
// occupies are left out. payload_equal uses the list to know what to compare, and the last decoder
// test uses it to know what may change. A new type or member has to be added here, or both will
// miss it.
std::vector<field> payload_fields(uint8_t type)
{
    // The payload structs share this starting offset, so a member's place in the record is d plus
    // its offset within its own struct.
    const size_t d = offsetof(message, data);
    switch (type) {
    case MSG_VERSION:
        return {{d + offsetof(msg_version, major), 1},
                {d + offsetof(msg_version, minor), 1},
                {d + offsetof(msg_version, patch), 1}};
    case MSG_STARTUP:
        return {{d + offsetof(msg_startup, text), STARTUP_TEXT_LEN}};
    case MSG_SET_COMPUTE:
        return {{d + offsetof(msg_set_compute, c_re), 8},
                {d + offsetof(msg_set_compute, c_im), 8},
                {d + offsetof(msg_set_compute, d_re), 8},
                {d + offsetof(msg_set_compute, d_im), 8},
                {d + offsetof(msg_set_compute, n), 1}};
    case MSG_COMPUTE:
        return {{d + offsetof(msg_compute, cid), 1},
                {d + offsetof(msg_compute, re), 8},
                {d + offsetof(msg_compute, im), 8},
                {d + offsetof(msg_compute, n_re), 1},
                {d + offsetof(msg_compute, n_im), 1}};
    case MSG_COMPUTE_DATA:
        return {{d + offsetof(msg_compute_data, cid), 1},
                {d + offsetof(msg_compute_data, i_re), 1},
                {d + offsetof(msg_compute_data, i_im), 1},
                {d + offsetof(msg_compute_data, iter), 1}};
    // Types without a payload and bytes that are no message type both get an empty list;
    // payload_equal then compares nothing but the type.
    default:
        return {};
    }
}

// Compares the type and the raw bytes of that type's fields. Two equal NaN patterns therefore
// count as equal, while -0.0 and 0.0 do not. The checksum member and unused bytes are ignored,
// because the decoder does not fill them in.
bool payload_equal(const message &a, const message &b)
{
    if (a.type != b.type) {
        return false;
    }
    for (const field &f : payload_fields(a.type)) {
        if (std::memcmp(reinterpret_cast<const uint8_t *>(&a) + f.offset,
                        reinterpret_cast<const uint8_t *>(&b) + f.offset, f.size) != 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

struct worked_frame {
    const char *what;
    message msg;
    // The expected bytes on the wire: type, payload, then a checksum that brings the sum of all
    // bytes to 0xFF modulo 256. For version 1.0.1 the bytes 05 01 00 01 add up to 7, so the last
    // byte is 0xFF - 7 = 0xF8.
    bytes frame;
};

TEST(MessageEncode, WorkedFramesByteForByte)
{
    const worked_frame cases[] = {
        {"MSG_OK", make_message(MSG_OK), {0x00, 0xFF}},
        {"MSG_ERROR", make_message(MSG_ERROR), {0x01, 0xFE}},
        {"MSG_ABORT", make_message(MSG_ABORT), {0x02, 0xFD}},
        {"MSG_DONE", make_message(MSG_DONE), {0x03, 0xFC}},
        {"MSG_GET_VERSION", make_message(MSG_GET_VERSION), {0x04, 0xFB}},
        {"MSG_VERSION 1.0.1", make_version(1, 0, 1), {0x05, 0x01, 0x00, 0x01, 0xF8}},
        {"MSG_STARTUP", make_startup("VOK-SEM-2"),
         {0x06, 0x56, 0x4F, 0x4B, 0x2D, 0x53, 0x45, 0x4D, 0x2D, 0x32, 0x98}},
        {"MSG_COMPUTE_DATA 0,1,2,3", make_compute_data(0, 1, 2, 3), {0x09, 0x00, 0x01, 0x02, 0x03, 0xF0}},
        {"MSG_COMPUTE_DATA 5,2,1,60", make_compute_data(5, 2, 1, 60), {0x09, 0x05, 0x02, 0x01, 0x3C, 0xB2}},
        // c = -0.4 + 0.6i, steps 3.2 / 640 and -2.2 / 480, limit 60.
        {"MSG_SET_COMPUTE defaults", make_set_compute(-0.4, 0.6, 0.005, -2.2 / 480, 60),
         {0x07,
          0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xD9, 0xBF,
          0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE3, 0x3F,
          0x7B, 0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x74, 0x3F,
          0xC6, 0x92, 0x5F, 0x2C, 0xF9, 0xC5, 0x72, 0xBF,
          0x3C, 0xD5}},
        // Chunk 0 at -1.6 + 1.1i, 64 x 48 pixels.
        {"MSG_COMPUTE chunk 0", make_compute(0, -1.6, 1.1, 64, 48),
         {0x08, 0x00,
          0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF9, 0xBF,
          0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF1, 0x3F,
          0x40, 0x30, 0x71}},
    };
    for (const worked_frame &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.msg), c.frame);
        message out = make_message(0);
        // Decodes the bytes written out in the table, not the encoder's output, so a mistake made
        // alike in both directions cannot cancel itself out.
        ASSERT_TRUE(decode(c.frame, &out));
        EXPECT_TRUE(payload_equal(out, c.msg));
    }
}

TEST(MessageEncode, DoubleTravelsLeastSignificantByteFirst)
{
    const bytes frame = encode(make_set_compute(-0.4, 0, 0, 0, 0));
    // One type byte, four doubles of 8 bytes, one byte for n and the checksum: 1 + 32 + 1 + 1 =
    // 35.
    ASSERT_EQ(frame.size(), 35u);
    // Byte 0 is the type, so the first double takes bytes 1 to 8. As an integer -0.4 is
    // 0xBFD999999999999A, whose lowest byte 0x9A has to come first.
    const bytes c_re(frame.begin() + 1, frame.begin() + 9);
    EXPECT_EQ(c_re, (bytes{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xD9, 0xBF}));
}

TEST(MessageWireSize, LengthsOfTheTenTypes)
{
    // Indexed by type value. Each length is the payload plus two bytes for type and checksum:
    // MSG_COMPUTE has 1 + 8 + 8 + 1 + 1 = 19 payload bytes and so 21 in all.
    const int expected[] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
    for (int t = 0; t < 10; ++t) {
        int len = -1;
        EXPECT_TRUE(message_wire_size(static_cast<uint8_t>(t), &len)) << t;
        EXPECT_EQ(len, expected[t]) << t;
        // The encoder produces frames of exactly that length.
        EXPECT_EQ(encode(one_of_each_type()[t]).size(), static_cast<size_t>(expected[t])) << t;
    }
}

TEST(MessageWireSize, RefusesEveryOtherByteAndLeavesLengthAlone)
{
    // 10 is the first value after MSG_COMPUTE_DATA, the highest message type.
    for (int t = 10; t < 256; ++t) {
        // A marker value that must survive the refusal. message_encode behaves differently for an
        // unknown type: it sets the length to 0.
        int len = 12345;
        EXPECT_FALSE(message_wire_size(static_cast<uint8_t>(t), &len)) << t;
        EXPECT_EQ(len, 12345) << t;
    }
}

TEST(MessageRoundTrip, EveryTypeGivesBackEveryField)
{
    for (const message &m : one_of_each_type()) {
        SCOPED_TRACE(int(m.type));
        message out = make_message(0);
        // An assertion that ends the test, since after a failed decode the payload in out would
        // mean nothing.
        ASSERT_TRUE(decode(encode(m), &out));
        EXPECT_TRUE(payload_equal(out, m));
    }
}

TEST(MessageRoundTrip, SpecialDoublesAreCopiedBitForBit)
{
    const uint64_t patterns[] = {
        0x8000000000000000ull, // -0.0
        0x7FF0000000000000ull, // +inf
        0xFFF0000000000000ull, // -inf
        0x7FF8000000000000ull, // quiet NaN
        0x7FF0000000000001ull, // signalling NaN, lowest payload bit
        0xFFF8DEADBEEF0001ull, // negative quiet NaN with a payload
        0x7FF4000000C0FFEEull, // signalling NaN with a payload
        0x0000000000000001ull, // smallest subnormal
        0x7FEFFFFFFFFFFFFFull, // largest finite
    };
    // Some floating-point units make a signalling NaN quiet when they load or convert it, so a
    // codec that treats these fields as numbers instead of bytes could alter the pattern.
    for (uint64_t bits : patterns) {
        SCOPED_TRACE(testing::Message() << std::hex << bits);
        const double v = from_bits(bits);

        // The same pattern goes into all four doubles, so that each field's own copy is put to the
        // test.
        message sc = make_set_compute(v, v, v, v, 0);
        message out = make_message(0);
        ASSERT_TRUE(decode(encode(sc), &out));
        EXPECT_EQ(to_bits(out.data.set_compute.c_re), bits);
        EXPECT_EQ(to_bits(out.data.set_compute.c_im), bits);
        EXPECT_EQ(to_bits(out.data.set_compute.d_re), bits);
        EXPECT_EQ(to_bits(out.data.set_compute.d_im), bits);

        message c = make_compute(0, v, v, 0, 0);
        // out still holds the decoded set_compute payload here, so the values checked next must
        // come from this second decode.
        ASSERT_TRUE(decode(encode(c), &out));
        EXPECT_EQ(to_bits(out.data.compute.re), bits);
        EXPECT_EQ(to_bits(out.data.compute.im), bits);
    }
}

TEST(MessageRoundTrip, PayloadValuesAreNotRangeChecked)
{
    // Zero sizes and an id of 255 pass in both directions. A successful decode therefore says
    // nothing about ranges, and code that uses the fields has to check them itself.
    const message cases[] = {
        make_compute(255, 0, 0, 0, 0),
        make_set_compute(0, 0, 0, 0, 0),
        make_compute_data(255, 255, 255, 255),
        make_version(255, 255, 255),
    };
    for (const message &m : cases) {
        SCOPED_TRACE(int(m.type));
        message out = make_message(0);
        ASSERT_TRUE(decode(encode(m), &out));
        EXPECT_TRUE(payload_equal(out, m));
    }
}

TEST(MessageRoundTrip, StartupTextIsNineBytesWithoutTerminator)
{
    message m = make_message(MSG_STARTUP);
    // Nine non-zero bytes: nothing may stop at a terminator.
    const uint8_t text[STARTUP_TEXT_LEN] = {0xFF, 'a', 0x01, 'b', 0x80, 'c', 0x7F, 'd', 0xFE};
    // The bytes go straight into the record because they are not a C string: there is no
    // terminating zero among them or after them.
    std::memcpy(m.data.startup.text, text, sizeof(text));
    const bytes frame = encode(m);
    ASSERT_EQ(frame.size(), 11u);
    // Byte 0 is the type and byte 10 the checksum, which leaves bytes 1 to 9 for the text.
    EXPECT_EQ(bytes(frame.begin() + 1, frame.begin() + 10), bytes(text, text + sizeof(text)));
    message out = make_message(0);
    ASSERT_TRUE(decode(frame, &out));
    EXPECT_EQ(0, std::memcmp(out.data.startup.text, text, sizeof(text)));
}

// ---------------------------------------------------------------------------
// Encoder refusals.

TEST(MessageEncode, MissingArgumentsOrSmallBufferAreRefusedWithLengthUntouched)
{
    const message m = make_set_compute(1, 2, 3, 4, 5);
    uint8_t buf[sizeof(message) + 8];
    std::memset(buf, 0xEE, sizeof(buf));
    // Kept through all the refusals below: bad arguments must leave the length as the caller had
    // it.
    int len = 777;

    EXPECT_FALSE(message_encode(nullptr, buf, sizeof(buf), &len));
    EXPECT_EQ(len, 777);
    EXPECT_FALSE(message_encode(&m, nullptr, sizeof(buf), &len));
    EXPECT_EQ(len, 777);

    // 35 bytes would hold this frame, but the buffer must hold a record.
    const int too_small[] = {0, -1, 1, 35, static_cast<int>(sizeof(message)) - 1};
    for (int size : too_small) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(message_encode(&m, buf, size, &len));
        EXPECT_EQ(len, 777);
    }
    // The buffer is filled once and checked once after all the refusals, so a write by any of them
    // would still show here.
    for (uint8_t b : buf) {
        ASSERT_EQ(b, 0xEE) << "a refused encode wrote into the buffer";
    }

    // The limit is inclusive. Record and buffer are the same as before, so the refusals in the
    // loop came from the size alone.
    EXPECT_TRUE(message_encode(&m, buf, sizeof(message), &len));
    EXPECT_EQ(len, 35);
}

TEST(MessageEncode, NonMessageTypeSetsLengthZeroAndWritesNothing)
{
    for (int t : {int(REPLY_NONE), 11, 127, 255}) {
        SCOPED_TRACE(t);
        message m = make_message(static_cast<uint8_t>(t));
        uint8_t buf[sizeof(message)];
        std::memset(buf, 0xEE, sizeof(buf));
        int len = 777;
        EXPECT_FALSE(message_encode(&m, buf, sizeof(buf), &len));
        // The arguments are good and only the type is refused; in that case the length does
        // change, from 777 to 0.
        EXPECT_EQ(len, 0);
        for (uint8_t b : buf) {
            ASSERT_EQ(b, 0xEE);
        }
    }
}

TEST(MessageEncode, BytesBehindTheFrameAreUntouched)
{
    for (const message &m : one_of_each_type()) {
        SCOPED_TRACE(int(m.type));
        uint8_t buf[sizeof(message) + 16];
        std::memset(buf, 0xEE, sizeof(buf));
        int len = 0;
        ASSERT_TRUE(message_encode(&m, buf, sizeof(buf), &len));
        // Starts at the frame's end, not at the end of a record: although the encoder demands room
        // for a whole record, it may not use the spare bytes as scratch space.
        for (size_t i = static_cast<size_t>(len); i < sizeof(buf); ++i) {
            EXPECT_EQ(buf[i], 0xEE) << "byte " << i;
        }
    }
}

TEST(MessageEncode, ChecksumComesFromTheFrameNotFromTheRecord)
{
    message m = make_compute_data(0, 1, 2, 3);
    // A deliberately wrong checksum. The right one follows from the frame: 09 + 00 + 01 + 02 + 03
    // = 0x0F, and 0xFF - 0x0F = 0xF0.
    m.cksum = 0x42;
    EXPECT_EQ(encode(m), (bytes{0x09, 0x00, 0x01, 0x02, 0x03, 0xF0}));
    // The computed checksum is not written back into the record either.
    EXPECT_EQ(m.cksum, 0x42);
}

// ---------------------------------------------------------------------------
// Decoder refusals.

TEST(MessageDecode, ZeroOrNegativeLengthIsRefusedWithoutReadingTheBuffer)
{
    message m = make_message(0);
    // Gives the whole record a known pattern, so that the memcmp at the end notices a write to any
    // member.
    std::memset(&m, 0xA5, sizeof(m));
    const message before = m;
    // A null buffer: any read of it would crash the test.
    EXPECT_FALSE(message_decode(nullptr, 0, &m));
    // Converted to an unsigned size, a negative length would become huge, so it has to be refused
    // before it serves as a count.
    EXPECT_FALSE(message_decode(nullptr, -1, &m));
    EXPECT_FALSE(message_decode(nullptr, -1000, &m));
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(m)));
}

TEST(MessageDecode, EveryTypeByteInATwoByteFrame)
{
    // {t, ~t} always sums to 0xFF; only the five two-byte types match.
    for (int t = 0; t < 256; ++t) {
        // The cast keeps the low byte of the complement: for t = 5 that is 0xFA, and 0x05 + 0xFA =
        // 0xFF.
        const bytes frame = {static_cast<uint8_t>(t), static_cast<uint8_t>(~t)};
        message m = make_message(0xEE);
        EXPECT_EQ(decode(frame, &m), t <= MSG_GET_VERSION) << t;
        // This holds for refused frames too, so a caller must go by the return value and not by
        // the type found in the record.
        EXPECT_EQ(m.type, t) << "the type is stored once the checksum holds";
    }
}

TEST(MessageDecode, EveryTypeByteAtEachFrameLength)
{
    // A frame of every length in the table, payload zero, valid checksum:
    // only the type whose length it is decodes.
    for (int len : {2, 5, 11, 35, 21, 6}) {
        for (int t = 0; t < 256; ++t) {
            bytes frame(static_cast<size_t>(len), 0);
            frame[0] = static_cast<uint8_t>(t);
            // The zeros in between add nothing, so the first and last byte alone bring the sum to
            // 0xFF at any length.
            frame[len - 1] = static_cast<uint8_t>(~t);
            int type_len = 0;
            // The expected outcome comes from message_wire_size, whose lengths have a test of
            // their own. For an unknown type it returns false and type_len is not looked at.
            const bool matches = message_wire_size(static_cast<uint8_t>(t), &type_len) && type_len == len;
            message m = make_message(0xEE);
            EXPECT_EQ(decode(frame, &m), matches) << "type " << t << " length " << len;
        }
    }
}

TEST(MessageDecode, ChecksumRightButLengthOrTypeWrong)
{
    message m = make_message(0);
    std::memset(&m, 0xA5, sizeof(m));
    message before = m;

    // 05 FA: sums to 0xFF, but MSG_VERSION is five bytes long.
    EXPECT_FALSE(decode({0x05, 0xFA}, &m));
    EXPECT_EQ(m.type, 0x05);
    // Puts the one permitted change back, so that the whole record can be compared in a single
    // step.
    m.type = before.type;
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(m))) << "only the type may change";

    // 0A F5: sums to 0xFF, but 10 is no message type.
    EXPECT_FALSE(decode({0x0A, 0xF5}, &m));
    EXPECT_EQ(m.type, 0x0A);
    m.type = before.type;
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(m))) << "only the type may change";

    // A valid frame with one zero byte appended still sums to 0xFF.
    bytes longer = encode(make_compute_data(1, 2, 3, 4));
    longer.push_back(0x00);
    // Seven bytes against the six of MSG_COMPUTE_DATA: the length must match exactly, and a
    // surplus is refused just like a shortage.
    EXPECT_FALSE(decode(longer, &m));
    EXPECT_EQ(m.type, MSG_COMPUTE_DATA);
    m.type = before.type;
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(m)));
}

TEST(MessageDecode, ChecksumFailureLeavesTheRecordUntouched)
{
    message m = make_message(0);
    std::memset(&m, 0xA5, sizeof(m));
    const message before = m;
    bytes frame = encode(make_version(1, 0, 1));
    // Turns the checksum 0xF8 into 0xF9, so the sum becomes 0x100 and its low byte 0x00 instead of
    // 0xFF.
    frame[4] ^= 0x01;
    EXPECT_FALSE(decode(frame, &m));
    // Compared without restoring the type first: when the checksum fails, not even the type is
    // stored.
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(m)));
}

TEST(MessageDecode, EveryPrefixOfEveryFrameIsRefused)
{
    for (const message &m : one_of_each_type()) {
        const bytes frame = encode(m);
        // A prefix keeps the type byte, so its length cannot be the one that type requires, even
        // if its bytes happened to add up to 0xFF. Length zero has a test of its own.
        for (size_t n = 1; n < frame.size(); ++n) {
            message out = make_message(0xEE);
            EXPECT_FALSE(message_decode(frame.data(), static_cast<int>(n), &out))
                << "type " << int(m.type) << " prefix " << n;
        }
    }
}

TEST(MessageDecode, EverySingleByteChangeIsRefused)
{
    for (const message &m : one_of_each_type()) {
        const bytes frame = encode(m);
        for (size_t pos = 0; pos < frame.size(); ++pos) {
            for (int v = 0; v < 256; ++v) {
                // The original value would leave the frame valid. Any other value shifts the sum
                // by 1 to 255 in either direction, which is never a multiple of 256, so the
                // checksum catches it.
                if (v == frame[pos]) {
                    continue;
                }
                bytes bad = frame;
                bad[pos] = static_cast<uint8_t>(v);
                message out = make_message(0xEE);
                ASSERT_FALSE(decode(bad, &out))
                    << "type " << int(m.type) << " byte " << pos << " set to " << v;
            }
        }
    }
}

TEST(MessageDecode, SwappedPayloadBytesPassTheChecksum)
{
    // The sum does not see the order: a swap inside the payload decodes,
    // with the fields swapped; a swap that moves the type byte does not.
    bytes frame = encode(make_compute_data(1, 2, 3, 4));
    // Exchanges cid and iter: 09 01 02 03 04 EC becomes 09 04 02 03 01 EC, with the same sum.
    std::swap(frame[1], frame[4]);
    message out = make_message(0);
    ASSERT_TRUE(decode(frame, &out));
    EXPECT_EQ(out.data.compute_data.cid, 4);
    EXPECT_EQ(out.data.compute_data.iter, 1);

    bytes moved = encode(make_compute_data(1, 2, 3, 4));
    // The type byte is now 1, MSG_ERROR. The sum still holds, but that type is two bytes long and
    // the frame has six.
    std::swap(moved[0], moved[1]);
    EXPECT_FALSE(decode(moved, &out));
}

TEST(MessageDecode, SuccessLeavesChecksumAndUnusedBytesAlone)
{
    // Two fills, because a byte the decoder wrongly wrote could happen to equal one of them, but
    // not both.
    for (const uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
        for (const message &m : one_of_each_type()) {
            SCOPED_TRACE(testing::Message() << "type " << int(m.type) << " fill " << int(fill));
            message out;
            std::memset(&out, fill, sizeof(out));
            ASSERT_TRUE(decode(encode(m), &out));
            EXPECT_EQ(out.type, m.type);
            // The received checksum is verified but not stored, so the member keeps what the
            // caller had in it.
            EXPECT_EQ(out.cksum, fill);
            EXPECT_TRUE(payload_equal(out, m));

            // Every byte of the record outside `type` and the type's fields.
            std::vector<bool> used(sizeof(message), false);
            // Marked by hand because payload_fields lists only the payload. The checksum stays
            // unmarked and is therefore checked again in the loop below.
            used[offsetof(message, type)] = true;
            for (const field &f : payload_fields(m.type)) {
                for (size_t i = 0; i < f.size; ++i) {
                    used[f.offset + i] = true;
                }
            }
            const auto *raw = reinterpret_cast<const uint8_t *>(&out);
            for (size_t i = 0; i < sizeof(message); ++i) {
                // What is left are the checksum, any padding and the part of data that this type
                // does not use.
                if (!used[i]) {
                    EXPECT_EQ(raw[i], fill) << "record byte " << i;
                }
            }
        }
    }
}

} // namespace
