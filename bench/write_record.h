// The file in which write_record_shim.so records the frames comp_module
// writes; read back by `picture_probe frames`. Both sides are built
// together, so the layout is simply the native one of these structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace write_record {

constexpr uint64_t MAGIC = 0x3264726f63657277; // "wrecord2"
// Frames other than MSG_COMPUTE_DATA are few (one MSG_OK and one MSG_DONE
// per chunk, the announcement); 64 Ki of them is far more than a picture.
constexpr uint64_t CAPACITY = 65536;

struct header {
    uint64_t magic;
    uint64_t capacity;
    uint64_t writes;        // write() calls looked at (to JULIA_WRITE_PIPE, else descriptors above 2)
    uint64_t data_writes;   // those that held MSG_COMPUTE_DATA frames
    uint64_t data_frames;   // MSG_COMPUTE_DATA frames in them
    uint64_t broken_writes; // write() calls that were not whole frames
    uint64_t records;       // other frames written (may exceed capacity)
    uint64_t lost;          // other frames that found no free record
};

struct record {
    int64_t ns;    // CLOCK_MONOTONIC just before the write that held it
    uint32_t type; // the frame's type byte
    uint32_t size; // bytes in that write
};

constexpr size_t file_size(uint64_t capacity)
{
    return sizeof(header) + capacity * sizeof(record);
}

} // namespace write_record
