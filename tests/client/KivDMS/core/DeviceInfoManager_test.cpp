/*
 * Checks how device profiles are parsed, chosen for a client, replaced and refreshed. Profile text
 * built by device() and profileFile() reaches a manager through loadFile, through the data folder
 * or installed copy read at construction, or as a download from a ProfileStandIn. Settings and
 * files must be in place before the manager is built, because its constructor loads the profiles
 * and decides whether to start a download. That download advances while an event loop runs, which
 * is what waitForDownload provides.
 */
#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/dms/WildcardMatch.h"

#include "DmsTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>

using namespace dmstest;

namespace {

// Holds dms.lastUpdate, the time of the last accepted download in seconds since 1970.
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";

// Nothing is escaped, so extra can be any markup, broken markup included; it lands after the
// userAgent element.
std::string device(const std::string& userAgent, const std::string& extra = "")
{
    return "<device><userAgent>" + userAgent + "</userAgent>" + extra + "</device>";
}

// The version decides whether the file may replace the loaded list. Tests that load several files
// into one manager have to raise it.
std::string profileFile(const std::string& version, const std::string& devices)
{
    return "<?xml version=\"1.0\"?><dma><version>" + version + "</version>" + devices + "</dma>";
}

std::string patternOf(const DeviceInfoManager::DevicePtr& device)
{
    return device ? wideToUtf8(device->userAgent) : "<none>";
}

/// A manager in a fresh root with no download host: it loads what the
/// test laid out.
class DeviceInfoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQtApplication();
        // Device elements can name the program version they need. With 2.1.0 set here, one marked
        // 2.1 loads and one marked 9.0.0 is skipped.
        setProgramVersion("2.1.0");
        // An installation without its own profiles, unless a test says otherwise.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(root.path()));
    }
    // The copy that a download replaces and that wins over the installed one.
    std::string localFile() { return dataFolder() + "/KivDMS.xml"; }
    // Each call overwrites the same file, so whether the manager takes it depends on the content
    // and not on the path.
    bool loadText(DeviceInfoManager& manager, const std::string& text)
    {
        const std::string path = root.path() + "/profiles.xml";
        writeFile(path, text);
        return manager.loadFile(utf8ToWide(path));
    }
    /// Runs the event loop until the manager's download ends (at most seconds).
    static bool waitForDownload(DeviceInfoManager& manager, int seconds = 10)
    {
        // No download under way gives false, so a test that asserts this call also proves that one
        // was started.
        if (!manager.isDownloading()) return false;
        QEventLoop loop;
        QObject::connect(&manager, &DeviceInfoManager::downloadFinished, &loop, &QEventLoop::quit);
        // Keeps a download that never ends from hanging the test. Either event quits the loop, and
        // the state checked afterwards tells which one it was.
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        return !manager.isDownloading();
    }

    TempRoot root;
};

