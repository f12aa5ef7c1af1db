#pragma once
// Comparing terminal attributes, to check that a program put its terminal
// back as it found it.

#include <termios.h>

// Whether `a` and `b` agree in what raw mode changes and a restore puts back:
// the four flag words and the VMIN and VTIME entries.
bool same_terminal(const struct termios &a, const struct termios &b);
