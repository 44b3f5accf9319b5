#pragma once
// What this process has mapped, read from /proc/self/maps: the tests of the
// libraries opened on first use check that nothing maps them earlier.

#include <string>

/// Whether a mapping's line of /proc/self/maps holds fragment (for example
/// "/libcrypto.so").
bool mappedInThisProcess(const std::string& fragment);
