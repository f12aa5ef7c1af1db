// Fuzz harness of the frame codec.
//
// Decoding: any bytes go into message_decode, which must accept them exactly
// when the type byte, the length and the checksum are right; the fields must
// equal, bit for bit, what an independent little-endian reading of the frame
// gives; nothing else of the record may change; re-encoding the record must
// give the same bytes back.
// Encoding: the same bytes, taken as a record and a buffer size, go into
// message_encode, which must refuse a missing record, a missing or too small
// buffer and a type above 9 without writing, and otherwise write exactly the
// frame of an independent encoder and nothing behind it. Every buffer is a
// heap array of its exact size, so a write or read past it stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "message.h"

namespace {

constexpr uint8_t FILL = 0xA5; // what the record and the buffers hold before a call

#define REQUIRE(cond)                                                                                          \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            __builtin_trap();                                                                                  \
        }                                                                                                      \
    } while (0)

// Frame length of each type, 0 for a byte that is no type.
int model_length(uint8_t type)
{
    static const int lengths[10] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
    return type < 10 ? lengths[type] : 0;
}

uint8_t model_sum(const uint8_t *p, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<uint8_t>(sum & 0xFF);
}

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

uint64_t bits_of(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, sizeof(v));
    return v;
}

// A field of the record: where it lies and how many bytes it has.
struct span {
    size_t at;
    size_t len;
};

// The record bytes that decoding a frame of `type` may write: the type and
// the type's payload fields (never padding, never cksum).
std::vector<span> written_by(uint8_t type)
{
    std::vector<span> s = {{offsetof(message, type), 1}};
    const size_t d = offsetof(message, data);
    switch (type) {
    case MSG_VERSION:
        s.push_back({d + offsetof(msg_version, major), 1});
        s.push_back({d + offsetof(msg_version, minor), 1});
        s.push_back({d + offsetof(msg_version, patch), 1});
        break;
    case MSG_STARTUP:
        s.push_back({d + offsetof(msg_startup, text), STARTUP_TEXT_LEN});
        break;
    case MSG_SET_COMPUTE:
        s.push_back({d + offsetof(msg_set_compute, c_re), 8});
        s.push_back({d + offsetof(msg_set_compute, c_im), 8});
        s.push_back({d + offsetof(msg_set_compute, d_re), 8});
        s.push_back({d + offsetof(msg_set_compute, d_im), 8});
        s.push_back({d + offsetof(msg_set_compute, n), 1});
        break;
    case MSG_COMPUTE:
        s.push_back({d + offsetof(msg_compute, cid), 1});
        s.push_back({d + offsetof(msg_compute, re), 8});
        s.push_back({d + offsetof(msg_compute, im), 8});
        s.push_back({d + offsetof(msg_compute, n_re), 1});
        s.push_back({d + offsetof(msg_compute, n_im), 1});
        break;
    case MSG_COMPUTE_DATA:
        s.push_back({d + offsetof(msg_compute_data, cid), 1});
        s.push_back({d + offsetof(msg_compute_data, i_re), 1});
        s.push_back({d + offsetof(msg_compute_data, i_im), 1});
        s.push_back({d + offsetof(msg_compute_data, iter), 1});
        break;
    default:
        break;
    }
    return s;
}

// Every byte of `m` outside `allowed` still holds FILL.
bool untouched_except(const message &m, const std::vector<span> &allowed)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m);
    for (size_t i = 0; i < sizeof(message); ++i) {
        bool may_change = false;
        for (const span &s : allowed) {
            may_change = may_change || (i >= s.at && i < s.at + s.len);
        }
        if (!may_change && p[i] != FILL) {
            return false;
        }
    }
    return true;
}

// The frame's payload read independently, compared field by field.
bool fields_match(const message &m, const uint8_t *f)
{
    switch (f[0]) {
    case MSG_VERSION:
        return m.data.version.major == f[1] && m.data.version.minor == f[2] && m.data.version.patch == f[3];
    case MSG_STARTUP:
        return std::memcmp(m.data.startup.text, f + 1, STARTUP_TEXT_LEN) == 0;
    case MSG_SET_COMPUTE:
        return bits_of(m.data.set_compute.c_re) == le64(f + 1) && bits_of(m.data.set_compute.c_im) == le64(f + 9) &&
               bits_of(m.data.set_compute.d_re) == le64(f + 17) && bits_of(m.data.set_compute.d_im) == le64(f + 25) &&
               m.data.set_compute.n == f[33];
    case MSG_COMPUTE:
        return m.data.compute.cid == f[1] && bits_of(m.data.compute.re) == le64(f + 2) &&
               bits_of(m.data.compute.im) == le64(f + 10) && m.data.compute.n_re == f[18] &&
               m.data.compute.n_im == f[19];
    case MSG_COMPUTE_DATA:
        return m.data.compute_data.cid == f[1] && m.data.compute_data.i_re == f[2] &&
               m.data.compute_data.i_im == f[3] && m.data.compute_data.iter == f[4];
    default:
        return true; // no payload
    }
}

