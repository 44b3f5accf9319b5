#include "kiv/launcher/Version.h"

#include <tuple>

bool isVersionAtLeast(const Version& a, const Version& b)
{
    return std::tie(a.major, a.minor, a.build) >= std::tie(b.major, b.minor, b.build);
}
