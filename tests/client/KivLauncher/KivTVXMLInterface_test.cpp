// The TV pages' client against stand-ins of the TV-guide module "KivTVXML"
// and of the capture input on a real bus (the project's directory in this
// process, in a private network namespace), directly and through the tuner
// manager that the TV pages hold.

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivTVXMLInterface.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/vek/VUtil.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TVClientChecks.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

/// The elements of a request, each as text ("#n" for an integer, "[…]" for a list).
std::wstring describe(const VARIANT& list)
{
    // Nested lists are written by recursion: a text a followed by a list holding the row b, 2
    // becomes "a,[[b,#2]]". An element of another type shows as "?", so a wrong type fails the
    // comparison instead of vanishing from it.
    std::wstring text;
    const LONG count = VUtil::GetArrayLengthEmpty(list);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(list, i, element.v);
        if (i)
            text += L",";
        // The type is compared as a whole here and by its bit for arrays, so an array of texts is
        // not taken for a text. The length comes from SysStringLen, so a null character inside a
        // text would not cut it short.
        if (element.v.vt == VT_BSTR)
            text += std::wstring(element.v.bstrVal, SysStringLen(element.v.bstrVal));
        else if (element.v.vt == VT_I4)
            text += L"#" + std::to_wstring(element.v.lVal);
        else if (element.v.vt & VT_ARRAY)
            text += L"[" + describe(element.v) + L"]";
        else
            text += L"?";
    }
    return text;
}

/// A channel of the module's list: 12 elements, name 0, number 4, enabled 10, path 11.
std::vector<std::wstring> channel(const std::wstring& name, const std::wstring& number, const std::wstring& path)
{
    // Each element starts as "x", so a client that read a wrong index would carry an x into its
    // result. Element 10 keeps its "x" until channelAnswer replaces it.
    std::vector<std::wstring> row(12, L"x");
    row[0] = name;
    row[4] = number;
    row[11] = path;
    return row;
}

/// Puts rows as the channel array of a "GetChannelListUnfiltered" answer,
/// element 10 of each the boolean enabled[i] (or a text where given).
StubKivMedia::Filler channelAnswer(const std::vector<std::vector<std::wstring>>& rows, const std::vector<bool>& enabled,
                                   bool textFlag = false)
{
    // The filler is stored in the stub and runs when a request is answered, after the arguments of
    // this call are gone. It therefore captures copies of them.
    return [=](VARIANT& out) {
        HeldVariant list;
        StubKivMedia::rows(list.v, rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            HeldVariant row, flag;
            VUtil::GetElement_VARIANT(list.v, static_cast<LONG>(i), row.v);
            // A row needs 11 elements to have an element 10. The 11-element row of the shape test
            // passes this check and gets its flag, so the path at index 11 is the only thing it
            // lacks.
            if (VUtil::GetArrayLength(row.v) < 11)
                continue;
            if (textFlag) {
                flag.v.vt = VT_BSTR;
                flag.v.bstrVal = SysAllocString(L"true");
            } else {
                flag.v.vt = VT_BOOL;
                // VARIANT_TRUE is -1, not 1, so the constants are used rather than a cast from
                // bool.
                flag.v.boolVal = enabled[i] ? VARIANT_TRUE : VARIANT_FALSE;
            }
            // The flag goes into the row first and the row into the list second, so that the list
            // receives the finished row.
            StubKivMedia::replaceElement(row.v, 10, flag.v);
            StubKivMedia::replaceElement(list.v, static_cast<long>(i), row.v);
        }
        // The answer has three elements: the number of rows, the rows themselves and an integer 0.
        VUtil::CreateVariantArray(out, 3);
        VUtil::PutElement_int(out, 0, static_cast<int>(rows.size()));
        VUtil::PutElement_VARIANT(out, 1, list.v);
        VUtil::PutElement_int(out, 2, 0);
    };
}

class TVXMLClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_tvxml_client_netns)";
        // The directory has to run before the first Connect. Each ASSERT leaves SetUp at the first
        // failure, and the test body is then not run.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
        ASSERT_EQ(capture.Connect(L"127.0.0.1", L"KivTunerCapture"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"WizardController"), 0);
    }
    void TearDown() override
    {
        // The satellites leave before the directory goes. Google Test calls TearDown after a
        // skipped SetUp too, so this also runs with satellites that never connected and with no
        // directory.
        client.Disconnect();
        capture.Disconnect();
        guide.Disconnect();
        m_directory.reset();
    }
    // The last request that the stub got for a service, in the text form of describe, so a test
    // can compare it with one literal.
    std::wstring input(StubKivMedia& stub, const wchar_t* service)
    {
        HeldVariant in;
        stub.lastInput(service, in.v);
        return describe(in.v);
    }

    // Members are built in this order and destroyed in reverse: the temporary root is there before
    // any satellite, and client outlives tv, which holds its address.
    TempRoot root;
    LogCapture log;
    // The services are divided by the bus name under which the client looks for them: guide and
    // channel list requests here, scan and tuner input requests in capture. A service listed in
    // the wrong stub would not be found where the client asks.
    StubKivMedia guide{{L"SetTVProviderAndZip", L"GetTVProviderAndZip", L"GetProvidersList", L"GetChannelRetrievalStatus",
                        L"StartTVGuideSetupDialog", L"CancelTVGuideSetup", L"SetChannelList", L"GetChannelListUnfiltered"}};
    StubKivMedia capture{{L"StartTVScan", L"StopTVScan", L"SetTunerInputSource"}};
    ClientSatellite client;
    KivTVXMLInterface tv{&client};

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

// The constructor accepts a null satellite, and the failure comes with the call. No bus is needed
// for that, so this test runs outside the network namespace too.
TEST(KivTVXMLInterface, WithoutASatelliteEveryCallFailsWithMinusOne)
{
    TempRoot root;
    const KivTVXMLInterface tv(nullptr);
    EXPECT_EQ(thrown([&] { tv.startTVScan(L"t"); }).first, -1);
    EXPECT_EQ(thrown([&] { tv.getChannelList(L"tv.channel.atsc"); }).first, -1);
}

TEST_F(TVXMLClientNetns, EachRequestCarriesItsElementsInOrder)
{
    struct Case {
        std::function<void()> call;
        StubKivMedia* stub;
        const wchar_t* service;
        const wchar_t* elements;
    };
    // The third member is the display name. It does not appear in the expected request, which
    // carries the identifier and the detail only.
    const TVProvider provider{L"prov-1", L"lineup-9", L"Cable One"};
    const std::vector<TVChannel> channels{{L"News", L"p/5"}, {L"Sport", L"p/7"}};
    // The lambdas refer to the locals above and are called twice each, once for the good reply and
    // once for the refusal.
    const Case cases[] = {
        {[&] { tv.setProviderAndZip(L"tv.channel.atsc", L"10001", provider); }, &guide, L"SetTVProviderAndZip",
         L"tv.channel.atsc,10001,prov-1,lineup-9"},
        {[&] { tv.startTVGuideSetupDialog(L"tv.channel.dvbt"); }, &guide, L"StartTVGuideSetupDialog", L"tv.channel.dvbt"},
        {[&] { tv.cancelTVGuideSetup(L"tv.channel.analog"); }, &guide, L"CancelTVGuideSetup", L"tv.channel.analog"},
        {[&] { tv.setChannelList(L"tv.channel.atsc", channels); }, &guide, L"SetChannelList",
         L"tv.channel.atsc,[[News,p/5],[Sport,p/7]]"},
        {[&] { tv.startTVScan(L"tuner0"); }, &capture, L"StartTVScan", L"tuner0"},
        {[&] { tv.stopTVScan(L"tuner0"); }, &capture, L"StopTVScan", L"tuner0"},
        {[&] { tv.testSetTopBoxFeed(L"tuner0", 2, 3); }, &capture, L"SetTunerInputSource", L"tuner0,#2,#3"},
    };
    for (const Case& c : cases) {
        // Narrows the service name character by character, which is enough for these plain ASCII
        // names.
        SCOPED_TRACE(std::string(c.service, c.service + std::wcslen(c.service)));
        c.call();
        // Checked before the refusal below, which sends the same request a second time.
        EXPECT_EQ(c.stub->calls(c.service), 1);
        EXPECT_EQ(input(*c.stub, c.service), c.elements);
        // A refusal by the service is the client API's error with the bus's text.
        c.stub->reply(c.service, 5);
        // The service's own code 5 does not reach the caller: the exception has code -1, and its
        // text names the bus check that failed.
        const auto error = thrown(c.call);
        EXPECT_EQ(error.first, -1);
        EXPECT_NE(error.second.find(L"CheckSingleRetcode"), std::wstring::npos);
    }
}

