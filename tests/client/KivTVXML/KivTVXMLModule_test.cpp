// KivTVXML.so on the real bus (the directory loaded in process, in a private
// network namespace): the grabber that "guide.grabber" names is loaded from
// the installation's bin folder only, driven in order, and "SearchTVListings"
// answers from the guide files; a missing or broken grabber leaves the
// module registered with an empty guide.
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CRegistry.h"

#include "ModuleRun.h"
#include "StubKivMedia.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>
#include <string>

namespace {

/// Wall-clock DATE seconds of a 14-digit text.
int64_t wall(const char* text)
{
    std::tm f{};
    std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &f.tm_year, &f.tm_mon, &f.tm_mday, &f.tm_hour, &f.tm_min, &f.tm_sec);
    f.tm_year -= 1900;
    f.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&f));
}

class TVXMLModuleNetns : public TVXMLModuleRun {
protected:
    TVXMLModuleNetns() : TVXMLModuleRun("kivtvxml_module_netns") {}
    void SetUp() override
    {
        TVXMLModuleRun::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            copyLineup(KIV_TVXML_FIXTURES, "ATSC", {"listing.xml", "channellisting.xml", "channelmap.txt"});
    }

    /// Sends SearchTVListings; returns the code, the listing in listing.
    LONG search(const VARIANT& in, HeldVariant& listing)
    {
        HeldVariant out, codes;
        EXPECT_EQ(m_client.Request(L"any", L"SearchTVListings", in, &out.v, VEK_NOFLAGS, &codes.v), 0);
        const LONG code = VUtil::GetSingleRetcode(codes.v);
        if (code == 0) {
            // One result per destination, read as the recorder reads it:
            // element 0 is the listing.
            VUtil::GetElement_VARIANT(out.v, 0, listing.v);
        }
        return code;
    }
    static void request(HeldVariant& in, const wchar_t* title, const char* from, const char* to, LONG limit)
    {
        VUtil::CreateVariantArray(in.v, 6);
        VUtil::PutElement_wstring(in.v, 0, title);
        VUtil::PutElement_wstring(in.v, 1, L"");
        VUtil::PutElement_wstring(in.v, 2, L"");
        VUtil::PutElement_time(in.v, 3, wall(from));
        VUtil::PutElement_time(in.v, 4, wall(to));
        VUtil::PutElement_long(in.v, 5, limit);
    }
    /// Number of channels of a listing, and of programmes over them.
    static std::pair<LONG, LONG> counts(const HeldVariant& listing)
    {
        HeldVariant channels;
        VUtil::GetElement_VARIANT(listing.v, 1, channels.v);
        LONG programmes = 0;
        for (LONG i = 0; i < VUtil::GetArrayLength(channels.v); ++i) {
            HeldVariant channel, list;
            VUtil::GetElement_VARIANT(channels.v, i, channel.v);
            VUtil::GetElement_VARIANT(channel.v, 2, list.v);
            programmes += VUtil::GetArrayLength(list.v);
        }
        return {VUtil::GetArrayLength(channels.v), programmes};
    }
    /// The whole March and April of the fixture.
    std::pair<LONG, LONG> searchAll(const wchar_t* title = L"Night Watch")
    {
        HeldVariant in, listing;
        request(in, title, "20270301000000", "20270501000000", 1000);
        EXPECT_EQ(search(in.v, listing), 0);
        return VUtil::GetArrayLength(listing.v) == 2 ? counts(listing) : std::pair<LONG, LONG>{-1, -1};
    }
};

} // namespace

