#pragma once
// A version of the installation: major, minor and build.

#include <cstdint>

struct Version {
    int16_t major{0};
    int16_t minor{0};
    int16_t build{0};
};

/// True when a is not older than b: major, then minor, then build.
bool isVersionAtLeast(const Version& a, const Version& b);