TEST_F(TVXMLClientNetns, ProviderZipAndProvidersAreReadFromTheirElements)
{
    // Element 0 is not read by the client, so it holds a mere "?". The zip code is element 1, the
    // identifier 2 and the detail 3.
    guide.reply(L"GetTVProviderAndZip", 0, [](VARIANT& out) { StubKivMedia::texts(out, {L"?", L"10001", L"prov-1", L"lineup-9"}); });
    std::wstring zip;
    TVProvider provider;
    tv.getProviderAndZip(L"tv.channel.atsc", zip, provider);
    EXPECT_EQ(zip, L"10001");
    EXPECT_EQ(provider.identifier, L"prov-1");
    EXPECT_EQ(provider.detail, L"lineup-9");
    EXPECT_EQ(input(guide, L"GetTVProviderAndZip"), L"tv.channel.atsc");

    // A provider row begins with the display name, followed by identifier and detail, while
    // TVProvider has the display name last. Copying a row member by member in order would mix them
    // up.
    guide.reply(L"GetProvidersList", 0, [](VARIANT& out) {
        StubKivMedia::rows(out, {{L"Cable One", L"prov-1", L"lineup-9"}, {L"Antenna", L"prov-2", L""}});
    });
    const std::vector<TVProvider> providers = tv.getProviders(L"tv.channel.atsc", L"10001");
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].displayName, L"Cable One");
    EXPECT_EQ(providers[0].identifier, L"prov-1");
    EXPECT_EQ(providers[0].detail, L"lineup-9");
    // The second row has an empty detail and is still kept: unlike channels, which need a name and
    // a path, providers are not dropped for an empty field here.
    EXPECT_EQ(providers[1].displayName, L"Antenna");
    EXPECT_EQ(input(guide, L"GetProvidersList"), L"tv.channel.atsc,10001");
}

