#pragma once
// A byte-level protocol peer over the two named pipes: it plays the program
// on the other end, reading whole frames and writing requests exactly as
// they would travel. It knows nothing of either program beyond the frames.
//
// Playing the control application against a module:
//     frame_peer peer;
//     peer.open_reader(dir.to_app);            // lets the module's write open return
//     peer.open_writer(dir.to_module, 3000);
// Playing the module against a control application: read dir.to_module,
// write dir.to_app.
//
// Start-up flush: both programs' receivers throw away what arrives at first
// (common/io_rx_thread.h): the flush ends after half a second without a
// byte, or, once it has run that long, at the first pause of 50 ms between
// bytes, and after two seconds at the latest. A request sent too early is
// silently lost. Before sending anything that must be answered, wait with
// one of the handshakes of flush_handshake.h; they return as soon as the
// program is past its flush.
//
// Opening the peer ignores SIGPIPE for the whole test process, so a write
// into a pipe whose reader has gone fails instead of killing the test.
// Descriptors are opened close-on-exec: a program the test starts never
// inherits the peer's ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message.h"
#include "text_util.h" // hex_bytes, for readable comparisons of frames

// One frame as it was read.
struct frame {
    std::string raw; // the bytes as they came: a whole frame, or a lone byte that is no message type
    message msg{};   // the decoded record; meaningful only when `ok`
    bool ok = false; // `raw` is a whole frame that message_decode accepted
};

struct frame_peer {
    int fd_read = -1;  // the pipe the peer reads; -1 while not open
    int fd_write = -1; // the pipe the peer writes; -1 while not open

    // When set, called with the bytes of every read and every write as they
    // happen (`sent`: written by the peer), for a transcript of the exchange.
    std::function<void(bool sent, const char *bytes, size_t count)> on_bytes;

    frame_peer();
    ~frame_peer();
    frame_peer(const frame_peer &) = delete;
    frame_peer &operator=(const frame_peer &) = delete;

    // Opens `path` for reading without waiting for a writer (O_NONBLOCK stays
    // set; reads wait through poll). Returns false when the open failed.
    bool open_reader(const std::string &path);

    // Opens `path` for writing, waiting up to `timeout_ms` for a reader to
    // appear. The descriptor is then switched to blocking writes. Returns
    // false when no reader came in time or the open failed.
    bool open_writer(const std::string &path, int timeout_ms);

    void close_reader(); // also drops bytes read but not yet taken
    void close_writer();
    void close_both();

    // Writes the frame of `msg`, or `raw` as it is, with one write call.
    // Returns whether every byte was written.
    bool send(const message &msg);
    bool send_bytes(const std::string &raw);

    // The next frame, cut by its type byte (message_wire_size) and checked
    // with message_decode. A byte that is no message type comes back alone
    // with ok == false. Returns nothing when no whole frame arrived within
    // `timeout_ms`; bytes of a partial frame stay for the next call.
    std::optional<frame> read_frame(int timeout_ms);

    // Reads `count` frames, waiting up to `timeout_ms` in all; returns those
    // that arrived in time (fewer than `count` on a timeout).
    std::vector<frame> read_frames(size_t count, int timeout_ms);

    // Skips frames until one of `type` arrives within `timeout_ms` in all.
    std::optional<frame> read_until(uint8_t type, int timeout_ms);

    // Exactly `count` raw bytes, or fewer when `timeout_ms` ran out.
    std::string read_bytes(size_t count, int timeout_ms);

    // Everything that arrives within `ms`, including bytes already read but
    // not yet taken. Use it to show that nothing was sent.
    std::string drain(int ms);

private:
    std::string pending_; // read from the pipe; bytes before head_ are handed out already
    size_t head_ = 0;

    size_t available() const { return pending_.size() - head_; }
    // Hands out the next `count` available bytes.
    std::string take(size_t count);

    // Reads what is available into pending_, waiting until `deadline_ms` on
    // the monotonic clock; returns whether anything was added.
    bool fill(long long deadline_ms);
};

// The frame bytes of `msg` (as send_message writes them).
std::string encode_frame(const message &msg);

// Records ready to send or compare; every byte not set is zero.
message make_message(uint8_t type); // types without payload, or a blank record
message make_version(uint8_t major, uint8_t minor, uint8_t patch);
message make_startup(const std::string &text); // the first nine characters, zero-padded
message make_set_compute(double c_re, double c_im, double d_re, double d_im, uint8_t n);
message make_compute(uint8_t cid, double re, double im, uint8_t n_re, uint8_t n_im);
message make_compute_data(uint8_t cid, uint8_t i_re, uint8_t i_im, uint8_t iter);

// The computation parameters the control application sends with its
// defaults: c = -0.4 + 0.6i, the plane -1.6..1.6 by -1.1..1.1 on 640 x 480
// pixels, 60 iterations.
struct default_parameters {
    static constexpr double c_re = -0.4;
    static constexpr double c_im = 0.6;
    static constexpr double d_re = (1.6 - -1.6) / (1.0 * 640);    // 0.005
    static constexpr double d_im = -(1.1 - -1.1) / (1.0 * 480);   // -0.004583333333333333
    static constexpr uint8_t n = 60;
    static constexpr double re_min = -1.6; // first pixel of chunk 0
    static constexpr double im_max = 1.1;
    static constexpr double re_max = 1.6; // the right edge: a row of chunks ends there
};
message make_default_set_compute();
