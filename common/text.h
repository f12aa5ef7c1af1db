#pragma once
// Bytes from the peer shown in log lines.

#include <cstddef>
#include <cstdint>
#include <string>

// `bytes` as text for a log line: printable ASCII (0x20 to 0x7e) as it is,
// every other byte as \x and two lowercase hex digits ("\x1b", "\x0a",
// "\xff"), so that what a peer sends can never act on the terminal.
std::string printable_text(const uint8_t *bytes, size_t count);

// `bytes` as two lowercase hex digits each, separated by single spaces:
// "05 01 00 01 f8"; "" for none.
std::string hex_text(const uint8_t *bytes, size_t count);
