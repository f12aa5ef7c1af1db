#pragma once
// The frames that the module must send for one chunk, from the shared kernel
// (reference::chunk_frames).

#include <string>
#include <vector>

#include "message.h"
#include "reference_picture.h"

namespace module_test {

inline std::vector<std::string> expected_chunk(const msg_set_compute &p, const msg_compute &c)
{
    return reference::chunk_frames(p, c);
}

} // namespace module_test
