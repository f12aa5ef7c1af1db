#pragma once
// Waiting for a program to be past its receiver's start-up flush by talking
// to it, instead of sleeping for a time that a loaded machine may exceed.
//
// The flush (common/io_rx_thread.h) throws away whatever arrives at first.
// It ends once IO_FLUSH_QUIET_MS have passed without a byte; once it has
// run that long, it also ends at the first pause of IO_FLUSH_PAUSE_MS
// between bytes; it never runs longer than IO_FLUSH_LIMIT_MS. So a request
// repeated every HANDSHAKE_RETRY_MS is dropped for about half a second and
// then answered: the first answer shows the receiver past its flush. A
// faster repeat would hold the flush open until its limit.
//
// Repeated requests may all be answered, and the answers to the last ones
// may still be on their way when the first arrives. Every handshake
// therefore ends with one more message whose answer is told apart from
// theirs: once that answer is in, every answer before it is in too, and
// nothing of the handshake arrives later.
//
// Each handshake leaves the program as it found it: the messages it sends
// change nothing in a program that has just started.

#include <cstddef>
#include <string>

#include "child_process.h"
#include "frame_peer.h"

// The pause between two tries of a handshake: at least twice
// IO_FLUSH_PAUSE_MS, so that every pause ends a flush that has run long
// enough.
constexpr int HANDSHAKE_RETRY_MS = 100;

// The application's lines for the module's MSG_VERSION 1.0.1 and MSG_OK.
constexpr const char *APP_VERSION_LINE = "INFO: Module ver. 1.0-p1\n";
constexpr const char *APP_OK_LINE = "INFO: Receive ok from module\n";

struct handshake_result {
    bool ok = false;
    std::string error;   // what went wrong, when !ok
    int tries = 0;       // requests (or announcements) sent until the first answer
    int answers = 0;     // answers taken in: frames read, or lines the application logged
    size_t log_from = 0; // for the handshakes that watch the application's log: where it goes on after them
};

// Plays the application against comp_module through `peer` (its reader on
// the module's output, directly or behind a tap, and its writer on the
// module's input): sends MSG_GET_VERSION until a MSG_VERSION comes back,
// waiting HANDSHAKE_RETRY_MS for each, then MSG_ABORT (which the module
// answers with MSG_OK and nothing else while it computes nothing), and
// reads up to that MSG_OK. Any frame but MSG_VERSION before it is an error.
// Read the announcement first: it comes before the first answer.
//
// `retry_ms` longer than IO_FLUSH_QUIET_MS also gets past a flush that ends
// only after half a second without a byte (a module that ends it on no
// pause), at the cost of a longer wait.
handshake_result handshake_with_module(frame_peer &peer, int timeout_ms, int retry_ms = HANDSHAKE_RETRY_MS);

// Plays the module against control_app through `peer` (its writer on the
// application's input): sends MSG_VERSION 1.0.1 every HANDSHAKE_RETRY_MS
// until the application logs APP_VERSION_LINE, then MSG_OK, and waits for
// APP_OK_LINE. The application pairs replies with requests it has written;
// at its start it has written none, so these replies count for nothing.
// `retry_ms` as for handshake_with_module.
handshake_result handshake_with_app(frame_peer &peer, const child_process &app, int timeout_ms,
                                    int retry_ms = HANDSHAKE_RETRY_MS);

// Plays a module that announces itself to control_app through `peer` (its
// writer on the application's input, beside the real module if there is
// one): sends the announcement (MSG_STARTUP "VOK-SEM-2") every
// HANDSHAKE_RETRY_MS until the application logs it, then one of the text
// "HANDSHAKE" and waits for that line. Unlike a reply, an announcement
// leaves the application as a fresh start does: it counts on no reply to
// what it writes until one comes (request_pairing.h).
handshake_result handshake_by_announcement(frame_peer &peer, const child_process &app, int timeout_ms);

// Both real programs, or both behind a tap: asks the module for its version
// through a writer of its own on `app_output`, the pipe the application
// writes (the module's input, or the tap's input from the application),
// every HANDSHAKE_RETRY_MS until the application logs APP_VERSION_LINE for
// an answer; then sends MSG_ABORT and waits for APP_OK_LINE. Past both
// flushes at the end. The application writes nothing meanwhile, so none of
// its requests can fall into the module's flush and go unanswered; the
// writer is closed again, the application's own stays open, and the module
// sees no hang-up.
handshake_result handshake_through_module(const std::string &app_output, const child_process &app, int timeout_ms);