TEST(WildcardMatch, PiecesInOrderAnchoredNowhere)
{
    // The star splits a pattern into pieces that must follow one another without sharing
    // characters. "a*a" fails on "a" because the first piece uses up the only letter, and "Sam*TV"
    // fails on "TV Samsung" because no TV comes after Sam. Text before, between and after the
    // pieces is allowed, and case counts.
    const struct {
        const char* pattern;
        const char* subject;
        bool match;
    } cases[] = {
        {"Xbox", "Mozilla Xbox/360", true},     {"Xbox", "xbox", false},
        {"", "anything", true},                 {"*", "", true},
        {"**", "x", true},                      {"Sam*TV", "SamsungTV", true},
        {"Sam*TV", "TV Samsung", false},        {"a*a", "a", false},
        {"a*a", "aa", true},                    {"DLNADOC/1.50*PS3", "PLAYSTATION 3 DLNADOC/1.50 PS3", true},
        {"*Windows-Media-Player*", "Windows-Media-Player/12.0", true},
        {"a*b*c", "cba", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.match, wildcardMatch(c.pattern, c.subject)) << c.pattern << " / " << c.subject;
}

TEST_F(DeviceInfoManagerTest, LongestMatchingPatternWinsLaterOnTies)
{
    DeviceInfoManager manager;
    // The first profile is the default, and its length of 7 is the mark to reach. Going down the
    // list, a matching pattern takes over when it is at least as long as the best so far, with the
    // star counted: "Sony*TV" has 7 characters and "SonyX*TV" has 8.
    ASSERT_TRUE(loadText(manager, profileFile("1", device("Default") + device("Xbox") + device("Sony*TV") +
                                                       device("SonyX*TV") + device("abcdefg") + device("Bravia*"))));
    const struct {
        const char* clientId;
        const char* pattern;
    } cases[] = {
        {"Unknown player", "Default"},          // nothing matches: the first profile
        {"Default", "Default"},                 // the default's own pattern is never tested
        {"Xbox 360", "Default"},                // "Xbox" (4) is shorter than "Default" (7)
        {"Sony Trinitron TV", "Sony*TV"},       // only "Sony*TV" (7 = the default's length)
        {"SonyX1 TV", "SonyX*TV"},              // both Sony patterns match: the longer wins
        {"abcdefg Bravia 2", "Bravia*"},        // equal lengths (7): the later profile wins
    };
    for (const auto& c : cases) EXPECT_EQ(c.pattern, patternOf(manager.getDeviceInfo(c.clientId))) << c.clientId;
}

TEST_F(DeviceInfoManagerTest, ShortDefaultAndLoneStar)
{
    DeviceInfoManager manager;
    EXPECT_EQ("<none>", patternOf(manager.getDeviceInfo("anyone"))); // nothing loaded yet
    // A lone star is the default here, so it answers an empty client id as well.
    ASSERT_TRUE(loadText(manager, profileFile("1", device("*"))));
    EXPECT_EQ("*", patternOf(manager.getDeviceInfo("")));
    EXPECT_EQ("*", patternOf(manager.getDeviceInfo("Some TV")));

    // The default has 20 characters and "TV*" has 3, so "TV set" matches the second profile and
    // still gets the first. The version goes up to 2 because the manager would otherwise keep the
    // list it has.
    ASSERT_TRUE(loadText(manager, profileFile("2", device("01234567890123456789") + device("TV*"))));
    EXPECT_EQ("01234567890123456789", patternOf(manager.getDeviceInfo("TV set")));
}

TEST_F(DeviceInfoManagerTest, DeviceElementsFillTheProfile)
{
    LogCapture log;
    DeviceInfoManager manager;
    // One file with the regular and the odd cases together: repeated, empty, unknown and missing
    // elements, and version marks below and above the program's own.
    const std::string devices =
        "<device><userAgent>first</userAgent>"
        "<profile><x>720</x><y>576</y><mux>ts</mux><x>640</x><empty/></profile>"
        "<additionalProfiles><profile><a>1</a></profile><other/><profile><b>2</b></profile></additionalProfiles>"
        "<imageWidth>1024px</imageWidth><imageHeight/><alphaSorted>1</alphaSorted><colour>red</colour></device>"
        "<device><imageWidth>10</imageWidth></device>"                                  // no userAgent: dropped
        "<device version=\"9.0.0\"><userAgent>future</userAgent></device>"               // too new: skipped
        "<device version=\"2.1\"><userAgent>same</userAgent><alphaSorted>2</alphaSorted></device>"
        "<device><userAgent>one</userAgent><userAgent>two</userAgent></device>"
        "<extra/>";
    ASSERT_TRUE(loadText(manager, profileFile("1", devices)));
    const auto list = manager.getDevices();
    // The first device gives one entry, the one without userAgent none, the one for 9.0.0 none,
    // "same" one, and the one with two userAgent elements two: four in all.
    ASSERT_EQ(4u, list->size());

    const DeviceInfo& first = *list->at(0);
    EXPECT_EQ(L"first", first.userAgent);
    // x appears twice and the later 640 replaces 720. An element without text is kept with an
    // empty value.
    EXPECT_EQ((DeviceInfo::Settings{{L"x", L"640"}, {L"y", L"576"}, {L"mux", L"ts"}, {L"empty", L""}}),
              first.getProfile());
    // The unknown element between the two profiles is logged and passed over; it takes no place in
    // the list.
    ASSERT_EQ(2u, first.getAdditionalProfiles().size());
    EXPECT_EQ(L"1", first.getAdditionalProfiles()[0].at(L"a"));
    EXPECT_EQ(L"2", first.getAdditionalProfiles()[1].at(L"b"));
    // The leading digits of "1024px" are read and the unit is ignored.
    EXPECT_EQ(1024, first.imageWidth);
    // An element that is present but empty gives 0. This differs from leaving it out, which keeps
    // the default of 600 seen in the next profile.
    EXPECT_EQ(0, first.imageHeight);
    EXPECT_TRUE(first.alphaSorted);

    // Its mark 2.1 is not newer than the program's 2.1.0, so it loads. It names no image size and
    // shows the defaults of 800 by 600.
    const DeviceInfo& same = *list->at(1);
    EXPECT_EQ(L"same", same.userAgent);
    EXPECT_EQ(800, same.imageWidth);
    EXPECT_EQ(600, same.imageHeight);
    // The text "1" turned sorting on for the first profile; "2" does not.
    EXPECT_FALSE(same.alphaSorted);
    // Two userAgent elements list one profile twice, with the second pattern.
    EXPECT_EQ(list->at(2), list->at(3));
    EXPECT_EQ(L"two", list->at(3)->userAgent);

    // Unknown elements cost a log line each and do not stop the load.
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Skipping device (for kiv 9.0.0)"));
    EXPECT_NE(std::string::npos, text.find("Unknown device parameter: colour"));
    EXPECT_NE(std::string::npos, text.find("Unknown additionalProfiles child: other"));
    EXPECT_NE(std::string::npos, text.find("Unknown dma child: extra"));
}

TEST_F(DeviceInfoManagerTest, OnlyANewerFileWithProfilesReplacesTheList)
{
    DeviceInfoManager manager;
    ASSERT_TRUE(loadText(manager, profileFile("10", device("ten"))));
    // Each row has one reason to be refused. The unusable and the malformed file carry versions
    // above 10, so it is their content that stops them and not their age.
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"same version", profileFile("10", device("other"))},
        {"older version", profileFile("09", device("other"))},
        {"no usable device", profileFile("11", "<device><profile/></device>")},
        {"malformed", "<dma><version>12</version><device><userAgent>x</device>"},
        {"not xml", std::string("\x00\xff garbage", 10)},
        {"empty", ""},
    };
    // The same manager goes through all rows. A refused file must leave both version and list as
    // they were, or the next row would start from a different state.
    for (const auto& r : refused) {
        EXPECT_FALSE(loadText(manager, r.text)) << r.what;
        EXPECT_EQ(L"10", manager.getVersion()) << r.what;
        EXPECT_EQ("ten", patternOf(manager.getDeviceInfo("x"))) << r.what;
    }
    // Versions compare as text: "9" is newer than "10".
    EXPECT_TRUE(loadText(manager, profileFile("9", device("nine"))));
    // The text comparison looks at the first character, where "9" is above the "1" of "10". The
    // next file's "99" is newer again, since it starts with "9" and is longer.
    EXPECT_EQ(L"9", manager.getVersion());
    // Any root name is read.
    EXPECT_TRUE(loadText(manager, "<profiles><version>99</version>" + device("root") + "</profiles>"));
    EXPECT_EQ("root", patternOf(manager.getDeviceInfo("x")));
}

