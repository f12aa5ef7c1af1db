#include "frame_text.h"

#include "frame_peer.h"
#include "listing.h"

namespace {

// The width of listing_time's column and the blank after it.
constexpr size_t TIME_COLUMN = 11;

} // namespace

std::string frames_text(int dir, const std::string &bytes)
{
    if (bytes.empty()) {
        return "(nothing)";
    }
    listing l;
    listing_init(&l, data_mode::each);
    listing_bytes(&l, 0, dir, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    listing_end(&l, 0);
    std::string out;
    size_t at = 0;
    while (at < l.text.size()) {
        size_t end = l.text.find('\n', at);
        if (end == std::string::npos) {
            end = l.text.size();
        }
        const std::string line = l.text.substr(at, end - at);
        if (!out.empty()) {
            out += '\n';
        }
        out += line.size() > TIME_COLUMN ? line.substr(TIME_COLUMN) : line;
        at = end + 1;
    }
    return out;
}
