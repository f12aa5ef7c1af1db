#pragma once
// Frames as frame_tap lists them, for the expected and observed lines of a
// finding: "mod>app MSG_VERSION 1.0.1", "app>mod MSG_COMPUTE cid=0 re=...".

#include <string>

#include "message.h"

// The bytes of one direction (DIR_APP_TO_MODULE or DIR_MODULE_TO_APP, as
// listing.h names them), cut into frames as the receivers cut them, a line
// each without the time; every MSG_COMPUTE_DATA on a line of its own.
// Lines are joined with "\n" and nothing follows the last; "(nothing)" for
// no bytes.
std::string frames_text(int dir, const std::string &bytes);