void put_le64(uint8_t *p, double d)
{
    uint64_t v = bits_of(d);
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The frame of `m` written independently; empty for a type above 9.
std::vector<uint8_t> model_frame(const message &m)
{
    const int len = model_length(m.type);
    if (len == 0) {
        return {};
    }
    std::vector<uint8_t> f(static_cast<size_t>(len), 0);
    f[0] = m.type;
    switch (m.type) {
    case MSG_VERSION:
        f[1] = m.data.version.major;
        f[2] = m.data.version.minor;
        f[3] = m.data.version.patch;
        break;
    case MSG_STARTUP:
        std::memcpy(&f[1], m.data.startup.text, STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        put_le64(&f[1], m.data.set_compute.c_re);
        put_le64(&f[9], m.data.set_compute.c_im);
        put_le64(&f[17], m.data.set_compute.d_re);
        put_le64(&f[25], m.data.set_compute.d_im);
        f[33] = m.data.set_compute.n;
        break;
    case MSG_COMPUTE:
        f[1] = m.data.compute.cid;
        put_le64(&f[2], m.data.compute.re);
        put_le64(&f[10], m.data.compute.im);
        f[18] = m.data.compute.n_re;
        f[19] = m.data.compute.n_im;
        break;
    case MSG_COMPUTE_DATA:
        f[1] = m.data.compute_data.cid;
        f[2] = m.data.compute_data.i_re;
        f[3] = m.data.compute_data.i_im;
        f[4] = m.data.compute_data.iter;
        break;
    default:
        break;
    }
    f[static_cast<size_t>(len) - 1] = static_cast<uint8_t>(~model_sum(f.data(), static_cast<size_t>(len) - 1));
    return f;
}

void fuzz_decode(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the frame stops the run; size
    // 0 is passed with no buffer behind it at all.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t *frame = size == 0 ? nullptr : copy.data();
    const int len = static_cast<int>(size);

    message m;
    std::memset(&m, FILL, sizeof(m));
    const bool accepted = message_decode(frame, len, &m);

    const bool checksum_ok = size > 0 && model_sum(frame, size) == 0xFF;
    const bool valid = checksum_ok && model_length(frame[0]) == len;
    REQUIRE(accepted == valid);
    if (!checksum_ok) {
        REQUIRE(untouched_except(m, {}));
        return;
    }
    if (!valid) {
        REQUIRE(m.type == frame[0]);
        REQUIRE(untouched_except(m, {{offsetof(message, type), 1}}));
        return;
    }
    REQUIRE(m.type == frame[0]);
    REQUIRE(fields_match(m, frame));
    REQUIRE(untouched_except(m, written_by(frame[0])));

    std::vector<uint8_t> out(sizeof(message), FILL);
    int out_len = -1;
    REQUIRE(message_encode(&m, out.data(), static_cast<int>(out.size()), &out_len));
    REQUIRE(out_len == len);
    REQUIRE(std::memcmp(out.data(), frame, size) == 0);
    for (size_t i = size; i < out.size(); ++i) {
        REQUIRE(out[i] == FILL);
    }
}

void fuzz_encode(const uint8_t *data, size_t size)
{
    if (size < 1 + sizeof(message)) {
        return;
    }
    // The first byte chooses the buffer: none, or 0 to 63 bytes.
    const bool no_buffer = data[0] == 0xFF;
    const size_t buf_size = data[0] % 64;
    message m;
    std::memcpy(&m, data + 1, sizeof(m));

    std::vector<uint8_t> buf(buf_size, FILL);
    uint8_t *out = no_buffer || buf_size == 0 ? nullptr : buf.data();
    int out_len = -1;
    const bool wrote = message_encode(&m, out, static_cast<int>(buf_size), &out_len);

    const bool refused_early = out == nullptr || buf_size < sizeof(message);
    if (refused_early) {
        REQUIRE(!wrote && out_len == -1);
    } else if (m.type > 9) {
        REQUIRE(!wrote && out_len == 0);
    } else {
        const std::vector<uint8_t> want = model_frame(m);
        REQUIRE(wrote && out_len == static_cast<int>(want.size()));
        REQUIRE(std::memcmp(buf.data(), want.data(), want.size()) == 0);
    }
    const size_t from = wrote ? static_cast<size_t>(out_len) : 0;
    for (size_t i = from; i < buf.size(); ++i) {
        REQUIRE(buf[i] == FILL);
    }

    // A missing record is refused before anything is looked at.
    out_len = -1;
    REQUIRE(!message_encode(nullptr, out, static_cast<int>(buf_size), &out_len) && out_len == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_decode(data, size);
    fuzz_encode(data, size);
    return 0;
}