TEST_F(TVXMLModuleNetns, NullGrabberServesTheGuideFiles)
{
    install(kBin + "/NullGuideFetcher.so", "NullGuideFetcher.so");
    setGrabber(L"NullGuideFetcher");
    startModule();
    EXPECT_EQ(searchAll(), (std::pair<LONG, LONG>{3, 5}));

    HeldVariant in, listing;
    request(in, L"Night Watch", "20270306000000", "20270307000000", 1000);
    ASSERT_EQ(search(in.v, listing), 0);
    HeldVariant channels, channel, programmes, programme;
    VUtil::GetElement_VARIANT(listing.v, 1, channels.v);
    VUtil::GetElement_VARIANT(channels.v, 0, channel.v);
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 0), L"7.1 WXYZ");
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 3), L"video/x-tv-atsc");
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 7), L"/tv/channel/7.1");
    VUtil::GetElement_VARIANT(channel.v, 2, programmes.v);
    VUtil::GetElement_VARIANT(programmes.v, 0, programme.v);
    EXPECT_EQ(VUtil::GetElementWString(programme.v, 0), L"Night Watch");
    EXPECT_EQ(VUtil::GetElement_long(programme.v, 4), 3600);
    EXPECT_EQ(VUtil::GetDateElement(programme.v, 5), wall("20270306200000"));

    // The grabber was driven: Configure made both lineup folders.
    const std::string data = m_root.path() + "/ProgramData/Dorvane/KivTV/Data/";
    for (int i = 0; i < 100 && !std::filesystem::exists(data + "Analog"); ++i)
        ::usleep(20000);
    EXPECT_TRUE(std::filesystem::is_directory(data + "Analog"));
    EXPECT_TRUE(logShows(m_root.path(), "KivTVXML.log", "NullGuideFetcher.so loaded"));
}

TEST_F(TVXMLModuleNetns, WrongRequestsAreRefusedOrAnsweredEmpty)
{
    install(kBin + "/NullGuideFetcher.so", "NullGuideFetcher.so");
    startModule();
    const struct {
        const char* label;
        const char* from;
        const char* to;
        LONG limit;
    } empties[] = {{"end before start", "20270501000000", "20270301000000", 1000},
                   {"limit 0", "20270301000000", "20270501000000", 0},
                   {"negative limit", "20270301000000", "20270501000000", -1}};
    for (const auto& c : empties) {
        HeldVariant in, listing;
        request(in, L"Night Watch", c.from, c.to, c.limit);
        ASSERT_EQ(search(in.v, listing), 0) << c.label;
        EXPECT_EQ(counts(listing), (std::pair<LONG, LONG>{0, 0})) << c.label;
    }
    // Wrong element types: the parameter functions' exception (code 1).
    for (int wrong : {0, 3, 4, 5}) {
        HeldVariant in, listing;
        request(in, L"Night Watch", "20270301000000", "20270501000000", 1000);
        if (wrong == 5)
            VUtil::PutElement_wstring(in.v, 5, L"1000");
        else
            VUtil::PutElement_long(in.v, wrong, 7);
        EXPECT_EQ(search(in.v, listing), 1) << "element " << wrong;
    }
    HeldVariant shortRequest, listing;
    VUtil::CreateVariantArray(shortRequest.v, 2);
    VUtil::PutElement_wstring(shortRequest.v, 0, L"Night Watch");
    VUtil::PutElement_wstring(shortRequest.v, 1, L"");
    EXPECT_EQ(search(shortRequest.v, listing), 1);
}

TEST_F(TVXMLModuleNetns, AnUnknownGrabberNameFallsBackToTheNullGrabber)
{
    install(kBin + "/NullGuideFetcher.so", "NullGuideFetcher.so");
    install(kBin + "/NullGuideFetcher.so", "Other.so");
    setGrabber(L"../install/bin/Other");
    startModule();
    EXPECT_EQ(searchAll(), (std::pair<LONG, LONG>{3, 5}));
    EXPECT_TRUE(logShows(m_root.path(), "KivTVXML.log", "/install/bin/NullGuideFetcher.so loaded"));
    const std::string log = logText(m_root.path(), "KivTVXML.log");
    EXPECT_NE(log.find("is not a known grabber, using NullGuideFetcher"), std::string::npos) << log;
}

