#include "frame_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame_cutter.h"
#include "mono_clock.h"

namespace {

// While a FIFO has no writer, poll reports a hang-up at once; waits are then
// made in slices of this length.
constexpr int HANGUP_SLICE_MS = 5;

} // namespace

frame_peer::frame_peer()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

frame_peer::~frame_peer()
{
    close_both();
}

bool frame_peer::open_reader(const std::string &path)
{
    close_reader();
    fd_read = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_read >= 0;
}

bool frame_peer::open_writer(const std::string &path, int timeout_ms)
{
    close_writer();
    // A non-blocking open for writing fails with ENXIO while the FIFO has no
    // reader; retrying keeps the wait bounded.
    int fd = -1;
    wait_until(
        [&] {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 || errno != ENXIO;
        },
        timeout_ms, 2);
    if (fd < 0) {
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_write = fd;
    return true;
}

void frame_peer::close_reader()
{
    if (fd_read >= 0) {
        close(fd_read);
        fd_read = -1;
    }
    pending_.clear();
    head_ = 0;
}

void frame_peer::close_writer()
{
    if (fd_write >= 0) {
        close(fd_write);
        fd_write = -1;
    }
}

void frame_peer::close_both()
{
    close_reader();
    close_writer();
}

bool frame_peer::send(const message &msg)
{
    return send_bytes(encode_frame(msg));
}

bool frame_peer::send_bytes(const std::string &raw)
{
    if (fd_write < 0) {
        return false;
    }
    ssize_t w;
    do {
        w = write(fd_write, raw.data(), raw.size());
    } while (w < 0 && errno == EINTR);
    if (w > 0 && on_bytes) {
        on_bytes(true, raw.data(), static_cast<size_t>(w));
    }
    return w == static_cast<ssize_t>(raw.size());
}

bool frame_peer::fill(long long deadline_ms)
{
    if (fd_read < 0) {
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t r = read(fd_read, buf, sizeof(buf));
        if (r > 0) {
            pending_.append(buf, static_cast<size_t>(r));
            if (on_bytes) {
                on_bytes(false, buf, static_cast<size_t>(r));
            }
            return true;
        }
        const long long left = deadline_ms - now_ms();
        if (left <= 0) {
            return false;
        }
        if (r == 0) {
            // No writer at the moment (not yet, or gone): wait for one.
            sleep_ms(left < HANGUP_SLICE_MS ? static_cast<int>(left) : HANGUP_SLICE_MS);
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return false;
        }
        struct pollfd pfd {};
        pfd.fd = fd_read;
        pfd.events = POLLIN;
        poll(&pfd, 1, static_cast<int>(left));
    }
}

std::string frame_peer::take(size_t count)
{
    std::string out = pending_.substr(head_, count);
    head_ += count;
    // Drop what was handed out once it is most of the buffer, so that a long
    // stream of frames costs no quadratic copying.
    if (head_ == pending_.size() || head_ > 65536) {
        pending_.erase(0, head_);
        head_ = 0;
    }
    return out;
}

std::optional<frame> frame_peer::read_frame(int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        // The bytes not yet taken, cut as the programs cut them; they are
        // taken only once they make a whole item, so that a frame still
        // coming stays for the next call (and for read_bytes).
        frame_cutter cut;
        cutter_init(&cut);
        cutter_feed(&cut, reinterpret_cast<const uint8_t *>(pending_.data()) + head_, available(), 0);
        cut_item item;
        if (cutter_next(&cut, &item)) {
            frame f;
            f.ok = item.kind == cut_kind::frame;
            if (f.ok) {
                f.msg = item.msg;
            }
            f.raw = take(static_cast<size_t>(item.len));
            return f;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

std::vector<frame> frame_peer::read_frames(size_t count, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    std::vector<frame> out;
    out.reserve(count);
    while (out.size() < count) {
        const long long left = deadline - now_ms();
        std::optional<frame> f = read_frame(left > 0 ? static_cast<int>(left) : 0);
        if (!f) {
            break;
        }
        out.push_back(std::move(*f));
    }
    return out;
}

std::optional<frame> frame_peer::read_until(uint8_t type, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        const long long left = deadline - now_ms();
        std::optional<frame> f = read_frame(left > 0 ? static_cast<int>(left) : 0);
        if (!f || (f->ok && f->msg.type == type)) {
            return f;
        }
    }
}

std::string frame_peer::read_bytes(size_t count, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    while (available() < count && fill(deadline)) {
    }
    return take(available() < count ? available() : count);
}

std::string frame_peer::drain(int ms)
{
    const long long deadline = now_ms() + ms;
    while (fill(deadline)) {
    }
    return take(available());
}

std::string encode_frame(const message &msg)
{
    uint8_t buf[sizeof(message)];
    int len = 0;
    if (!message_encode(&msg, buf, sizeof(buf), &len)) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char *>(buf), static_cast<size_t>(len));
}

message make_message(uint8_t type)
{
    message m;
    std::memset(&m, 0, sizeof(m));
    m.type = type;
    return m;
}

message make_version(uint8_t major, uint8_t minor, uint8_t patch)
{
    message m = make_message(MSG_VERSION);
    m.data.version = {major, minor, patch};
    return m;
}

message make_startup(const std::string &text)
{
    message m = make_message(MSG_STARTUP);
    for (size_t i = 0; i < text.size() && i < static_cast<size_t>(STARTUP_TEXT_LEN); ++i) {
        m.data.startup.text[i] = static_cast<uint8_t>(text[i]);
    }
    return m;
}

message make_set_compute(double c_re, double c_im, double d_re, double d_im, uint8_t n)
{
    message m = make_message(MSG_SET_COMPUTE);
    m.data.set_compute = {c_re, c_im, d_re, d_im, n};
    return m;
}

message make_compute(uint8_t cid, double re, double im, uint8_t n_re, uint8_t n_im)
{
    message m = make_message(MSG_COMPUTE);
    m.data.compute = {cid, re, im, n_re, n_im};
    return m;
}

message make_compute_data(uint8_t cid, uint8_t i_re, uint8_t i_im, uint8_t iter)
{
    message m = make_message(MSG_COMPUTE_DATA);
    m.data.compute_data = {cid, i_re, i_im, iter};
    return m;
}

message make_default_set_compute()
{
    using p = default_parameters;
    return make_set_compute(p::c_re, p::c_im, p::d_re, p::d_im, p::n);
}
