#pragma once
// What a descriptor of the test process (standard error, say) receives,
// caught in a file for as long as the object lives: the descriptor points at
// the file from the constructor on and is put back by the destructor.
//
// Every call flushes the C streams first, so text written through stdio is
// in the file before it is read and before the descriptor is put back.

#include <sys/types.h>

#include <string>

struct output_capture {
    // Catches `fd` in an unnamed temporary file.
    explicit output_capture(int fd);
    // Catches `fd` in the file at `path`, created or emptied; the file stays.
    output_capture(int fd, const std::string &path);
    ~output_capture();
    output_capture(const output_capture &) = delete;
    output_capture &operator=(const output_capture &) = delete;

    // Whether the descriptor is caught; nothing is caught otherwise.
    bool ok() const { return file_ >= 0 && saved_ >= 0; }

    // Everything caught so far.
    std::string text() const;

    // What was caught since the last take() (since the start for the first).
    std::string take();

    // Waits up to `timeout_ms` until text() contains `what`.
    bool wait_for_text(const std::string &what, int timeout_ms) const;

private:
    int fd_;          // the descriptor caught
    int saved_ = -1;  // a copy of what `fd_` was before; -1 if dup failed
    int file_ = -1;   // the file that `fd_` points at meanwhile; -1 if it could not be opened
    off_t taken_ = 0; // how far take() has handed the text out

    void redirect();
    std::string text_from(off_t from) const;
};
