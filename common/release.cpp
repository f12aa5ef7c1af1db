#include "release.h"

#include "julia_pipes_version.h"

const char *release_version()
{
    return JULIA_PIPES_VERSION;
}
