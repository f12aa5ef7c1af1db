#include "case_helpers.h"

#include "frame_text.h"
#include "listing.h"
#include "text.h"
#include "text_util.h"

bool ready(case_run &run, std::string *announcement)
{
    return start_peer(run) && past_flush(run, announcement);
}

std::string peer_frames(const case_run &run, const std::string &bytes)
{
    return frames_text(run.settings->who == role::module ? DIR_MODULE_TO_APP : DIR_APP_TO_MODULE, bytes);
}

std::string own_frames(const case_run &run, const std::string &bytes)
{
    return frames_text(run.settings->who == role::module ? DIR_APP_TO_MODULE : DIR_MODULE_TO_APP, bytes);
}

std::string peer_frames(const case_run &run, const std::vector<frame> &frames)
{
    std::string bytes;
    for (const frame &f : frames) {
        bytes += f.raw;
    }
    return peer_frames(run, bytes);
}

std::string log_tail(const std::string &log, size_t lines)
{
    const std::vector<std::string> all = split_lines(log);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        // Appended in steps: g++ 12 at -O3 takes `"\n" + temporary` for an
        // overlapping copy (-Wrestrict).
        if (!out.empty()) {
            out += '\n';
        }
        out += printable_text(reinterpret_cast<const uint8_t *>(all[i].data()), all[i].size());
    }
    return out.empty() ? "(no lines)" : out;
}

bool expect_line(case_run &run, const std::string &line, int timeout_ms, size_t from)
{
    const std::string shown = line.substr(0, line.find_last_not_of('\n') + 1);
    if (wait_line(run, line, timeout_ms, from)) {
        run.pass("\"" + shown + "\"");
        return true;
    }
    run.warn("no \"" + shown + "\"", "the line \"" + shown + "\"", log_tail(log_since(run, from)));
    return false;
}

bool lines_in_order(const std::string &log, const std::vector<std::string> &lines, std::string *missing)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) {
            *missing = line;
            return false;
        }
        at = found + line.size();
    }
    return true;
}

bool all_before(const std::string &log, const std::vector<std::string> &first, const std::string &line)
{
    const size_t at = log.find(line);
    if (at == std::string::npos) {
        return false;
    }
    for (const std::string &f : first) {
        const size_t found = log.find(f);
        if (found == std::string::npos || found > at) {
            return false;
        }
    }
    return true;
}

std::string ms_text(long long ms)
{
    return std::to_string(ms) + " ms";
}