TEST_F(TVXMLModuleNetns, AbsentOrIncompleteGrabberLeavesAnEmptyGuide)
{
    // Nothing installed: the module still registers.
    startModule();
    EXPECT_EQ(searchAll(), (std::pair<LONG, LONG>{0, 0}));
    EXPECT_TRUE(logShows(m_root.path(), "KivTVXML.log", "cannot load"));
    stopModule();

    install(std::string(KIV_TVXML_BROKEN_GRABBER), "NullGuideFetcher.so");
    startModule();
    EXPECT_EQ(searchAll(), (std::pair<LONG, LONG>{0, 0}));
    EXPECT_TRUE(logShows(m_root.path(), "KivTVXML.log", "lacks the export Configure"));
}

TEST_F(TVXMLModuleNetns, GuideFetcherIsOpenedDrivenAndClosed)
{
    // The listings grabber is driven once the library has told the account.
    StubKivMedia library;
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    install(kBin + "/GuideFetcher.so", "GuideFetcher.so");
    setGrabber(L"GuideFetcher");
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTV", L"TitansDigitalProvider", L"P1");
    startModule();
    EXPECT_EQ(searchAll(), (std::pair<LONG, LONG>{3, 5}));
    stopModule();
    // No listings host is set: the token request fails in the grabber's own log.
    const std::string log = logText(m_root.path(), "GuideFetcher.log");
    // Open logs before the grabber's log exists; its first request follows it.
    const std::size_t open = log.find("getting a UUID"), close = log.find("Close()");
    EXPECT_NE(open, std::string::npos) << log;
    EXPECT_NE(close, std::string::npos) << log;
    EXPECT_LT(open, close);
    EXPECT_TRUE(logShows(m_root.path(), "KivTVXML.log", "GuideFetcher.so loaded"));
}

TEST_F(TVXMLModuleNetns, TheListingsGrabberSignsInWithTheLibrarysAccount)
{
    StubKivMedia library; // alice first, then bob
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    install(KIV_TVXML_RECORDING_GRABBER, "GuideFetcher.so");
    setGrabber(L"GuideFetcher");
    const std::string logins = m_root.path() + "/logins.txt";
    auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(readFileBytes(logins));
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    startModule();
    // The start's refresh of each lineup signs in first.
    for (int i = 0; i < 150 && lines().size() < 2; ++i)
        ::usleep(20000);
    ASSERT_GE(lines().size(), 2u);
    for (const std::string& line : lines())
        EXPECT_EQ(line, "alice\talice-digest-1");

    // A password changed meanwhile is the one the next request hands on; a
    // row without a login is no account.
    library.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        StubKivMedia::rows(out, {{L"", L"", L"stray"}, {L"alice", L"", L"alice-digest-2"}});
    });
    HeldVariant in, out, codes;
    VUtil::CreateVariantArray(in.v, 2);
    VUtil::PutElement_wstring(in.v, 0, L"tv.channel.atsc");
    VUtil::PutElement_wstring(in.v, 1, L"10001");
    ASSERT_EQ(m_client.Request(L"KivTVXML", L"GetProvidersList", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), "alice\talice-digest-2");
    // The password is the grabber's alone: the module's log never shows it.
    stopModule();
    EXPECT_EQ(logText(m_root.path(), "KivTVXML.log").find("alice-digest"), std::string::npos);
    library.Disconnect();
}

TEST(KivTVXMLModuleExports, OnlyInitializeAndCloseAreVisible)
{
    FILE* pipe = ::popen(("nm -D --defined-only '" + std::string(KIV_TVXML_BIN_DIR) + "/KivTVXML.so'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char kind = 0;
        char name[400] = {};
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2)
            names.insert(name);
    }
    ::pclose(pipe);
    EXPECT_EQ(names, (std::set<std::string>{"Initialize", "Close"}));
}
