#pragma once
// Message protocol: the in-memory record and its fixed-length checksummed
// frame. A frame is the type byte, the payload packed in field order without
// padding (doubles as IEEE 754 binary64, least significant byte first) and
// one checksum byte, the bitwise NOT of the 8-bit sum of all bytes before it.
// There is no start marker: a frame is recognised by its type byte alone.

#include <cstdint>

enum message_type : uint8_t {
    MSG_OK = 0,          // module -> application: acknowledges a request
    MSG_ERROR = 1,       // module -> application: reports an error
    MSG_ABORT = 2,       // both ways: abort the running computation
    MSG_DONE = 3,        // module -> application: the requested chunk is finished
    MSG_GET_VERSION = 4, // application -> module
    MSG_VERSION = 5,     // module -> application: `version`
    MSG_STARTUP = 6,     // module -> application: `startup`
    MSG_SET_COMPUTE = 7, // application -> module: `set_compute`
    MSG_COMPUTE = 8,     // application -> module: `compute`
    MSG_COMPUTE_DATA = 9 // module -> application: `compute_data`
};

// Type of a reply record that holds nothing to send; never on the wire.
constexpr uint8_t REPLY_NONE = 10;

constexpr int STARTUP_TEXT_LEN = 9;

struct msg_version {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
};

struct msg_startup {
    uint8_t text[STARTUP_TEXT_LEN]; // exactly nine bytes, no terminator
};

struct msg_set_compute {
    double c_re; // Julia constant, real part
    double c_im; // Julia constant, imaginary part
    double d_re; // step from one pixel column to the next
    double d_im; // step from one pixel row to the next
    uint8_t n;   // iteration limit
};

struct msg_compute {
    uint8_t cid;  // chunk id
    double re;    // point of the chunk's pixel in column 0, row 0
    double im;
    uint8_t n_re; // chunk width in pixels
    uint8_t n_im; // chunk height in pixels
};

struct msg_compute_data {
    uint8_t cid;  // chunk id
    uint8_t i_re; // column within the chunk
    uint8_t i_im; // row within the chunk
    uint8_t iter; // iteration count of that pixel
};

struct message {
    uint8_t type;
    union {
        msg_version version;
        msg_startup startup;
        msg_set_compute set_compute;
        msg_compute compute;
        msg_compute_data compute_data;
    } data;
    uint8_t cksum; // part of the record only: neither encode nor decode touch it
};

// "MSG_OK" ... "MSG_COMPUTE_DATA" for the ten message types; nullptr for
// any other value.
const char *message_type_name(uint8_t type);

// Frame length of `type`: stores it in *len and returns true for the ten
// message types; returns false and leaves *len alone for any other value.
bool message_wire_size(uint8_t type, int *len);

// Encodes `msg` into `buf`. Returns false without touching *len when an
// argument is missing or `size` < sizeof(message); sets *len to 0 and returns
// false for a type above 9; otherwise writes the frame, sets *len to its
// length and returns true. Bytes of `buf` behind the frame are not touched.
bool message_encode(const message *msg, uint8_t *buf, int size, int *len);

// Decodes one frame of `size` bytes into `msg`. Returns false when the length
// is not positive or the checksum fails (the record is untouched), or when the
// type is not a message type or `size` is not its frame length (only `type`
// has been overwritten). On success copies the type's payload; `cksum` and the
// payload bytes the type does not use keep what they held.
bool message_decode(const uint8_t *buf, int size, message *msg);
