#pragma once
// Which of the module's frames belong to the chunk the application waits
// for.
//
// The module answers every request it reads (MSG_ABORT, MSG_GET_VERSION,
// MSG_SET_COMPUTE, MSG_COMPUTE) with exactly one reply (MSG_OK, MSG_VERSION,
// MSG_ERROR), in order, and only after everything it sent before reading
// the request. A chunk's data and its MSG_DONE therefore come after the
// reply to the chunk's MSG_COMPUTE; a MSG_DONE or data that arrive before
// that reply were sent for something earlier (the rest of a chunk that was
// just aborted, say) and do not count. Counting the requests written and
// the replies received tells which reply answers the chunk's request.
//
// The count holds as long as every request written is read and every reply
// arrives. Two things break it:
// - A start-up flush: a receiver that has just started throws away what
//   arrives, and neither program can see when the other's flush ends. The
//   first reply after the application started shows that both have ended:
//   the module read a request, and the application read its answer. Until
//   that reply the requests are not counted, and a chunk requested then
//   counts at once, since nothing better can be known.
// - Requests lost on the way (in the flush of a module that restarted, or
//   in a tap that was stopped): their replies never come, every later reply
//   is taken for an older request's, and no chunk would count again. When
//   the user aborts once the module has answered nothing for
//   PAIRING_QUIET_MS while replies are outstanding, those requests are no
//   longer waited for. Were they only late (a module stopped, not gone),
//   their replies come after all and the count runs ahead: a reply that
//   answers nothing is then one of them, and so is the reply that opened a
//   chunk if a frame of another chunk follows it (the chunk waits for the
//   next reply).
// An announcement (MSG_STARTUP) changes nothing here: a module that only
// announced itself again still answers what it has read, and the frames of
// a chunk it had accepted may still come.
//
// Everything here runs on the main thread.

#include <cstdint>

// How long the module must have answered nothing, with replies outstanding,
// before an abort gives them up.
constexpr long long PAIRING_QUIET_MS = 2000;

struct request_pairing {
    uint64_t written;      // requests counted, each waiting for one reply
    uint64_t answered;     // replies paired with them; never more than `written`
    uint64_t awaited;      // the current chunk's request, its number among `written` (from 1); 0: none
    bool chunk_open;       // the current chunk's request is answered (or cannot be told): its frames count
    bool in_step;          // a reply came since the start: requests are counted
    uint64_t given_up;     // requests given up that may still be answered after all
    long long last_answer; // when the module last sent a reply, data or a MSG_DONE (monotonic ms)
};

// Nothing written, nothing awaited, no reply yet; `now_ms` is the start.
void pairing_reset(request_pairing *p, long long now_ms);

// A request was written whole. `chunk_request`: it is the current chunk's
// MSG_COMPUTE.
void pairing_written(request_pairing *p, bool chunk_request);

// A reply arrived at `now_ms`: it answers the oldest request counted and not
// answered; when that is the chunk's request, the chunk opens. Returns false
// when it answers nothing: none is outstanding (a reply nobody asked for, or
// one to a request given up).
bool pairing_reply(request_pairing *p, long long now_ms);

// Data or a MSG_DONE arrived at `now_ms`: the module is not quiet.
void pairing_heard(request_pairing *p, long long now_ms);

// A frame of another chunk than the current one arrived while the chunk is
// open. After requests were given up that may still be answered, it shows
// that the reply which opened the chunk was one of theirs: the chunk closes
// and waits for the next reply. Otherwise nothing changes.
void pairing_other_chunk(request_pairing *p);

// The chunk ends (its MSG_DONE counted, or an abort): nothing is awaited
// until the next chunk request is written.
void pairing_close_chunk(request_pairing *p);

// The user aborts at `now_ms`. When replies are outstanding and the module
// has answered nothing for PAIRING_QUIET_MS, they are given up: returns how
// many (for the log line), else 0.
uint64_t pairing_give_up_if_quiet(request_pairing *p, long long now_ms);
