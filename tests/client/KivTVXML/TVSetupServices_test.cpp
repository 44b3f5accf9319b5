// The setup wizard's client of the TV-guide module (KivTVXMLInterface)
// against the real KivTVXML.so on the real bus: the null grabber, GuideFetcher
// without a listings service, or no grabber, over fixture lineup folders.
// Each client method gets the answer its callers read; requests of the wrong
// shape are refused with the parameter code and change nothing.
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivTVXMLInterface.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "ModuleRun.h"
#include "TVClientChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kTVKey[] = L"Software\\Dorvane\\Kiv\\KivTV";
const std::string kLineups = std::string(KIV_TVXML_FIXTURES) + "/lineup";

/// A request element: a text, an integer, or a list of elements.
struct Element {
    Element(const wchar_t* value) : text(value) {}
    Element(int value) : number(value), isNumber(true) {}
    Element(std::vector<Element> value) : list(std::move(value)), isList(true) {}
    std::wstring text;
    int number{0};
    bool isNumber{false};
    std::vector<Element> list;
    bool isList{false};
};

void build(const std::vector<Element>& elements, VARIANT& out)
{
    VUtil::CreateVariantArray(out, static_cast<LONG>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const LONG at = static_cast<LONG>(i);
        if (elements[i].isList) {
            HeldVariant inner;
            build(elements[i].list, inner.v);
            VUtil::PutElement_VARIANT(out, at, inner.v);
        } else if (elements[i].isNumber) {
            VUtil::PutElement_int(out, at, elements[i].number);
        } else {
            VUtil::PutElement_wstring(out, at, elements[i].text);
        }
    }
}

class TVSetupServicesNetns : public TVXMLModuleRun {
protected:
    TVSetupServicesNetns() : TVXMLModuleRun("kivtvxml_setup_services_netns") {}

