#include "text.h"

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

} // namespace

std::string printable_text(const uint8_t *bytes, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x7e) {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += HEX_DIGITS[b >> 4];
            out += HEX_DIGITS[b & 15];
        }
    }
    return out;
}

std::string hex_text(const uint8_t *bytes, size_t count)
{
    std::string out;
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += HEX_DIGITS[bytes[i] >> 4];
        out += HEX_DIGITS[bytes[i] & 15];
    }
    return out;
}
