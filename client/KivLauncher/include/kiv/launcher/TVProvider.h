#pragma once
// A TV-guide provider as the TV-guide module lists it for a zip code.

#include <string>

struct TVProvider {
    std::wstring identifier;
    /// A second value that travels with the identifier.
    std::wstring detail;
    std::wstring displayName;
};
