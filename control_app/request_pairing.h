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
// arrives. Only a start-up flush breaks that: a receiver that has just
// started throws away what arrives. A request written while the
// application's own receiver may still flush (its reply would be lost), or
// while a module that just announced itself may still flush (the request
// would be lost), is therefore not counted; if it is a chunk request, the
// chunk's frames count at once, since nothing better can be known. The
// module's flush is followed from what the application writes into it: it
// ends IO_FLUSH_QUIET_MS after the module started, or later at the first
// pause of IO_FLUSH_PAUSE_MS between requests, and IO_FLUSH_LIMIT_MS after
// the start at the latest; the module starts before its announcement
// arrives, so timing from the announcement errs on the long side.
//
// Everything here runs on the main thread.

#include <cstdint>

struct request_pairing {
    uint64_t written;          // requests counted, each waiting for one reply
    uint64_t answered;         // replies paired with them; never more than `written`
    uint64_t awaited;          // the current chunk's request, its number among `written` (from 1); 0: none
    bool chunk_open;           // the current chunk's request is answered: its data and MSG_DONE count
    long long module_flush_end;   // monotonic ms: a module that announced itself may flush until then; 0: none
    long long module_flush_limit; // monotonic ms: its flush has ended by then at the latest
};

// Nothing written, nothing awaited.
void pairing_reset(request_pairing *p);

// A request was written whole at `now_ms`. `chunk_request`: it is the
// current chunk's MSG_COMPUTE. `replies_may_be_lost`: the application's own
// receiver may still be flushing.
void pairing_written(request_pairing *p, bool chunk_request, bool replies_may_be_lost, long long now_ms);

// A reply arrived: it answers the oldest request counted and not answered;
// when that is the chunk's request, the chunk opens. A reply with nothing
// outstanding answers nothing.
void pairing_reply(request_pairing *p);

// The chunk ends (its MSG_DONE counted, or an abort): nothing is awaited
// until the next chunk request is written.
void pairing_close_chunk(request_pairing *p);

// The module announced itself at `now_ms`: it may have just started, and
// then lost whatever was outstanding and flushes what arrives for a while.
// Nothing outstanding is waited for any more; the current chunk, if its
// request was outstanding, counts from now on.
void pairing_module_started(request_pairing *p, long long now_ms);

// Whether a module that announced itself may still be flushing at `now_ms`.
bool pairing_module_may_flush(const request_pairing *p, long long now_ms);
