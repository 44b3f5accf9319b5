#pragma once
// The product's version as the maker's service states it: major, minor and
// build, compared in that order.

#include <cstdint>
#include <string>

namespace kiv::vekclient {

struct Version {
    int16_t major{0};
    int16_t minor{0};
    int16_t build{0};
};

/// Splits text at "." and reads the first three parts as decimal numbers
/// (leading blanks skipped, digits up to the first other character, 0 when
/// there are none); missing parts are 0, parts after the third are ignored.
Version parseVersionString(const std::wstring& text);
/// True when a is not older than b.
bool isVersionAtLeast(const Version& a, const Version& b);

} // namespace kiv::vekclient
