// A new account through the application: the enabled kinds and the default
// folders that the application read at its construction, and the indexing
// side that runs again after the change.
#include "SatelliteTestSupport.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/CUser.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

class AccountSeamsTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        holder.reset();
    }
};

TEST_F(AccountSeamsTest, ANewAccountGetsTheApplicationsDefaultFoldersAndTheScanRunsAgain)
{
    const std::string music = root.path() + "/music";
    const std::string films = root.path() + "/films";
    ::mkdir(music.c_str(), 0755);
    ::mkdir(films.c_str(), 0755);
    const wchar_t* key = L"Software\\Dorvane\\Kiv\\KivMedia";
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultAudioFolder", kiv::platform::fileNameToWide(music)));
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultVideoFolder", kiv::platform::fileNameToWide(films)));
    // Audio is switched on, video is left off: only the audio folder comes.
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"app.audio.enabled", L"true"));
    CKivMediaApp fresh;
    // The application under test serves the fixture's library.
    fresh.setDBManager(manager);
    ASSERT_EQ(fresh.startUpdate(true), 0);
    const auto before = fresh.getMediumManager();
    ASSERT_TRUE(before);

    EXPECT_EQ(fresh.AddUserAccount(L"bob", L"pw"), 0);
    const CUser::RootFolders roots = CUser(L"bob", L"", L"", L"", L"").getRootFolders(L"");
    EXPECT_TRUE(roots.count(kiv::platform::fileNameToWide(music)) && roots.at(kiv::platform::fileNameToWide(music)).count(L"audio"));
    EXPECT_FALSE(roots.count(kiv::platform::fileNameToWide(films)));
    // The medium manager and the controller were replaced around the change.
    const auto after = fresh.getMediumManager();
    EXPECT_TRUE(after && after != before);
    EXPECT_TRUE(fresh.getScanListener());
    fresh.stopScan(true);
}

} // namespace
