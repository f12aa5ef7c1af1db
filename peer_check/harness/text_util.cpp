#include "text_util.h"

#include <cstdint>
#include <sstream>

#include "text.h"

std::string hex_bytes(const std::string &raw)
{
    return hex_text(reinterpret_cast<const uint8_t *>(raw.data()), raw.size());
}

size_t count_of(const std::string &text, const std::string &needle, size_t from)
{
    if (needle.empty()) {
        return 0;
    }
    size_t n = 0;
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
