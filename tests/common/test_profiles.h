#pragma once
// The program profiles of the two programs, the very ones their mains set,
// for the tests that run the shared code on behalf of either program.

#include <ostream>

#include "comp_module/module_profile.h"
#include "control_app/app_profile.h"
#include "program.h"

namespace test_profiles {

inline const program_profile &control_app = CONTROL_APP_PROFILE;
inline const program_profile &comp_module = COMP_MODULE_PROFILE;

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