// A fresh store holds no "Version": the build's own version stands in, so the
// profiles load and Browse is answered from the first start.
TEST_F(DeviceInfoManagerTest, WithoutAStoredVersionTheBuildsOwnIsTaken)
{
    // Its empty store takes the place of the one in which SetUp recorded version 2.1.0.
    TempRoot fresh; // no "Version" at all
    DeviceInfoManager bare;
    EXPECT_TRUE(loadText(bare, profileFile("1", device("x"))));
    // Loading alone would not be enough: devices are filtered by program version, so the list
    // itself must have an entry.
    EXPECT_FALSE(bare.getDevices()->empty());
}

TEST_F(DeviceInfoManagerTest, FirstStartWithoutDataCopyUsesTheInstalledProfiles)
{
    // The data folder holds nothing and no host is set: the copy beside the
    // programs answers, so Browse has a profile from the first start.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(KIV_DMS_INSTALL_DIR));
    LogCapture log;
    DeviceInfoManager manager;
    // Without a host there is nothing to ask, so the profiles below can come from the installed
    // copy alone.
    EXPECT_FALSE(manager.isDownloading());
    ASSERT_FALSE(manager.getDevices()->empty());
    EXPECT_TRUE(manager.getDeviceInfo("Any player"));
    // The installed file is read where it lies and is not copied into the data folder.
    EXPECT_FALSE(fileExists(localFile()));
    const std::string text = log.text();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << "a first start is no fault: " << text;
    EXPECT_NE(text.find("No DMA profiles in the data folder yet"), std::string::npos) << text;

    // A data-folder copy wins over the installed one.
    writeFile(localFile(), profileFile("5", device("stored")));
    // A new manager is needed because the choice between the two copies is made at construction.
    DeviceInfoManager second;
    EXPECT_EQ("stored", patternOf(second.getDeviceInfo("x")));
}

