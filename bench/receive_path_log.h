// The file in which receive_path_shim.so records the frames comp_module
// writes; read back by `receive_path_tool frames`. Both sides are built
// together, so the layout is simply the native one of these structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace receive_path_log {

constexpr uint64_t MAGIC = 0x3168746170766372; // "rcvpath1"
// Frames other than MSG_COMPUTE_DATA are few (one MSG_OK and one MSG_DONE
// per chunk, the announcement); 64 Ki of them is far more than a picture.
constexpr uint64_t CAPACITY = 65536;

struct header {
    uint64_t magic;
    uint64_t capacity;
    uint64_t data_frames;  // MSG_COMPUTE_DATA frames written
    uint64_t records;      // other frames written (may exceed capacity)
    uint64_t lost;         // other frames that found no free record
    uint64_t other_writes; // write() calls that were not one whole frame
};

struct record {
    int64_t ns;      // CLOCK_MONOTONIC just before the write
    uint32_t type;   // the frame's type byte
    uint32_t length; // bytes in the write
};

constexpr size_t file_size(uint64_t capacity)
{
    return sizeof(header) + capacity * sizeof(record);
}

} // namespace receive_path_log
