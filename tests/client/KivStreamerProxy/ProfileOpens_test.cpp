// Run under strace by profile_opens.sh: resolves a profile name that would
// leave the profile folder, then a good one.

#include "kiv/streamerproxy/DiskStreamProfile.h"

#include "ProfileTestSupport.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace kiv::streamerproxy;

TEST(ProfileOpensTrace, AnEscapingNameOpensNothing)
{
    if (!std::getenv("KIV_PROFILE_TRACE"))
        GTEST_SKIP() << "run by profile_opens.sh";
    const std::string folder = kiv::platform::wideToUtf8(CFileTools::getDataSubFolder(L"StreamProfiles"));
    std::ofstream(folder + "/good.xml") << "<r><streamProfile><a>1</a></streamProfile></r>";
    for (const wchar_t* name : {L"../x", L"good"}) {
        HeldVariant profile, additional;
        makeProfile(profile.v, {{L"profilename", name}});
        DiskStreamProfile::resolve(profile.v, additional.v);
    }
}