TEST_F(TVXMLClientNetns, AnEmptyArgumentIsRefusedBeforeAnythingIsSent)
{
    // Code 1 stands for a refused argument, apart from the -1 of a failed bus call. The media type
    // is valid here, so the empty zip code alone causes it.
    EXPECT_EQ(thrown([&] { tv.setProviderAndZip(L"tv.channel.atsc", L"", TVProvider{}); }).first, 1);
    EXPECT_EQ(thrown([&] { tv.getProviders(L"tv.channel.atsc", L""); }).first, 1);
    EXPECT_EQ(thrown([&] { tv.getChannelList(L""); }).first, 1);
    // Call counts are not negative, so a sum of 0 means that none of the three services was asked.
    EXPECT_EQ(guide.calls(L"SetTVProviderAndZip") + guide.calls(L"GetProvidersList") +
                  guide.calls(L"GetChannelListUnfiltered"),
              0);
    const std::string lines = log.text();
    for (const char* line : {"[KivTVXMLInterface::setProviderAndZip] zipCode is empty",
                             "[KivTVXMLInterface::getProviders] zipCode is empty",
                             "[KivTVXMLInterface::getChannelList] mediaType is empty"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

TEST_F(TVXMLClientNetns, TheDownloadStatusIsItsPercentOrNotFound)
{
    // This answer is a bare integer and not an array, and its value is returned as it is.
    guide.reply(L"GetChannelRetrievalStatus", 0, [](VARIANT& out) {
        out.vt = VT_I4;
        out.lVal = 40;
    });
    EXPECT_EQ(tv.getChannelRetrievalStatus(L"tv.channel.atsc"), 40);
    // 404 is the one refusal here that keeps its code, with an empty text, so a caller can tell
    // "not found" from a failure. The 7 below becomes the usual -1.
    guide.reply(L"GetChannelRetrievalStatus", 404);
    const auto missing = thrown([&] { tv.getChannelRetrievalStatus(L"tv.channel.atsc"); });
    EXPECT_EQ(missing.first, 404);
    EXPECT_EQ(missing.second, L"");
    guide.reply(L"GetChannelRetrievalStatus", 7);
    EXPECT_EQ(thrown([&] { tv.getChannelRetrievalStatus(L"tv.channel.atsc"); }).first, -1);
}

TEST_F(TVXMLClientNetns, TheChannelListKeepsNamedChannelsWithPathsInOrder)
{
    // Five rows give three channels: the second has no name and the fourth no path. The number
    // "5.2" is split into 5 and 2, "7" becomes 7 and 0, and an empty number gives -1 and -1
    // without dropping the channel. Sport is disabled and stays in the list with its flag false,
    // so the flag is no filter.
    guide.reply(L"GetChannelListUnfiltered", 0,
                channelAnswer({channel(L"News", L"5.2", L"p/5"), channel(L"", L"6", L"p/6"), channel(L"Sport", L"7", L"p/7"),
                               channel(L"Pathless", L"8", L""), channel(L"Plain", L"", L"p/9")},
                              {true, true, false, true, true}));
    expectChannels(tv.getChannelList(L"tv.channel.atsc"),
                   {{L"News", L"p/5", 5, 2, true}, {L"Sport", L"p/7", 7, 0, false}, {L"Plain", L"p/9", -1, -1, true}});
    EXPECT_EQ(input(guide, L"GetChannelListUnfiltered"), L"tv.channel.atsc");
}

TEST_F(TVXMLClientNetns, AChannelOfAnotherShapeFailsTheWholeList)
{
    // Takes away element 11, the path, from an otherwise valid row.
    std::vector<std::wstring> shortRow = channel(L"Short", L"1", L"p/1");
    shortRow.pop_back();
    const StubKivMedia::Filler bad[] = {
        channelAnswer({channel(L"News", L"5", L"p/5"), shortRow}, {true, true}),
        channelAnswer({channel(L"News", L"5", L"p/5")}, {true}, true), // enabled as a text
        [](VARIANT& out) { StubKivMedia::texts(out, {L"only", L"two"}); },
    };
    // The first answer has a good channel ahead of the short row, and it still throws: a caller
    // never gets a partial list. The last answer is an array of two texts instead of a count, the
    // rows and a number.
    for (const auto& answer : bad) {
        guide.reply(L"GetChannelListUnfiltered", 0, answer);
        EXPECT_EQ(thrown([&] { tv.getChannelList(L"tv.channel.atsc"); }).first, -1);
    }
    // One error line for each of the three answers.
    EXPECT_EQ(log.count("[KivTVXMLInterface::getChannelList] Unexpected error: "), 3);
}

TEST_F(TVXMLClientNetns, TheTunerManagerForwardsToTheModuleAndTheSettings)
{
    // The manager takes the same satellite as tv, so its requests reach the same stubs and can be
    // counted there.
    const TVManager manager(&client);
    manager.startTVScan(L"tuner0");
    manager.stopTVScan(L"tuner0");
    EXPECT_EQ(capture.calls(L"StartTVScan"), 1);
    EXPECT_EQ(capture.calls(L"StopTVScan"), 1);
    guide.reply(L"GetChannelListUnfiltered", 0, channelAnswer({channel(L"News", L"5", L"p/5")}, {true}));
    // The first argument does not show up in the request; the module receives the media type
    // alone.
    EXPECT_EQ(manager.getChannelList(L"ann", L"tv.channel.dvbt").size(), 1u);
    EXPECT_EQ(input(guide, L"GetChannelListUnfiltered"), L"tv.channel.dvbt");

    // Canada comes first, so the later true has to come from the second call and cannot be a value
    // that was there from the start.
    manager.setCountry(L"Canada", 2);
    EXPECT_FALSE(manager.isUnitedStates());
    manager.setCountry(L"United States of America", 1);
    EXPECT_TRUE(manager.isUnitedStates());
}
