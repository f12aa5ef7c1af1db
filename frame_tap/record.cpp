#include "record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "check.h"
#include "le_bytes.h"

namespace {

void write_failed(record_writer *w)
{
    if (!w->failed) {
        // Reads errno, so this must be called right after the call that failed.
        fprintf(stderr, "ERROR: cannot write the record %s: %s; recording stops\n", w->path, strerror(errno));
        w->failed = true;
    }
}

void write_entry(record_writer *w, long long t_us, uint8_t kind, const uint8_t *bytes, size_t count)
{
    if (w->file == nullptr || w->failed) {
        return;
    }
    uint8_t head[RECORD_ENTRY_HEAD];
    put_le(head, static_cast<uint64_t>(t_us), 8);
    head[8] = kind;
    put_le(head + 9, count, 4);
    // The end entry passes nullptr with a count of 0, so the second fwrite is skipped for it.
    if (fwrite(head, 1, sizeof(head), w->file) != sizeof(head) ||
        (count > 0 && fwrite(bytes, 1, count, w->file) != count)) {
        write_failed(w);
    }
}

void print_listed(listing *l)
{
    fwrite(l->text.data(), 1, l->text.size(), stdout);
    l->text.clear();
}

// Why a record may not be written over the file of `st`, nullptr when it
// may: only a regular file of the tap's own (effective) user is emptied.
const char *refusal_of(const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_uid != geteuid()) {
        return "owned by another user";
    }
    return nullptr;
}

// Creates `path` (mode 0600), or opens the regular file of this user there,
// and empties it. Returns the descriptor, in blocking mode, or -1 after the
// refusal line on standard error, *was_refused telling a refused path from
// a failed open. The path is looked at before the open, so
// that nothing but a regular file is opened (the open of a device can start
// it), and the descriptor after it, which decides: a link is never followed
// (O_NOFOLLOW), nor a FIFO waited for (O_NONBLOCK), also when either took
// the path's place between the two looks; only then is the file emptied.
int open_record_file(const char *path, bool *was_refused)
{
    const char *refused = nullptr;
    struct stat st {};
    if (lstat(path, &st) == 0) {
        refused = refusal_of(st);
    }
    int fd = -1;
    if (refused == nullptr) {
        fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ELOOP) {
            refused = "a symbolic link";
        } else if (fd >= 0 && fstat(fd, &st) == 0) {
            refused = refusal_of(st);
        }
    }
    if (refused == nullptr && fd >= 0 && ftruncate(fd, 0) == 0) {
        const int flags = fcntl(fd, F_GETFL);
        const bool blocking = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        CHECK(blocking);
        return fd;
    }
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    *was_refused = refused != nullptr;
    fprintf(stderr, "frame_tap: cannot write the record %s: %s\n", path,
            refused != nullptr ? refused : strerror(error));
    return -1;
}

} // namespace

bool record_open(record_writer *w, const char *path)
{
    w->path = path;
    w->failed = false;
    w->file = nullptr;
    w->refused = false;
    const int fd = open_record_file(path, &w->refused);
    w->file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (w->file == nullptr) {
        if (fd >= 0) {
            fprintf(stderr, "frame_tap: cannot write the record %s: %s\n", path, strerror(errno));
            close(fd);
        }
        return false;
    }
    static char buffer[1 << 16];
    setvbuf(w->file, buffer, _IOFBF, sizeof(buffer));
    if (fwrite(RECORD_MAGIC, 1, RECORD_MAGIC_LEN, w->file) != RECORD_MAGIC_LEN) {
        write_failed(w);
    }
    return true;
}

void record_bytes(record_writer *w, long long t_us, int dir, const uint8_t *bytes, size_t count)
{
    // A length of 0 is kept for the end entry; record_dump would take an empty data entry for
    // damage.
    CHECK(count > 0 && count <= RECORD_MAX_LENGTH);
    write_entry(w, t_us, static_cast<uint8_t>(dir), bytes, count);
}

