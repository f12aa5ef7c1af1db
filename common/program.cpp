/*
 * Keeps a borrowed pointer, not a copy, so the profile must outlive its users.
 */
#include "program.h"

#include "check.h"

namespace {
const program_profile *current = nullptr;
}

void program_profile_set(const program_profile *profile)
{
    current = profile;
}

const program_profile &program_profile_get()
{
    CHECK(current != nullptr);
    return *current;
}
