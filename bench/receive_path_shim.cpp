// receive_path_shim.so: preloaded into comp_module by bench/receive_path.sh.
// It wraps write() and records every complete frame the module writes, so
// that the benchmark can pair each MSG_DONE with the line control_app logs
// for it and count exactly how many frames the application was sent.
//
// The record lives in a file mapped shared (RECEIVE_PATH_WRITE_LOG names
// it): no system call is added to the module's writes and the record
// survives however the process ends. Layout (native endianness, read by
// `receive_path_tool frames`):
//   header:  magic, capacity, count of MSG_COMPUTE_DATA frames, count of
//            records, count of records that did not fit, count of writes
//            that were not one complete frame (all uint64)
//   records: { int64 ns of CLOCK_MONOTONIC, uint32 type, uint32 length }
//            for every frame other than MSG_COMPUTE_DATA
// The time is read just before the real write(), so a latency measured
// from it includes the write call itself.
//
// Without RECEIVE_PATH_WRITE_LOG, or when the file cannot be set up, the
// wrapper only forwards to the real write().

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "receive_path_log.h"

namespace {

using write_fn = ssize_t (*)(int, const void *, size_t);

write_fn real_write = nullptr;
receive_path_log::header *log_header = nullptr;
receive_path_log::record *log_records = nullptr;

// Frame length by type byte (0-9); 0 for type bytes that are no frame.
constexpr size_t FRAME_LENGTH[] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
constexpr uint8_t MSG_COMPUTE_DATA = 9;

bool is_frame(const uint8_t *bytes, size_t n)
{
    if (n == 0 || bytes[0] >= sizeof(FRAME_LENGTH) / sizeof(FRAME_LENGTH[0]) ||
        FRAME_LENGTH[bytes[0]] != n) {
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum == 0xFF;
}

write_fn find_real_write()
{
    return reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
}

__attribute__((constructor)) void set_up()
{
    real_write = find_real_write();
    const char *path = getenv("RECEIVE_PATH_WRITE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror("receive_path_shim: open");
        return;
    }
    size_t size = receive_path_log::file_size(receive_path_log::CAPACITY);
    void *map = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) {
        perror("receive_path_shim: mapping the record");
        return;
    }
    log_header = static_cast<receive_path_log::header *>(map);
    log_records = reinterpret_cast<receive_path_log::record *>(static_cast<char *>(map) +
                                                               sizeof(receive_path_log::header));
    log_header->capacity = receive_path_log::CAPACITY;
    log_header->magic = receive_path_log::MAGIC;
}

void note(const void *buf, size_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(buf);
    if (!is_frame(bytes, n)) {
        std::atomic_ref<uint64_t>(log_header->other_writes).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (bytes[0] == MSG_COMPUTE_DATA) {
        std::atomic_ref<uint64_t>(log_header->data_frames).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t slot = std::atomic_ref<uint64_t>(log_header->records).fetch_add(1, std::memory_order_relaxed);
    if (slot >= log_header->capacity) {
        std::atomic_ref<uint64_t>(log_header->lost).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    log_records[slot] = {static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec, bytes[0],
                         static_cast<uint32_t>(n)};
}

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    if (real_write == nullptr) { // called before the constructor ran
        real_write = find_real_write();
    }
    if (log_header != nullptr && buf != nullptr) {
        note(buf, n);
    }
    return real_write(fd, buf, n);
}
