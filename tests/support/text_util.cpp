/*
 * Formats, counts and splits strings for tests; the functions share no state.
 */
#include "text_util.h"

#include <sstream>

std::string hex_bytes(const std::string &raw)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, as a negative char would index before digits; 0x4f gives 4 and 15, so "4f".
    for (unsigned char c : raw) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

size_t count_of(const std::string &text, const std::string &needle, size_t from)
{
    if (needle.empty()) {
        return 0;
    }
    size_t n = 0;
    // Resuming past the whole match makes "aa" count twice in "aaaa", not three times.
    for (size_t at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
