/*
 * Points a descriptor at a file with dup2 and reads that file back by offset. Both constructors
 * open the file, then redirect() keeps a duplicate of the old target for the destructor to
 * restore.
 */
#include "output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "mono_clock.h"
#include "temp_path.h"

output_capture::output_capture(int fd) : fd_(fd)
{
    file_ = open_unnamed_temp_file("output-capture");
    redirect();
}

output_capture::output_capture(int fd, const std::string &path) : fd_(fd)
{
    file_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    redirect();
}

void output_capture::redirect()
{
    // Text still buffered belongs to the old target; flushed later, it would land in the capture.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    if (ok()) {
        dup2(file_, fd_);
    }
}

output_capture::~output_capture()
{
    std::fflush(nullptr);
    if (saved_ >= 0) {
        if (file_ >= 0) {
            dup2(saved_, fd_);
        }
        close(saved_);
    }
    if (file_ >= 0) {
        close(file_);
    }
}

std::string output_capture::text_from(off_t from) const
{
    std::fflush(nullptr);
    std::string out;
    if (file_ < 0) {
        return out;
    }
    char buf[4096];
    for (;;) {
        // After dup2 both descriptors share one file offset; pread leaves it alone, so reading
        // does not move where the next write goes.
        const ssize_t r = pread(file_, buf, sizeof(buf), from);
        if (r <= 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(r));
        from += r;
    }
}

std::string output_capture::text() const
{
    return text_from(0);
}

std::string output_capture::take()
{
    const std::string out = text_from(taken_);
    taken_ += static_cast<off_t>(out.size());
    return out;
}

bool output_capture::wait_for_text(const std::string &what, int timeout_ms) const
{
    return wait_until([&] { return text().find(what) != std::string::npos; }, timeout_ms);
}
