#include "message.h"

#include <bit>
#include <cstring>

#include "le_bytes.h"

namespace {

// Doubles travel least significant byte first whatever the host's order.
void put_double(uint8_t *p, double v)
{
    put_le(p, std::bit_cast<uint64_t>(v), 8);
}

double get_double(const uint8_t *p)
{
    return std::bit_cast<double>(get_le(p, 8));
}

uint8_t sum_bytes(const uint8_t *buf, int count)
{
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // The sum wraps modulo 256: 0xFF plus 2 gives 1.
        sum = static_cast<uint8_t>(sum + buf[i]);
    }
    return sum;
}

const char *const TYPE_NAMES[] = {
    "MSG_OK",      "MSG_ERROR",   "MSG_ABORT",       "MSG_DONE",    "MSG_GET_VERSION",
    "MSG_VERSION", "MSG_STARTUP", "MSG_SET_COMPUTE", "MSG_COMPUTE", "MSG_COMPUTE_DATA",
};

} // namespace

const char *message_type_name(uint8_t type)
{
    return type <= MSG_COMPUTE_DATA ? TYPE_NAMES[type] : nullptr;
}

bool message_wire_size(uint8_t type, int *len)
{
    switch (type) {
    case MSG_OK:
    case MSG_ERROR:
    case MSG_ABORT:
    case MSG_DONE:
    case MSG_GET_VERSION:
        *len = 2;
        return true;
    case MSG_VERSION:
        *len = 5;
        return true;
    case MSG_STARTUP:
        *len = 2 + STARTUP_TEXT_LEN;
        return true;
    // Type, four doubles of 8 bytes, the limit and the checksum: 1 + 32 + 1 + 1 = 35.
    case MSG_SET_COMPUTE:
        *len = 35;
        return true;
    // Type, chunk id, two doubles, two sizes and the checksum: 1 + 1 + 16 + 2 + 1 = 21.
    case MSG_COMPUTE:
        *len = 21;
        return true;
    case MSG_COMPUTE_DATA:
        *len = 6;
        return true;
    default:
        return false;
    }
}

bool message_encode(const message *msg, uint8_t *buf, int size, int *len)
{
    // The buffer must have room for a whole record, even when the frame is only two bytes long.
    if (msg == nullptr || buf == nullptr || size < static_cast<int>(sizeof(message))) {
        return false;
    }
    *len = 0;
    int frame_len = 0;
    if (!message_wire_size(msg->type, &frame_len)) {
        return false;
    }
    switch (msg->type) {
    case MSG_VERSION:
        buf[1] = msg->data.version.major;
        buf[2] = msg->data.version.minor;
        buf[3] = msg->data.version.patch;
        break;
    case MSG_STARTUP:
        std::memcpy(buf + 1, msg->data.startup.text, STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        put_double(buf + 1, msg->data.set_compute.c_re);
        put_double(buf + 9, msg->data.set_compute.c_im);
        put_double(buf + 17, msg->data.set_compute.d_re);
        put_double(buf + 25, msg->data.set_compute.d_im);
        buf[33] = msg->data.set_compute.n;
        break;
    case MSG_COMPUTE:
        buf[1] = msg->data.compute.cid;
        put_double(buf + 2, msg->data.compute.re);
        put_double(buf + 10, msg->data.compute.im);
        buf[18] = msg->data.compute.n_re;
        buf[19] = msg->data.compute.n_im;
        break;
    case MSG_COMPUTE_DATA:
        buf[1] = msg->data.compute_data.cid;
        buf[2] = msg->data.compute_data.i_re;
        buf[3] = msg->data.compute_data.i_im;
        buf[4] = msg->data.compute_data.iter;
        break;
    default: // no payload
        break;
    }
    buf[0] = msg->type;
    // Comes last because the sum covers the type byte and the payload. For MSG_GET_VERSION the sum
    // is 4, so the checksum is 0xFB.
    buf[frame_len - 1] = static_cast<uint8_t>(~sum_bytes(buf, frame_len - 1));
    *len = frame_len;
    return true;
}

bool message_decode(const uint8_t *buf, int size, message *msg)
{
    if (size <= 0) {
        return false;
    }
    // The checksum is included in this sum: a sum s plus its complement 255 - s gives 0xFF, as in
    // 0x04 + 0xFB.
    if (sum_bytes(buf, size) != 0xFF) {
        return false;
    }
    msg->type = buf[0];
    int frame_len = 0;
    // A matching sum does not prove the length: the single byte 0xFF passes it too. Requiring the
    // exact frame length keeps the fixed offsets below inside `size` bytes.
    if (!message_wire_size(msg->type, &frame_len) || frame_len != size) {
        return false;
    }
    switch (msg->type) {
    case MSG_VERSION:
        msg->data.version.major = buf[1];
        msg->data.version.minor = buf[2];
        msg->data.version.patch = buf[3];
        break;
    case MSG_STARTUP:
        std::memcpy(msg->data.startup.text, buf + 1, STARTUP_TEXT_LEN);
        break;
    case MSG_SET_COMPUTE:
        msg->data.set_compute.c_re = get_double(buf + 1);
        msg->data.set_compute.c_im = get_double(buf + 9);
        msg->data.set_compute.d_re = get_double(buf + 17);
        msg->data.set_compute.d_im = get_double(buf + 25);
        msg->data.set_compute.n = buf[33];
        break;
    case MSG_COMPUTE:
        msg->data.compute.cid = buf[1];
        msg->data.compute.re = get_double(buf + 2);
        msg->data.compute.im = get_double(buf + 10);
        msg->data.compute.n_re = buf[18];
        msg->data.compute.n_im = buf[19];
        break;
    case MSG_COMPUTE_DATA:
        msg->data.compute_data.cid = buf[1];
        msg->data.compute_data.i_re = buf[2];
        msg->data.compute_data.i_im = buf[3];
        msg->data.compute_data.iter = buf[4];
        break;
    default:
        break;
    }
    return true;
}
