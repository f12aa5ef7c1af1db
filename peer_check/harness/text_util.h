#pragma once
// Text helpers for test assertions and their failure messages.

#include <cstddef>
#include <string>
#include <vector>

// Bytes as "06 56 4f ...", two lower-case hex digits each, separated by
// single spaces; "" for no bytes.
std::string hex_bytes(const std::string &raw);

// How often `needle` occurs in `text` from byte `from` on, counting
// occurrences that do not overlap (a log line counted in a log). 0 for an
// empty needle.
size_t count_of(const std::string &text, const std::string &needle, size_t from = 0);

// The lines of `text`, without their line ends.
std::vector<std::string> split_lines(const std::string &text);
