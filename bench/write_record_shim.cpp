// write_record_shim.so: preloaded into comp_module by bench/compare.sh.
// It wraps write() and parses every write to the module's output pipe into
// the frames it holds: it counts the MSG_COMPUTE_DATA frames and records
// the time of every other frame, so that the benchmark can pair each
// MSG_DONE with the line control_app logs for it. A write holds any number
// of whole frames (a row of a chunk: 64 MSG_COMPUTE_DATA in one write); one
// that is not whole, valid frames is only counted as broken.
//
// JULIA_WRITE_PIPE names that pipe (without it, every descriptor above 2 is
// taken for it; 0-2 are the module's terminal and log), so that the
// module's other writes (the byte that wakes its receiver at quit) are left
// alone.
//
// The record lives in a file mapped shared (JULIA_WRITE_RECORD names it):
// no system call is added to the module's writes but one fstat per
// descriptor at its first write, and the record survives however the
// process ends. Layout: write_record.h. The time is read just before the
// real write(), so a lag measured from it includes the write.
//
// Without JULIA_WRITE_RECORD, or when the file cannot be set up, the
// wrapper only forwards to the real write().

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "write_record.h"

namespace {

using write_fn = ssize_t (*)(int, const void *, size_t);

write_fn real_write = nullptr;

// The pipe looked at (JULIA_WRITE_PIPE), and what each descriptor is found
// to be at its first write: 0 not known yet, 1 that pipe, 2 anything else.
bool pipe_named = false;
dev_t pipe_dev = 0;
ino_t pipe_ino = 0;
constexpr int KNOWN_FDS = 1024;
unsigned char fd_kind[KNOWN_FDS];

bool looked_at(int fd)
{
    if (!pipe_named) {
        return true;
    }
    if (fd >= KNOWN_FDS) {
        return false;
    }
    if (fd_kind[fd] == 0) {
        struct stat st {};
        fd_kind[fd] = fstat(fd, &st) == 0 && st.st_dev == pipe_dev && st.st_ino == pipe_ino ? 1 : 2;
    }
    return fd_kind[fd] == 1;
}
write_record::header *head = nullptr;
write_record::record *records = nullptr;

// Frame length by type byte (0-9).
constexpr size_t FRAME_LENGTH[] = {2, 2, 2, 2, 2, 5, 11, 35, 21, 6};
constexpr uint8_t TYPES = sizeof(FRAME_LENGTH) / sizeof(FRAME_LENGTH[0]);
constexpr uint8_t MSG_COMPUTE_DATA = 9;

// The length of the valid frame at `bytes`, or 0.
size_t frame_at(const uint8_t *bytes, size_t left)
{
    if (bytes[0] >= TYPES || FRAME_LENGTH[bytes[0]] > left) {
        return 0;
    }
    const size_t n = FRAME_LENGTH[bytes[0]];
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum == 0xFF ? n : 0;
}

void add(uint64_t &counter, uint64_t n)
{
    std::atomic_ref<uint64_t>(counter).fetch_add(n, std::memory_order_relaxed);
}

write_fn find_real_write()
{
    return reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
}

__attribute__((constructor)) void set_up()
{
    real_write = find_real_write();
    const char *pipe_path = getenv("JULIA_WRITE_PIPE");
    struct stat st {};
    if (pipe_path != nullptr && *pipe_path != '\0' && stat(pipe_path, &st) == 0) {
        pipe_named = true;
        pipe_dev = st.st_dev;
        pipe_ino = st.st_ino;
    }
    const char *path = getenv("JULIA_WRITE_RECORD");
    if (path == nullptr || *path == '\0') {
        return;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror("write_record_shim: open");
        return;
    }
    const size_t size = write_record::file_size(write_record::CAPACITY);
    void *map = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) {
        perror("write_record_shim: mapping the record");
        return;
    }
    head = static_cast<write_record::header *>(map);
    records = reinterpret_cast<write_record::record *>(static_cast<char *>(map) + sizeof(write_record::header));
    head->capacity = write_record::CAPACITY;
    head->magic = write_record::MAGIC;
}

void note(const uint8_t *bytes, size_t n)
{
    add(head->writes, 1);
    uint64_t data = 0;
    uint64_t others = 0;
    for (size_t at = 0; at < n;) {
        const size_t len = frame_at(bytes + at, n - at);
        if (len == 0) {
            add(head->broken_writes, 1);
            return;
        }
        ++(bytes[at] == MSG_COMPUTE_DATA ? data : others);
        at += len;
    }
    if (data > 0) {
        add(head->data_writes, 1);
        add(head->data_frames, data);
    }
    if (others == 0) {
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    for (size_t at = 0; at < n; at += FRAME_LENGTH[bytes[at]]) {
        if (bytes[at] == MSG_COMPUTE_DATA) {
            continue;
        }
        const uint64_t slot = std::atomic_ref<uint64_t>(head->records).fetch_add(1, std::memory_order_relaxed);
        if (slot >= head->capacity) {
            add(head->lost, 1);
            continue;
        }
        records[slot] = {ns, bytes[at], static_cast<uint32_t>(n)};
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    if (real_write == nullptr) { // called before the constructor ran
        real_write = find_real_write();
    }
    if (head != nullptr && fd > 2 && buf != nullptr && n > 0 && looked_at(fd)) {
        note(static_cast<const uint8_t *>(buf), n);
    }
    return real_write(fd, buf, n);
}
