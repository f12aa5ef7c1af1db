#pragma once
// Integers as bytes, least significant byte first, whatever the host's order:
// the order of the protocol's doubles and of frame_tap's record.

#include <cstdint>

// Stores the low `count` bytes of `v` at p[0 .. count).
inline void put_le(uint8_t *p, uint64_t v, int count)
{
    for (int i = 0; i < count; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The value of the `count` bytes at p.
inline uint64_t get_le(const uint8_t *p, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}
