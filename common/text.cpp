/*
 * Builds the text byte by byte; an escaped byte takes four characters, so the result can outgrow
 * the reserved count.
 */
#include "text.h"

std::string printable_text(const uint8_t *bytes, size_t count)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x7e) {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            // High half first: 0xa7 gives a, then 7.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}
