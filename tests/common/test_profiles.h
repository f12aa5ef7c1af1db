#pragma once
// The program profiles of the two programs, as their mains set them, for the
// tests that run the shared code on behalf of either program.

#include <ostream>

#include "program.h"

namespace test_profiles {

inline const program_profile control_app{"main-ref", 0, 6, 5, false, false};
inline const program_profile comp_module{"comp_module", 1, 3, 2, true, true};

struct named_profile {
    const char *name;
    const program_profile *profile;
};

inline void PrintTo(const named_profile &p, std::ostream *os)
{
    *os << p.name;
}

inline const named_profile both[] = {{"control_app", &control_app}, {"comp_module", &comp_module}};

} // namespace test_profiles