    /// The module's return code for a request built from elements.
    LONG code(const wchar_t* service, const std::vector<Element>& elements)
    {
        HeldVariant in, out, codes;
        build(elements, in.v);
        EXPECT_EQ(m_client.Request(L"KivTVXML", service, in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
        return VUtil::GetSingleRetcode(codes.v);
    }
    /// "zip identifier detail" as the client reads them for mediaType.
    std::wstring storedProvider(const wchar_t* mediaType)
    {
        std::wstring zip;
        TVProvider provider;
        tv.getProviderAndZip(mediaType, zip, provider);
        return zip + L" " + provider.identifier + L" " + provider.detail;
    }
    std::string channelMap(const std::string& type) const { return readFileBytes(lineupFolder(type) + "/channelmap.txt"); }

    KivTVXMLInterface tv{&m_client};
};

} // namespace

TEST_F(TVSetupServicesNetns, EveryClientMethodGetsItsAnswerFromTheNullGrabberAndTheLineup)
{
    install(kBin + "/NullGuideFetcher.so", "NullGuideFetcher.so");
    copyLineup(kLineups + "/ATSC", "ATSC", {"channellisting.xml", "channelmap.txt"});
    copyLineup(kLineups + "/Analog", "Analog", {"channellisting.xml", "config.txt"});
    auto registry = CRegistry::getInstance();
    registry->setString(kTVKey, L"ProviderLocation", L"10001");
    registry->setString(kTVKey, L"TitansDigitalProvider", L"L2");
    registry->setString(kTVKey, L"TitanAnalogProvider", L"L7");
    registry->setString(kTVKey, L"ProviderType", L"broadcast");
    startModule();

    // The lineup's stations with the paths their numbers give, then the
    // mapped channel it lacks; chosen = mapped while no "config.txt" exists.
    expectChannels(tv.getChannelList(L"tv.channel.atsc"),
                   {{L"7.1 WXYZ", L"device://tv.channel.atsc/#/41/7/1", 7, 1, false},
                    {L"9.2 K&B", L"device://tv.channel.atsc/#/43/9/2", 9, 2, true},
                    {L"11.1 KLMN", L"device://tv.channel.atsc/#/45/11/1", 11, 1, false},
                    {L"20.1 NEWS", L"device://tv.channel.atsc/#/50/20/1", 20, 1, true}});
    // With a "config.txt", the stations it lists are the chosen ones.
    expectChannels(tv.getChannelList(L"tv.channel.analog"), {{L"4 A&B", L"device://tv.channel.analog/#/4", 4, 0, true},
                                                             {L"6 KXYZ", L"device://tv.channel.analog/#/6", 6, 0, false}});
    expectChannels(tv.getChannelList(L"tv.channel.dvbt"), {});

    for (const wchar_t* type : {L"tv.channel.atsc", L"tv.channel.analog", L"tv.channel.dvbt"})
        EXPECT_EQ(tv.getChannelRetrievalStatus(type), 100);

    EXPECT_EQ(storedProvider(L"tv.channel.atsc"), L"10001 L2 broadcast");
    EXPECT_EQ(storedProvider(L"tv.channel.analog"), L"10001 L7 broadcast");

    // The null grabber offers no providers and stores none: its -1 is the answer.
    EXPECT_EQ(thrown([&] { tv.getProviders(L"tv.channel.atsc", L"10001"); }).first, -1);
    EXPECT_EQ(thrown([&] { tv.setProviderAndZip(L"tv.channel.atsc", L"10002", {L"L9", L"cable", L"Cable"}); }).first, -1);
    EXPECT_EQ(storedProvider(L"tv.channel.atsc"), L"10001 L2 broadcast");
    EXPECT_EQ(thrown([&] { tv.getProviders(L"tv.channel.atsc", L""); }).first, 1);

    EXPECT_EQ(thrown([&] { tv.startTVGuideSetupDialog(L"tv.channel.atsc"); }).first, 12345);
    EXPECT_EQ(thrown([&] { tv.cancelTVGuideSetup(L"tv.channel.atsc"); }).first, 12345);

    // The chosen channels become the grabber's channel map, keyed as the grabbers key them.
    tv.setChannelList(L"tv.channel.atsc", {{L"9.2 K&B", L"device://tv.channel.atsc/#/43/9/2"},
                                           {L"Sport", L"device://tv.channel.atsc/#/60/3/1"}});
    EXPECT_EQ(channelMap("ATSC"), "9.2 K&amp;B\r\n43/9/2\r\nSport\r\n60/3/1\r\n");
    expectChannels(tv.getChannelList(L"tv.channel.atsc"),
                   {{L"7.1 WXYZ", L"device://tv.channel.atsc/#/41/7/1", 7, 1, false},
                    {L"9.2 K&B", L"device://tv.channel.atsc/#/43/9/2", 9, 2, true},
                    {L"11.1 KLMN", L"device://tv.channel.atsc/#/45/11/1", 11, 1, false},
                    {L"Sport", L"device://tv.channel.atsc/#/60/3/1", -1, -1, true}});
    tv.setChannelList(L"tv.channel.dvbt", {{L"Das Erste", L"device://tv.channel.dvbt/#/674000/8/1/2/3"}});
    expectChannels(tv.getChannelList(L"tv.channel.dvbt"),
                   {{L"Das Erste", L"device://tv.channel.dvbt/#/674000/8/1/2/3", -1, -1, true}});

    // The scan and feed requests are the capture input's: none serves them here.
    EXPECT_EQ(thrown([&] { tv.startTVScan(L"tuner0"); }).first, -1);
    EXPECT_EQ(thrown([&] { tv.stopTVScan(L"tuner0"); }).first, -1);
    EXPECT_EQ(thrown([&] { tv.testSetTopBoxFeed(L"tuner0", 2, 3); }).first, -1);
}

TEST_F(TVSetupServicesNetns, NoDownloadIsKnownWithoutAGrabberOrAGuide)
{
    // No grabber installed: the module answers, with nothing to drive.
    startModule();
    try {
        tv.getChannelRetrievalStatus(L"tv.channel.atsc");
        ADD_FAILURE() << "no status without a grabber";
    } catch (const KivAPINotFoundException& e) {
        EXPECT_EQ(e.getCode(), 404);
        EXPECT_EQ(e.getMessage(), std::wstring());
    }
    EXPECT_EQ(thrown([&] { tv.setChannelList(L"tv.channel.atsc", {{L"A", L"device://tv.channel.atsc/#/1/1/1"}}); }).first,
              -1);
    stopModule();

    // GuideFetcher without a listings service: no guide yet, then the
    // provider is stored although its lineup cannot be fetched.
    install(kBin + "/GuideFetcher.so", "GuideFetcher.so");
    setGrabber(L"GuideFetcher");
    startModule();
    EXPECT_EQ(thrown([&] { tv.getChannelRetrievalStatus(L"tv.channel.analog"); }).first, 404);
    EXPECT_EQ(thrown([&] { tv.setProviderAndZip(L"tv.channel.analog", L"10001", {L"L5", L"cable", L"Cable"}); }).first,
              -1);
    EXPECT_EQ(storedProvider(L"tv.channel.analog"), L"10001 L5 cable");
    EXPECT_TRUE(logShows(m_root.path(), "GuideFetcher.log", "Error can't get uuid"));
}

TEST_F(TVSetupServicesNetns, RequestsOfTheWrongShapeAreRefusedAndChangeNothing)
{
    install(kBin + "/NullGuideFetcher.so", "NullGuideFetcher.so");
    copyLineup(kLineups + "/ATSC", "ATSC", {"channellisting.xml", "channelmap.txt"});
    startModule();
    const std::string before = channelMap("ATSC");
    const std::vector<Element> path{L"A", L"device://tv.channel.atsc/#/1/1/1"};
    const struct {
        const char* label;
        const wchar_t* service;
        std::vector<Element> elements;
    } cases[] = {
        {"empty zip code", L"SetTVProviderAndZip", {L"tv.channel.atsc", L"", L"L1", L"d"}},
        {"empty zip code", L"GetProvidersList", {L"tv.channel.atsc", L""}},
        {"unknown media type", L"GetChannelRetrievalStatus", {L"tv.channel.other"}},
        {"unknown media type", L"GetChannelListUnfiltered", {L"ATSC"}},
        {"no media type", L"GetChannelListUnfiltered", {}},
        {"media type not a text", L"StartTVGuideSetupDialog", {7}},
        {"channels not a list", L"SetChannelList", {L"tv.channel.atsc", L"A"}},
        {"channel of one element", L"SetChannelList", {L"tv.channel.atsc", std::vector<Element>{std::vector<Element>{L"A"}}}},
        {"path without a channel", L"SetChannelList",
         {L"tv.channel.atsc", std::vector<Element>{path, std::vector<Element>{L"B", L"p/5"}}}},
        {"two channels of one name", L"SetChannelList", {L"tv.channel.atsc", std::vector<Element>{path, path}}},
        {"channel without a name", L"SetChannelList",
         {L"tv.channel.atsc", std::vector<Element>{std::vector<Element>{L"", L"device://tv.channel.atsc/#/2/2/2"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code(c.service, c.elements), 1) << c.label;
        EXPECT_EQ(channelMap("ATSC"), before) << c.label;
    }
    std::wstring value;
    EXPECT_FALSE(registryGetString(kTVKey, L"ProviderLocation", value));
}