void record_dropped(record_writer *w, long long t_us, int dir, size_t count)
{
    CHECK(dir >= 0 && dir < DIR_COUNT && count > 0 && count <= RECORD_MAX_LENGTH);
    uint8_t drop[RECORD_DROP_LENGTH];
    drop[0] = static_cast<uint8_t>(dir);
    put_le(drop + 1, count, 4);
    write_entry(w, t_us, RECORD_DROPPED, drop, sizeof(drop));
}

void record_flush(record_writer *w)
{
    if (w->file != nullptr && !w->failed && fflush(w->file) != 0) {
        write_failed(w);
    }
}

bool record_close(record_writer *w, long long t_us)
{
    if (w->file == nullptr) {
        return true;
    }
    write_entry(w, t_us, RECORD_END, nullptr, 0);
    record_flush(w);
    // Runs even after a failed write, to release the file; buffered bytes may also fail to reach
    // it only now.
    if (fclose(w->file) != 0) {
        write_failed(w);
    }
    w->file = nullptr;
    return !w->failed;
}

int record_dump(const char *path, data_mode mode)
{
    FILE *in = fopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "frame_tap: cannot read the record %s: %s\n", path, strerror(errno));
        return 1;
    }
    char magic[RECORD_MAGIC_LEN];
    if (fread(magic, 1, sizeof(magic), in) != sizeof(magic) || memcmp(magic, RECORD_MAGIC, sizeof(magic)) != 0) {
        fprintf(stderr, "frame_tap: %s: not a frame_tap record\n", path);
        fclose(in);
        return 1;
    }
    listing l;
    listing_init(&l, mode);
    std::vector<uint8_t> bytes;
    long long last_us = 0;
    uint32_t droppable[DIR_COUNT] = {}; // bytes of the last read of each direction, 0 once a drop told of them
    const char *flaw = nullptr; // why the record is incomplete or damaged; nullptr: it is complete
    for (;;) {
        uint8_t head[RECORD_ENTRY_HEAD];
        const size_t got = fread(head, 1, sizeof(head), in);
        if (got == 0) {
            flaw = "the record has no end entry: the tap did not stop on a signal";
            break;
        }
        if (got < sizeof(head)) {
            flaw = "the record ends in the middle of an entry";
            break;
        }
        const long long t_us = static_cast<long long>(get_le(head, 8));
        const uint8_t kind = head[8];
        const uint32_t length = static_cast<uint32_t>(get_le(head + 9, 4));
        if (t_us < last_us || t_us < 0 || kind > RECORD_DROPPED || length > RECORD_MAX_LENGTH ||
            (kind == RECORD_END) != (length == 0) || (kind == RECORD_DROPPED && length != RECORD_DROP_LENGTH)) {
            flaw = "damaged record: an entry that no tap writes";
            break;
        }
        last_us = t_us;
        if (kind == RECORD_END) {
            listing_end(&l, t_us);
            print_listed(&l);
            break;
        }
        bytes.resize(length);
        if (fread(bytes.data(), 1, length, in) != length) {
            flaw = "the record ends in the middle of an entry";
            break;
        }
        if (kind == RECORD_DROPPED) {
            const uint32_t count = static_cast<uint32_t>(get_le(bytes.data() + 1, 4));
            if (bytes[0] >= DIR_COUNT || count == 0 || count > droppable[bytes[0]]) {
                flaw = "damaged record: an entry that no tap writes";
                break;
            }
            droppable[bytes[0]] = 0;
            fprintf(stderr, "frame_tap: %s: %lld.%06lld %s: %u bytes read were not written\n", path, t_us / 1000000,
                    t_us % 1000000, direction_name(bytes[0]), count);
            continue;
        }
        droppable[kind] = length;
        listing_bytes(&l, t_us, kind, bytes.data(), length);
        if (l.text.size() >= (1u << 16)) {
            print_listed(&l);
        }
    }
    fclose(in);
    if (flaw != nullptr) {
        // The listing of what the record holds, ended at its last entry.
        listing_end(&l, last_us);
        print_listed(&l);
    }
    if (fflush(stdout) != 0) {
        return 1;
    }
    if (flaw != nullptr) {
        fprintf(stderr, "frame_tap: %s: %s\n", path, flaw);
        return 1;
    }
    return 0;
}