TEST_F(DeviceInfoManagerTest, FirstDownloadStoresTheFile)
{
    ProfileStandIn standIn;
    const std::string body = profileFile("3", device("downloaded", "<imageWidth>320</imageWidth>"));
    standIn.reply(200, body);
    // Set before the manager is built, since the constructor starts the download.
    setProfileHost(standIn.authority());
    LogCapture log;
    // Lower bound for the time stamp that the download is to store.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));

    // The installed profiles serve until the download replaces them.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(KIV_DMS_INSTALL_DIR));
    DeviceInfoManager manager;
    // The download cannot finish before an event loop runs, so the installed version 1 is still in
    // use here. The 3 in the download is newer and may replace it.
    EXPECT_EQ(L"1", manager.getVersion());
    ASSERT_TRUE(waitForDownload(manager));
    EXPECT_EQ(L"3", manager.getVersion());
    ASSERT_EQ(1u, standIn.requests().size());
    const std::string request = standIn.requests().front();
    EXPECT_EQ(0u, request.find("GET /xml/KivDMS.xml HTTP/1.1\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("User-Agent: Mozilla/5.0 (KivDMS Device Info 2)\r\n")) << request;
    // The data folder has no copy yet, so the request is unconditional and a full answer must come
    // back.
    EXPECT_EQ(std::string::npos, request.find("If-Modified-Since")) << request;

    // The file is stored exactly as received and not written anew from the parsed profiles.
    EXPECT_EQ(body, readFileBytes(localFile()));
    // The download goes to a temporary name, which must be gone once the file is in place.
    EXPECT_FALSE(fileExists(localFile() + ".tmp"));
    EXPECT_EQ(320, manager.getDeviceInfo("x")->imageWidth);
    DWORD stored = 0;
    // A successful download records its time, which decides when the next one is due. The value is
    // 32 bits wide in the registry and is widened for the comparisons.
    ASSERT_TRUE(readRegistryDWORD(kConfigKey, L"dms.lastUpdate", stored));
    EXPECT_GE(static_cast<int64_t>(stored), before);
    EXPECT_EQ(static_cast<int64_t>(stored), manager.getLastUpdate());
    EXPECT_NE(std::string::npos, log.text().find("Keeping new DMA profiles"));
}

TEST_F(DeviceInfoManagerTest, DailyRefreshAsksOnlyForANewerCopy)
{
    writeFile(localFile(), profileFile("3", device("local")));
    // Both ages are counted from this moment. The first is 86340 s, a day less 60 s, and the
    // minute keeps a slow run from crossing the limit. The second is 86401 s, just past the day.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ProfileStandIn standIn;
    // 304 has no body: it tells the client that the copy it holds is still current.
    standIn.reply(304, "");
    setProfileHost(standIn.authority());

    // Less than a day old: no download yet.
    ASSERT_TRUE(writeRegistryDWORD(kConfigKey, L"dms.lastUpdate", static_cast<DWORD>(now - 86400 + 60)));
    {
        DeviceInfoManager manager;
        EXPECT_FALSE(manager.isDownloading());
    }
    EXPECT_TRUE(standIn.requests().empty());

    const DWORD old = static_cast<DWORD>(now - 86401);
    ASSERT_TRUE(writeRegistryDWORD(kConfigKey, L"dms.lastUpdate", old));
    LogCapture log;
    DeviceInfoManager manager;
    ASSERT_TRUE(waitForDownload(manager)) << log.text();
    ASSERT_EQ(1u, standIn.requests().size());
    const std::string request = standIn.requests().front();
    // The header needs the fixed English form with GMT, whatever the locale. The test checks its
    // shape and not the moment it names.
    EXPECT_TRUE(std::regex_search(request, std::regex("\r\nIf-Modified-Since: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d "
                                                      "[A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n")))
        << request;
    EXPECT_NE(std::string::npos, log.text().find("DMA profiles unchanged"));
    EXPECT_EQ("local", patternOf(manager.getDeviceInfo("x")));
    DWORD stored = 0;
    ASSERT_TRUE(readRegistryDWORD(kConfigKey, L"dms.lastUpdate", stored));
    // An unchanged answer does not move the stamp. It is still more than a day old, so a manager
    // built after this one asks again.
    EXPECT_EQ(old, stored);
    EXPECT_FALSE(fileExists(localFile() + ".tmp"));
}

TEST_F(DeviceInfoManagerTest, RefusedDownloadsLeaveFileAndListAlone)
{
    const std::string local = profileFile("3", device("local"));
    // Each body fails for one reason. The repeated 3 is not newer; the second file is cut off; the
    // pad alone fills 1048576 bytes, so the tags around it go over the limit; the last body would
    // be accepted but comes with status 500.
    const struct {
        const char* what;
        int status;
        std::string body;
        const char* logLine;
    } cases[] = {
        {"same version", 200, profileFile("3", device("new")), "Deleting new DMA profiles"},
        {"unparsable", 200, "<dma><version>4</version><device>", "Deleting new DMA profiles"},
        {"larger than 1 MiB", 200, profileFile("4", device("big", "<pad>" + std::string(1024 * 1024, 'x') + "</pad>")),
         "Failed to download KivDMS: more than 1048576 bytes"},
        {"server error", 500, profileFile("4", device("new")), "Failed to download KivDMS: HTTP status: 500"},
    };
    for (const auto& c : cases) {
        writeFile(localFile(), local);
        // 1000 is a moment in early 1970, so a download is due at once. It is also easy to
        // recognise: the stamp must still be 1000 after the refusal.
        writeRegistryDWORD(kConfigKey, L"dms.lastUpdate", 1000);
        ProfileStandIn standIn;
        standIn.reply(c.status, c.body);
        setProfileHost(standIn.authority());
        LogCapture log;
        DeviceInfoManager manager;
        ASSERT_TRUE(waitForDownload(manager)) << c.what;
        EXPECT_EQ(local, readFileBytes(localFile())) << c.what;
        // A refused or broken download must clean up its temporary file as well as leave the real
        // one alone.
        EXPECT_FALSE(fileExists(localFile() + ".tmp")) << c.what;
        EXPECT_EQ("local", patternOf(manager.getDeviceInfo("x"))) << c.what;
        EXPECT_EQ(L"3", manager.getVersion()) << c.what;
        DWORD stored = 0;
        EXPECT_TRUE(readRegistryDWORD(kConfigKey, L"dms.lastUpdate", stored));
        EXPECT_EQ(1000u, stored) << c.what;
        EXPECT_NE(std::string::npos, log.text().find(c.logLine)) << c.what;
    }
}

TEST_F(DeviceInfoManagerTest, AServerThatFallsSilentEndsTheDownload)
{
    // The product waits 10 s; the path is the same after one.
    setProfileHost("");
    // With an empty host this short-lived manager starts no download, so it can be asked for its
    // default wait alone.
    EXPECT_EQ(DeviceInfoManager().silenceTimeoutMs(), 10000);
    const std::string local = profileFile("3", device("local"));
    const std::string body = profileFile("4", device("new"));
    // Silent from the start, and silent after the head and half the body.
    for (const size_t stall : {size_t{0}, std::string("HTTP/1.1 200 Stand-in\r\n").size() + body.size() / 2 + 60}) {
        // Puts the stall position into each failure message, as both rounds run the same checks.
        SCOPED_TRACE(stall);
        writeFile(localFile(), local);
        ProfileStandIn standIn;
        standIn.reply(200, body);
        standIn.stallAfter(stall);
        setProfileHost(standIn.authority());
        LogCapture log;
        // The wait is given in milliseconds. It is one second here, so the test need not sit
        // through the default ten.
        DeviceInfoManager manager(1000);
        const auto started = std::chrono::steady_clock::now();
        // Allows 30 s so that a manager that waits too long still finishes and fails on the
        // measured time below.
        ASSERT_TRUE(waitForDownload(manager, 30));
        // Slack for a busy machine, short of the product's own wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_NE(std::string::npos, log.text().find("Failed to download KivDMS: ")) << log.text();
        EXPECT_EQ(local, readFileBytes(localFile()));
        // In the second round part of the body had arrived, and that part must not stay behind.
        EXPECT_FALSE(fileExists(localFile() + ".tmp"));
        EXPECT_EQ("local", patternOf(manager.getDeviceInfo("x")));
    }
}

TEST_F(DeviceInfoManagerTest, UnreachableOrUnsetHost)
{
    writeFile(localFile(), profileFile("3", device("local")));
    // A host setting that holds more than host and port starts nothing.
    for (const char* host : {"", "127.0.0.1:1/other/path", "user@127.0.0.1", "bad host"}) {
        // The empty text means that no host is set. The others add a path, a user name or a space,
        // which a plain host and port cannot contain.
        setProfileHost(host);
        DeviceInfoManager manager;
        EXPECT_FALSE(manager.isDownloading()) << host;
    }
    // A refused connection is a logged failure; the list stays.
    setProfileHost("127.0.0.1:1");
    LogCapture log;
    DeviceInfoManager manager;
    // True means two things: the setting was accepted and a download began, and the refused
    // connection ended it before the time limit.
    ASSERT_TRUE(waitForDownload(manager));
    EXPECT_NE(std::string::npos, log.text().find("Failed to download KivDMS: "));
    EXPECT_EQ("local", patternOf(manager.getDeviceInfo("x")));
}

} // namespace
