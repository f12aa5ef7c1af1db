#pragma once
// The window's icon, built into the program: ICON_SIZE x ICON_SIZE pixels of
// three bytes R, G, B, rows of ICON_SIZE * 3 bytes from the top row down, no
// padding.

#include <array>
#include <cstdint>

constexpr int ICON_SIZE = 32;
constexpr int ICON_BYTES = ICON_SIZE * ICON_SIZE * 3;

extern const std::array<uint8_t, ICON_BYTES> icon_rgb;
