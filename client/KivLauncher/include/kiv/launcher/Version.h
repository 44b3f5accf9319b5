#pragma once
// A version of the installation: major, minor and build, each a signed
// 16-bit number. Texts are "major.minor.build"; pieces after the third are
// ignored, missing ones are 0.

#include <cstdint>
#include <string>

struct Version {
    int16_t major{0};
    int16_t minor{0};
    int16_t build{0};

    /// Splits text at "." and takes the leading decimal digits of each of the
    /// first three pieces (none: 0); a number above 32767 counts as 32767.
    static Version parse(const std::wstring& text);
    /// The installed version: the text "Version" of the product key, parsed;
    /// this build's version when the store holds none.
    static Version installed();
    /// "%d.%d.%d".
    std::wstring format() const;
};

/// 1 when a is newer than b, -1 when older, 0 when major, minor and build are equal.
int compareVersions(const Version& a, const Version& b);
/// compareVersions of the two texts, parsed.
int compareVersions(const std::wstring& a, const std::wstring& b);
/// Major, minor and build are equal.
bool isVersionEqual(const Version& a, const Version& b);
/// a is newer than b.
bool isVersionGreater(const Version& a, const Version& b);
/// True when a is not older than b: major, then minor, then build.
bool isVersionAtLeast(const Version& a, const Version& b);
