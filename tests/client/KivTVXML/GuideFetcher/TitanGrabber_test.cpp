// The grabber through its exports against the web-API and data-service
// stand-ins: tokens, providers, the lineup, updates of both lineups, the
// channel list, status figures, and the failures that must keep the guide.
#include "GuideStandIns.h"

#include "kiv/guide/GuideFetcherExports.h"
#include "kiv/guide/CTitanGrabber.h"
#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kiv::guide;

namespace {

bool exists(const std::string& path) { return std::filesystem::exists(path); }

/// Waits (at most 20 s) until no update of the type runs.
void waitIdle(const std::string& type)
{
    // 400 rounds of 50 ms make the 20 s. The variable starts at 1 in each round, so a call that
    // fails without writing it counts as still running, not as idle.
    for (int i = 0; i < 400; ++i) {
        int updating = 1;
        IsUpdating(type, &updating);
        if (!updating)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This failure is not fatal: the calling test goes on, and its later checks may fail as well.
    ADD_FAILURE() << "update of " << type << " still running";
}

/// The output of a command, with its exit status.
std::string run(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // This is the raw wait status from pclose: 0 means the command exited with 0, and -1 is also
    // what a failed popen reports.
    status = ::pclose(pipe);
    return out;
}

class TitanGrabberTest : public GuideServiceTest {
protected:
    void SetUp() override
    {
        GuideServiceTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function. Without this check the
        // grabber would be opened with no servers or host settings in place.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Open(), 0);
        setLoginInfo(L"Anna", L"p&ss=w rd+1");
        setProvider(L"tv.channel.atsc", L"90210", L"L5", L"broadcast");
        setProvider(L"tv.channel.analog", L"90210", L"L1", L"cable");
    }
    void TearDown() override
    {
        Close();
        GuideServiceTest::TearDown();
    }
    std::string logText() const
    {
        return readBytes(m_root.path() + "/ProgramData/Dorvane/Logs/GuideFetcher.log");
    }
    int configure(const char* type)
    {
        // Configure takes the type from a writable buffer and can write into it, so a literal
        // can't be passed directly.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s", type);
        return Configure(buffer, sizeof buffer);
    }
};

} // namespace

TEST(GuideFetcherExportsTest, ExportsWithoutAGrabberRefuse)
{
    TempRoot root;
    int value = 7;
    std::list<std::wstring> providers;
    std::wstring a, b, c;
    char buffer[16] = "";
    // The second round shows that Close takes the grabber away completely: the same calls must
    // refuse again, and Open must work once more.
    for (int round = 0; round < 2; ++round) { // before Open and after Close
        EXPECT_EQ(Configure(buffer, sizeof buffer), -1);
        EXPECT_EQ(update("ATSC", 1, true), -1);
        EXPECT_EQ(IsUpdating("ATSC", &value), -1);
        EXPECT_EQ(getProvidersList(L"tv.channel.atsc", L"1", &providers), -1);
        EXPECT_EQ(setProvider(L"tv.channel.atsc", L"1", L"L", L"t"), -1);
        EXPECT_EQ(getProvider(L"tv.channel.atsc", &a, &b, &c), -1);
        EXPECT_EQ(setLoginInfo(L"a", L"b"), -1);
        EXPECT_EQ(setChannelList("ATSC", {}), -1);
        EXPECT_EQ(getChannelRetrievalStatus("ATSC", &value), -1);
        EXPECT_EQ(cancelCurrentUpdate("ATSC"), -1);
        EXPECT_EQ(Scan(&value), 0);
        EXPECT_EQ(value, 0);
        // Set to 7 again so that the 0 expected from AskAnt is a fresh write, not the one left by
        // Scan.
        value = 7;
        EXPECT_EQ(AskAnt(&value), 0);
        EXPECT_EQ(value, 0);
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(ShowDialogs(0, 0), 0);
        // With a grabber but no guide yet, the status is 404 and progress is set to 0. This
        // differs from the -1 given when there is no grabber.
        EXPECT_EQ(getChannelRetrievalStatus("ATSC", &value), 404);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(update("ATSC", 1, true), 1) << "no provider: nothing started";
        ASSERT_EQ(Close(), 0);
    }
    EXPECT_TRUE(providers.empty());
}

TEST_F(TitanGrabberTest, GuideFoldersAndFilesAreOwnerOnlyWhateverTheUmask)
{
    // Under this mask, default creation modes would give folders 0755 and files 0644, so 0700 and
    // 0600 can't come about by chance. The umask belongs to the whole process; it is put back
    // before the assertion, which may leave the test early.
    const mode_t before = ::umask(022);
    const int configured = configure("Analog");
    ::umask(before);
    ASSERT_EQ(configured, 0);
    // The mask strips the file type from st_mode and keeps the permission bits. A failed stat
    // gives 0, which matches neither expected mode, so a missing file fails the check.
    const auto mode = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    const std::string guide = m_root.path() + "/ProgramData/Dorvane/KivTV";
    for (const std::string& folder : {guide, guide + "/Data", lineupFolder("Analog")})
        EXPECT_EQ(mode(folder), 0700u) << folder;
    for (const char* name : {"/config.txt", "/channellisting.xml"})
        EXPECT_EQ(mode(lineupFolder("Analog") + name), 0600u) << name;
}

TEST_F(TitanGrabberTest, ProvidersAreFilteredAndRewritten)
{
    std::list<std::wstring> analog, digital;
    ASSERT_EQ(getProvidersList(L"tv.channel.analog", L"90210", &analog), 0);
    // The list is flat, three entries to a provider: display name, lineup identifier, type. Analog
    // names are put together from name, type and place.
    const std::list<std::wstring> expectedAnalog{L"Comcast - cable - Springfield", L"L1", L"cable",
                                                 L"DISH Network - satellite", L"L4", L"satellite",
                                                 L"Antenna ATSC - broadcast - Shelbyville", L"L5", L"broadcast"};
    EXPECT_EQ(analog, expectedAnalog);
    ASSERT_EQ(getProvidersList(L"tv.channel.atsc", L"90210", &digital), 0);
    // The digital list has its own selection and naming: L5 appears in both lists under different
    // names, and L2 keeps its slot for the type although that is empty, so the groups of three
    // stay aligned.
    const std::list<std::wstring> expectedDigital{L"KABC ATSC (digital) Broadcast", L"L2", L"",
                                                  L"Antenna ATSC", L"L5", L"broadcast"};
    EXPECT_EQ(digital, expectedDigital);
    // Two list requests, one token each, and each token given back.
    EXPECT_EQ(portalCalls("getToken"), 2);
    EXPECT_EQ(portalCalls("releaseToken"), 2);
    // Login, password and token arrive whole: every query value was percent-encoded.
    for (const RecordedRequest& r : m_portal->requests()) {
        bool sawPassword = false;
        for (const auto& [name, value] : r.headers)
            if (name == "password") {
                sawPassword = true;
                EXPECT_EQ(value, "p&ss=w rd+1");
            }
        // Without this flag, a request lacking the password header would pass, because the
        // comparison inside the loop would never run.
        EXPECT_TRUE(sawPassword);
    }
    for (const std::string& path : m_titan->paths())
        EXPECT_NE(path.find("UUID=tok%2B"), std::string::npos) << path;
}

TEST_F(TitanGrabberTest, WebApiAnswersWithoutAToken)
{
    // Status 4 is no error for the provider list: the call returns 0 with an empty list. Another
    // non-zero status such as 5 is handed on as the result, while an answer lacking a status or a
    // token gives -1. Configure returns -1 in all four cases.
    const struct {
        const char* mode;
        int result;
        const char* logged;
    } cases[] = {
        {"status 4", 0, "No providers for this zip 4"},
        {"status 5", 5, "Kiv error getting UUID 5"},
        {"nostatus", -1, "Kiv error getting UUID"},
        {"notoken", -1, "kiv answered without a UUID"},
    };
    for (const auto& c : cases) {
        setPortalMode(c.mode);
        std::list<std::wstring> providers;
        EXPECT_EQ(getProvidersList(L"tv.channel.analog", L"90210", &providers), c.result) << c.mode;
        EXPECT_TRUE(providers.empty()) << c.mode;
        EXPECT_EQ(configure("ATSC"), -1) << c.mode;
    }
    // No token was obtained, so the data service must not have been asked at all.
    EXPECT_TRUE(m_titan->paths().empty());
    Close();
    const std::string log = logText();
    for (const auto& c : cases)
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged;
}

TEST_F(TitanGrabberTest, ConfigureWritesTheLineupAndKeepsItOnBadAnswers)
{
    // An empty type stands for the default, and the name chosen is written back into the buffer.
    // "Analog" needs 7 bytes with its terminator: 8 are enough, while 4 must be refused with the
    // buffer left as it was.
    char empty[8] = "";
    EXPECT_EQ(Configure(empty, sizeof empty), 0);
    EXPECT_STREQ(empty, "Analog");
    char tooSmall[4] = "";
    EXPECT_EQ(Configure(tooSmall, sizeof tooSmall), -1);
    EXPECT_STREQ(tooSmall, "");

    const std::string folder = lineupFolder("Analog");
    const std::string config = readBytes(folder + "/config.txt");
    // Each line holds number, name and station identifier. This is plain text, so "A&B" stays as
    // it is, whereas the XML file needs "A&amp;B".
    EXPECT_EQ(config, "2.1 KABC 1001\r\n4 A&B 1002\r\n7.1 WXYZ 1003\r\n");
    const std::string channels = readBytes(folder + "/channellisting.xml");
    EXPECT_NE(channels.find("<display-name>4 A&amp;B</display-name>"), std::string::npos);
    EXPECT_FALSE(exists(folder + "/listing.xml"));

    // Whatever is wrong with the answer, both files must stay identical byte for byte, so a new
    // lineup may replace the old one only after it has been accepted.
    for (const char* mode : {"noerrorcode", "notxml", "error 7", "gzip-broken", "status 500"}) {
        m_titan->setMode(mode);
        EXPECT_EQ(configure("Analog"), 0) << mode; // the configuration step's failure is only logged
        EXPECT_EQ(readBytes(folder + "/channellisting.xml"), channels) << mode;
        EXPECT_EQ(readBytes(folder + "/config.txt"), config) << mode;
    }
    m_titan->setMode("");
    // Nothing leaves the machine without a data-service host.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"kiv.titan.host", L"");
    // The request count is taken after the host was cleared; an equal count afterwards proves that
    // configure sent nothing.
    const std::size_t asked = m_titan->paths().size();
    EXPECT_EQ(configure("Analog"), 0);
    EXPECT_EQ(m_titan->paths().size(), asked);
    Close();
    EXPECT_NE(logText().find("Error download listing"), std::string::npos);
}

TEST_F(TitanGrabberTest, TwoOverlappingUpdatesShareOneTokenAndWriteValidGuides)
{
    ASSERT_EQ(configure("ATSC"), 0);
    ASSERT_EQ(configure("Analog"), 0);
    // Both configure calls have fetched tokens already, so the updates are measured from here.
    const int tokensBefore = portalCalls("getToken");
    ASSERT_EQ(update("ATSC", 3, false), 0);
    ASSERT_EQ(update("Analog", 3, false), 0);
    int progress = 0;
    EXPECT_EQ(getChannelRetrievalStatus("ATSC", &progress), 0);
    // Progress is 50 while the update runs and 100 once it has finished.
    EXPECT_EQ(progress, 50);
    int updating = 0;
    // Type names match without regard to case, and a type that isn't being updated reads as 0.
    IsUpdating("atsc", &updating);
    EXPECT_EQ(updating, 1);
    IsUpdating("digital", &updating);
    EXPECT_EQ(updating, 0);
    // Asking again for a type that is running returns 0 and leaves the running update to do the
    // work; the token count below would show a second round of token calls.
    EXPECT_EQ(update("ATSC", 3, false), 0) << "already updating";
    // The call succeeds, but the update goes on, as the next check shows.
    EXPECT_EQ(cancelCurrentUpdate("ATSC"), 0);
    IsUpdating("ATSC", &updating);
    EXPECT_EQ(updating, 1);
    waitIdle("ATSC");
    waitIdle("Analog");
    EXPECT_EQ(portalCalls("getToken") - tokensBefore, 1);
    // Subtracting the earlier number of getToken calls works because each of those tokens was also
    // released. The second update takes over the first one's token, so a single release must
    // follow after both.
    EXPECT_EQ(portalCalls("releaseToken") - (tokensBefore), 1);

    for (const char* type : {"ATSC", "Analog"}) {
        const std::string folder = lineupFolder(type);
        EXPECT_EQ(getChannelRetrievalStatus(type, &progress), 0);
        EXPECT_EQ(progress, 100);
        std::vector<std::string> files{folder + "/listing.xml", folder + "/channellisting.xml"};
        for (int d = 0; d < 3; ++d) {
            // dayKey(0) is today, so an update over three days leaves files for the keys 0 to 2
            // beside the combined listing.
            files.push_back(dayFilePath(folder, dayKey(d)));
            EXPECT_TRUE(exists(files.back())) << files.back();
        }
        int status = 0;
        std::string command = "bash '" KIV_CHECK_GUIDE "' --count '" + folder + "/listing.xml'";
        for (const std::string& f : files)
            command += " '" + f + "'";
        const std::string out = run(command + " 2>&1", status);
        EXPECT_EQ(status, 0) << out;
        // Four schedules a day name a known programme on a station of the lineup.
        EXPECT_NE(out.find("programmes 12\n"), std::string::npos) << out;
        const std::string listing = readBytes(folder + "/listing.xml");
        // Title and subtitle hold characters that XML reserves, and they must come out escaped
        // exactly once.
        EXPECT_NE(listing.find("<title>News &amp; &lt;Weather&gt; &quot;Live&quot; &apos;Now&apos;</title>"),
                  std::string::npos);
        EXPECT_NE(listing.find("<sub-title>Part &lt;1&gt; &amp; more</sub-title>\r\n    <category>Series</category>"),
                  std::string::npos);
    }
    // A day that already holds programmes is not fetched again.
    const std::size_t asked = m_titan->paths().size();
    ASSERT_EQ(update("ATSC", 3, false), 0);
    waitIdle("ATSC");
    // All three day files exist, so the repeated update completes without a single request to the
    // data service.
    EXPECT_EQ(m_titan->paths().size(), asked);
    Close();
    int status = 0;
    const std::string logPath = m_root.path() + "/ProgramData/Dorvane/Logs/GuideFetcher.log";
    // grep -c prints 0 when nothing matches but exits with 1, so the printed count is compared and
    // the status is ignored. LogLevel 4 writes URLs to the log, which makes this a real test that
    // the password stays out.
    EXPECT_EQ(run("grep -c password= '" + logPath + "'", status), "0\n");
    EXPECT_NE(logText().find("<<< reused a UUID"), std::string::npos);
}

TEST_F(TitanGrabberTest, ARestrictedTokenFetchesOnlyTodaysSliceWhenManual)
{
    ASSERT_EQ(configure("ATSC"), 0);
    // Switched after configure, so the lineup files exist and the restriction bears on the update
    // alone.
    setPortalMode("restricted");
    ASSERT_EQ(update("ATSC", 3, false), 0);
    waitIdle("ATSC");
    const std::string folder = lineupFolder("ATSC");
    EXPECT_FALSE(exists(folder + "/listing.xml"));
    for (const std::string& path : m_titan->paths())
        EXPECT_EQ(path.find("RequestProgramData"), std::string::npos) << path;

    // The third argument marks the update as manual; it is the one thing that differs from the
    // call above.
    ASSERT_EQ(update("ATSC", 3, true), 0);
    waitIdle("ATSC");
    int slices = 0;
    for (const std::string& path : m_titan->paths()) {
        // Here the '?' matters: it tells the request for a full day from the slice request, which
        // is expected exactly once although three days were asked for.
        EXPECT_EQ(path.find("RequestProgramData?"), std::string::npos) << path;
        if (path.find("RequestProgramDataSlice?") != std::string::npos) {
            ++slices;
            EXPECT_NE(path.find("NumberOfMinutes=120"), std::string::npos);
        }
    }
    EXPECT_EQ(slices, 1);
    EXPECT_TRUE(exists(folder + "/listing.xml"));
    // A day file means the day needn't be fetched again. Saving two hours under that name would
    // keep the rest of the day from being loaded later.
    EXPECT_FALSE(exists(dayFilePath(folder, dayKey(0)))) << "today's slice is not kept as a day";
    EXPECT_EQ(programmeBlock(readBytes(folder + "/listing.xml")).empty(), false);
}

TEST_F(TitanGrabberTest, AFailedDayKeepsTheGuide)
{
    ASSERT_EQ(configure("Analog"), 0);
    ASSERT_EQ(update("Analog", 2, true), 0);
    waitIdle("Analog");
    const std::string folder = lineupFolder("Analog");
    const std::string listing = readBytes(folder + "/listing.xml");
    ASSERT_FALSE(listing.empty());
    // The guide files of the following days are gone: the next update must fetch.
    std::filesystem::remove(dayFilePath(folder, dayKey(0)));
    for (const char* mode : {"noerrorcode", "notxml", "truncated"}) {
        m_titan->setMode(mode);
        ASSERT_EQ(update("Analog", 2, true), 0);
        waitIdle("Analog");
        // A failed day must not leave a file, since a later update would take it as done. The
        // other day and the combined listing have to survive each failure.
        EXPECT_FALSE(exists(dayFilePath(folder, dayKey(0)))) << mode;
        EXPECT_TRUE(exists(dayFilePath(folder, dayKey(1)))) << mode;
        EXPECT_TRUE(exists(folder + "/listing.xml")) << mode;
    }
}

TEST_F(TitanGrabberTest, ChannelListFiltersTheGuideAndWritesTheMap)
{
    ASSERT_EQ(configure("ATSC"), 0);
    const std::string folder = lineupFolder("ATSC");
    // The configured keys exactly: nothing changes, no map is written.
    std::ofstream(folder + "/channelmap.txt") << "old\r\n";
    ASSERT_EQ(update("ATSC", 1, true), 0);
    waitIdle("ATSC");
    ASSERT_TRUE(exists(folder + "/listing.xml"));
    const std::string config = readBytes(folder + "/config.txt");
    // The keys are the lines of config.txt without the station identifier: "2.1 KABC 1001" has the
    // key "2.1 KABC". With all three present the selection is the same, so the guide stays.
    EXPECT_EQ(setChannelList("ATSC", {{L"2.1 KABC", L"x"}, {L"4 A&B", L"y"}, {L"7.1 WXYZ", L"z"}}), 0);
    EXPECT_EQ(readBytes(folder + "/config.txt"), config);
    EXPECT_FALSE(exists(folder + "/channelmap.txt"));
    EXPECT_TRUE(exists(folder + "/listing.xml"));

    // One chosen channel and one of another source with a medium path.
    EXPECT_EQ(setChannelList("ATSC", {{L"2.1 KABC", L"tuner"}, {L"99 LOCAL", L"file/#//media/cam.ts"},
                                      {L"98 BAD", L"x/#//a\nb"}}),
              0);
    EXPECT_EQ(readBytes(folder + "/config.txt"), "2.1 KABC 1001\r\n");
    EXPECT_EQ(readBytes(folder + "/channelmap.txt"), "99 LOCAL\r\n/media/cam.ts\r\n");
    // The old listing still holds the channels that were dropped, so it is removed and the next
    // update builds a new one.
    EXPECT_FALSE(exists(folder + "/listing.xml"));
    ASSERT_EQ(update("ATSC", 1, true), 0);
    waitIdle("ATSC");
    const std::string listing = readBytes(folder + "/listing.xml");
    EXPECT_NE(listing.find("channel=\"1001\""), std::string::npos);
    EXPECT_EQ(listing.find("channel=\"1002\""), std::string::npos);
    EXPECT_EQ(listing.find("channel=\"1003\""), std::string::npos);
    // The dropped station must be missing from the channel elements too, not just from the
    // programmes.
    EXPECT_EQ(listing.find("<channel id=\"1003\""), std::string::npos);

    // A new lineup identifier clears the guide; the same one keeps it.
    EXPECT_EQ(setProvider(L"TV.CHANNEL.ATSC", L"90210", L"L5", L"broadcast"), 0);
    EXPECT_TRUE(exists(folder + "/listing.xml"));
    EXPECT_EQ(setProvider(L"tv.channel.atsc", L"10001", L"L2", L"other"), 0);
    EXPECT_FALSE(exists(folder + "/listing.xml"));
    std::wstring zip, lineup, type;
    EXPECT_EQ(getProvider(L"tv.channel.atsc", &zip, &lineup, &type), 0);
    EXPECT_EQ(zip, L"10001");
    EXPECT_EQ(lineup, L"L2");
    EXPECT_EQ(type, L"other");
    // Changing one source must leave the provider of the other as it was.
    EXPECT_EQ(getProvider(L"tv.channel.analog", &zip, &lineup, &type), 0);
    EXPECT_EQ(lineup, L"L1");
}

TEST_F(TitanGrabberTest, CloseWaitsForARunningUpdate)
{
    ASSERT_EQ(configure("Analog"), 0);
    m_titan->setMode("stall");
    ASSERT_EQ(update("Analog", 3, true), 0);
    // Gives the update time to get into the stalled transfer, so that Close meets a download in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Close(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the stop flag ends the download";
    // After Close there is no grabber, so the call is refused with -1 instead of starting a new
    // update.
    EXPECT_EQ(update("Analog", 1, true), -1);
}

TEST_F(TitanGrabberTest, ConfigureDuringAnUpdateNeverTakesTheGuide)
{
    ASSERT_EQ(configure("ATSC"), 0);
    const std::string folder = lineupFolder("ATSC");
    for (int round = 0; round < 3; ++round) {
        // Without its day files the update has to fetch again, which keeps it running while
        // configure is called alongside it.
        for (int d = 0; d < 3; ++d)
            std::filesystem::remove(dayFilePath(folder, dayKey(d)));
        ASSERT_EQ(update("ATSC", 3, true), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(configure("ATSC"), 0);
        waitIdle("ATSC");
        const std::string listing = readBytes(folder + "/listing.xml");
        const std::string channels = readBytes(folder + "/channellisting.xml");
        // Both calls write into the same folder. The listing must end up with programmes and the
        // channel file without them; if either writer took the other's file, one of the two checks
        // would fail.
        EXPECT_FALSE(programmeBlock(listing).empty()) << "round " << round;
        EXPECT_TRUE(programmeBlock(channels).empty()) << "round " << round;
        EXPECT_NE(channels.find("<channel id=\"1001\">"), std::string::npos);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".part") << "no half-written file is left: " << entry.path();
}

TEST(TokenAnswerTest, StatusRestrictionAndToken)
{
    // Restriction is the default: the value becomes 0 only for the quoted "false", so the unquoted
    // one of T3 counts as restricted. A readable non-zero status is returned as it is, with no
    // error text. A missing, cut or non-numeric status gives -1, as does a token that is empty,
    // unclosed or without the restricted attribute, and no part of such a token is handed out.
    const struct {
        std::string answer;
        int result;
        std::string token;
        int restricted;
        std::wstring error;
    } cases[] = {
        {R"(<rsp><status code="0">OK</status><token restricted="false">T1</token></rsp>)", 0, "T1", 0, L""},
        {R"(<rsp><status code="0">OK</status><token restricted="true">T2</token></rsp>)", 0, "T2", 1, L""},
        {R"(<rsp><status code="0">OK</status><token restricted=false>T3</token></rsp>)", 0, "T3", 1, L""},
        {R"(<rsp><status code="4">none</status></rsp>)", 4, "", 1, L""},
        {R"(<rsp><status code="0">OK</status><token restricted="false"></token></rsp>)", -1, "", 0,
         L"kiv answered without a UUID"},
        {R"(<rsp><status code="0">OK</status><token>T4</token></rsp>)", -1, "", 1, L"kiv answered without a UUID"},
        {R"(<rsp><status code="0">OK</status><token restricted="false">T5)", -1, "", 0, L"kiv answered without a UUID"},
        {R"(<rsp><user login="Anna"/></rsp>)", -1, "", 1, L"Kiv error getting UUID"},
        {R"(<rsp><status code="0)", -1, "", 1, L"Kiv error getting UUID"},
        {R"(<rsp><status code="x1">?</status></rsp>)", -1, "", 1, L"Kiv error getting UUID"},
    };
    for (const auto& c : cases) {
        std::string token;
        // 7 is a value the parser doesn't produce, so rows that fail also prove that the flag is
        // written.
        int restricted = 7;
        std::wstring error;
        EXPECT_EQ(parseTokenAnswer(c.answer, token, restricted, error), c.result) << c.answer;
        EXPECT_EQ(token, c.token) << c.answer;
        EXPECT_EQ(restricted, c.restricted) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
    }
}
