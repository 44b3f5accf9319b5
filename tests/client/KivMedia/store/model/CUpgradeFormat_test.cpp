// The version-3.0 formatting of old libraries: files without a version are
// formatted and stamped "3.0", newer ones are left alone, each file is
// formatted once per start and the control panel (a stand-in in a temporary
// <InstallDir>/bin that records its arguments) starts at most once.
#include "MediumTestSupport.h"

#include "kiv/store/CUpgrade.h"
#include "kiv/store/CUser.h"

#include "kiv/foundation/CRegistry.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class UpgradeFormatTest : public MediumTest {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "model_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        MediumTest::SetUp();
        ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
        bobDb = file("KivMedia2.db");
        const std::string bin = root.path() + "/install/bin";
        fs::create_directories(bin);
        record = root.path() + "/panel.args";
        std::ofstream panel(bin + "/KivControlPanel");
        panel << "#!/bin/sh\necho \"$@\" >> '" << record << "'\n";
        panel.close();
        fs::permissions(bin + "/KivControlPanel", fs::perms::owner_all);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::fileNameToWide(root.path() + "/install"));
    }
    std::string version(const std::string& path)
    {
        return scalar(path, "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'");
    }
    void setVersion(const std::string& path, const char* value)
    {
        ASSERT_TRUE(exec(path, value ? std::string("INSERT OR REPLACE INTO ConfigurationRecords (Name, Value) "
                                                   "VALUES ('DatabaseVersion', '") + value + "')"
                                     : std::string("DELETE FROM ConfigurationRecords WHERE Name='DatabaseVersion'")));
    }
    /// The lines the stand-in recorded, after a short wait for late starts.
    std::vector<std::string> panelStarts()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    /// A "virtual" medium of alice's library, available to her.
    CMedium virtualMedium()
    {
        CMedium medium = created(L"audio.file");
        EXPECT_EQ(medium.setPropertyValue(L"source", L"virtual"), 0);
        EXPECT_EQ(medium.setPropertyValue(L"path", L"/itunes/song.mp3"), 0);
        EXPECT_EQ(medium.setPropertyValue(L"lastModified", L"1234"), 0);
        medium.linkWithUser(true);
        return medium;
    }
    long long available(CMedium& medium)
    {
        return count(L"SELECT Available FROM Mediums WHERE MediumID=" + std::to_wstring(medium.getDBId()));
    }

    std::string bobDb;
    std::string record;
};

TEST_F(UpgradeFormatTest, FilesWithoutVersionAreFormattedOnceAndThePanelStartsOnce)
{
    CMedium song = virtualMedium();
    ASSERT_EQ(available(song), 1);
    CUser alice(login, L"", L"", L"", L"");
    ASSERT_EQ(alice.setSetting(*holder, L"app.iTunes.enabled", L"true"), 0);
    setVersion(db, nullptr);
    setVersion(bobDb, nullptr);

    CUpgrade upgrade(app.get());
    EXPECT_EQ(upgrade.getDBVersion(login), -1);
    upgrade.upgradeUsers();
    EXPECT_EQ(version(db), "3.0");
    EXPECT_EQ(version(bobDb), "3.0");
    EXPECT_EQ(available(song), 0);
    // Two old logins, one enabled library: one start of the panel.
    EXPECT_EQ(panelStarts(), std::vector<std::string>{"--indexing"});

    // Another old file in the same start is formatted; the panel stays as it is.
    setVersion(bobDb, nullptr);
    ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
    EXPECT_EQ(version(bobDb), "3.0");
    EXPECT_EQ(panelStarts().size(), 1u);
}

TEST_F(UpgradeFormatTest, NewerFilesAndLibrariesWithoutITunesAreLeftAlone)
{
    CMedium song = virtualMedium();
    setVersion(db, "2.5");
    setVersion(bobDb, nullptr);
    CUpgrade upgrade(app.get());
    EXPECT_EQ(upgrade.getDBVersion(login), 2);
    upgrade.upgradeUsers();
    EXPECT_EQ(version(db), "2.5");
    EXPECT_EQ(version(bobDb), "3.0");
    // Neither iTunes nor iPhoto enabled: nothing removed, no panel.
    EXPECT_EQ(available(song), 1);
    EXPECT_TRUE(panelStarts().empty());
}

} // namespace
