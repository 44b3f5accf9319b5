// The stream proxy's own services, asked over the bus of a private network
// namespace, against stand-ins of the library, the streaming service, the
// RTSP server and the tray.

#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/contracts/RegisterProfile.h"
#include "kiv/contracts/StartStreamFromId.h"
#include "kiv/streamerproxy/FromDiskFiles.h"
#include "kiv/streamerproxy/MediaTypes.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamRouteRequest.h"

#include "LogCapture.h"
#include "ProxyBusFixture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// A new array in a VARIANT that may hold an older one.
void fresh(VARIANT& v, LONG count)
{
    VariantClear(&v);
    VUtil::CreateArray(v, VT_VARIANT, count);
}

// Builds a library answer: an array with one element per medium, each element being that medium's
// list of name and value pairs.
void entriesOf(VARIANT& out, const std::vector<Pairs>& entries)
{
    fresh(out, static_cast<LONG>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HeldVariant pairs;
        StubServices::pairs(pairs.v, entries[i]);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), pairs.v);
    }
}

// The successful answer to StartStreamFromId. Its two rates are in bit/s and add up: 64000 +
// 136000 = 200000, the 200 kbps that a relative upload speed is later raised by.
void started(VARIANT& out)
{
    kiv::contracts::StartStreamFromIdAnswer answer;
    answer.host = L"127.0.0.1";
    answer.port = 31000;
    HeldVariant spec; // a stream of 200 kbps
    fresh(spec.v, 3);
    VUtil::PutPair(spec.v, 0, L"format", L"ts");
    VUtil::PutPair_long(spec.v, 1, L"abps", 64000);
    VUtil::PutPair_long(spec.v, 2, L"vbps", 136000);
    answer.streamSettings = kiv::contracts::WireValue::takeOver(spec.v);
    kiv::contracts::encode(answer, out);
}

std::wstring textAt(const VARIANT& list, LONG index) { return VUtil::GetElementWString(list, index); }

// A missing value reads as 0xdeadbeef, not 0, so a test that expects a stored 0 fails when nothing
// was written.
DWORD dword(const wchar_t* name)
{
    DWORD value = 0;
    return readRegistryDWORD(kVekClientKey, name, value) ? value : 0xdeadbeef;
}

// With every value that the engine needs for either kind of medium.
const Pairs kProfile{{L"videoTransport", L"http"}, {L"videoExtension", L"ts"},    {L"audioTransport", L"http"},
                     {L"audioExtension", L"mp3"}, {L"bitrate", L"800"},          {L"bitrateMargin", L"25"},
                     {L"x", L"640"},              {L"y", L"360"},                {L"videoCodec", L"h264"},
                     {L"audioCodec", L"aac"},     {L"videoContainer", L"mpegts"}, {L"audioContainer", L"mp3"}};

// What the stand-in library holds of media 1 and 2, as a listing gives it.
const Pairs kVideoFacts{{L"path", L"/m/a.avi"}, {L"mediaType", L"video"}};
// No bitrate is listed, so the song counts as 320 kbit/s. That fits in the 600 which kProfile
// leaves, and the song may therefore be sent from disk.
const Pairs kAudioFacts{{L"path", L"/m/b.mp3"}, {L"mediaType", L"audio"}};

class ProxyServicesNetns : public ProxyBusFixture {
protected:
    // The base fixture must come first, since the manager is created with its proxy. If the base
    // skipped or failed, manager stays null and TearDown leaves it alone.
    void SetUp() override
    {
        ProxyBusFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        manager = StreamProxyManager::getInstance(proxy.get());
        // Both events are signalled by hand, so that nothing waiting for them holds up a request.
        manager->initialised.signal();
        manager->directReady.signal();
        // A fixed load of 0 keeps the results independent of how busy the test machine is.
        manager->cpuLoad = [] { return 0; };
        manager->setUploadSpeed(1000, true);
        // The default library answer lists media 1 and 2 whatever ids were asked for. A test that
        // needs another library replaces the reply, and kivMediumId tells which medium an entry
        // belongs to.
        media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
            Pairs first{{L"kivMediumId", L"1"}}, second{{L"kivMediumId", L"2"}};
            first.insert(first.end(), kVideoFacts.begin(), kVideoFacts.end());
            second.insert(second.end(), kAudioFacts.begin(), kAudioFacts.end());
            entriesOf(out, {first, second});
        });
        streamer.reply(L"StartStreamFromId", 0, started);
    }
    void TearDown() override
    {
        // The manager goes before the base fixture, which owns the proxy the manager was created
        // with.
        if (manager)
            StreamProxyManager::destroyInstance();
        ProxyBusFixture::TearDown();
    }

    /// The request's return code, its out-parameter in out; -1000 when the bus failed.
    int ask(const wchar_t* service, const VARIANT& in, HeldVariant* out = nullptr)
    {
        HeldVariant result, codes;
        // Two results are kept apart: Request's own value tells whether the bus carried the call,
        // while codes holds what the service returned.
        if (media.Request(CVekCtl::kSatelliteName, service, in, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return -1000;
        if (out) {
            // The old answer is cleared first, so after an empty or non-array result out is empty
            // and cannot pass for the answer to an earlier call.
            VariantClear(&out->v);
            if (result.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(result.v) > 0)
                VUtil::GetElement_VARIANT(result.v, 0, out->v);
        }
        return VUtil::GetSingleRetcode(codes.v);
    }

    static void longs(VARIANT& out, std::initializer_list<LONG> values)
    {
        fresh(out, static_cast<LONG>(values.size()));
        LONG i = 0;
        for (LONG value : values)
            VUtil::PutElement_long(out, i++, value);
    }

    /// RegisterStream's 17 parameters for medium ids ["1", "2"].
    static void registration(VARIANT& in, const std::wstring& session, const std::wstring& guest, LONG index,
                             const Pairs& profile = kProfile)
    {
        // The array has its full length even though positions 10, 11 and 13 to 15 stay unset.
        // Tests overwrite single positions afterwards, for instance 12 for a web medium or 1 for a
        // mistyped session name.
        fresh(in, 17);
        VUtil::PutElement_wstring(in, 0, L"ann");
        VUtil::PutElement_wstring(in, 1, session);
        VUtil::PutElement_wstring(in, 2, guest);
        VUtil::PutElement_wstring(in, 3, L"127.0.0.1");
        HeldVariant pairs, ids;
        StubServices::pairs(pairs.v, profile);
        VUtil::PutElement_VARIANT(in, 4, pairs.v);
        VUtil::PutElement_wstring(in, 5, L"");
        VUtil::PutElement_long(in, 6, 1800);
        VUtil::PutElement_long(in, 7, 0);
        // A zero-based index into the ids at position 12: 1 picks medium "2".
        VUtil::PutElement_long(in, 8, index);
        VUtil::PutElement_long(in, 9, 0);
        StubServices::texts(ids.v, {L"1", L"2"});
        VUtil::PutElement_VARIANT(in, 12, ids.v);
        VUtil::PutElement_bool(in, 16, false);
    }

    /// A session registered with RegisterProfile for "ann": flags, and the
    /// profile's pairs after extra.
    std::shared_ptr<ProfileInfo> registerSession(const std::wstring& name, LONG flags, const Pairs& extra)
    {
        // The extra pairs go in front because the first pair of a name counts. An added
        // videoExtension "avi" thus wins over the "ts" of kProfile.
        Pairs profile = extra;
        profile.insert(profile.end(), kProfile.begin(), kProfile.end());
        kiv::contracts::RegisterProfileRequest request;
        request.login = L"ann";
        request.sessionName = name;
        request.deviceAddress = L"127.0.0.1";
        HeldVariant in;
        // The variant serves twice: it first carries the profile's pairs into the request, then
        // receives the whole encoded request.
        StubServices::pairs(in.v, profile);
        request.profile = kiv::contracts::WireValue::takeOver(in.v);
        request.timeoutSeconds = 1800;
        request.flags = flags;
        kiv::contracts::encode(request, in.v);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        // The result is null when no session was kept, so callers check it before use.
        EXPECT_EQ(ask(L"RegisterProfile", in.v), 0);
        return ProfileInfo::findProfileInfo(sessionKeyFor(name));
    }

    /// GetStreamURL for a list of medium ids.
    int askUrls(const std::wstring& key, const VARIANT& ids, HeldVariant& out)
    {
        kiv::contracts::GetStreamUrlRequest request;
        request.sessionKey = key;
        request.listKind = L"mediumidlist";
        // A copy, so the caller's list stays usable after the call.
        request.list = kiv::contracts::WireValue::copyOf(ids);
        HeldVariant in;
        kiv::contracts::encode(std::move(request), in.v);
        return ask(L"GetStreamURL", in.v, &out);
    }

    /// Medium ids as a listing sends them: [id, "", "", "", facts]; no facts, [id].
    static void listingIds(VARIANT& out, const std::vector<std::pair<std::wstring, Pairs>>& media)
    {
        fresh(out, static_cast<LONG>(media.size()));
        for (std::size_t i = 0; i < media.size(); ++i) {
            HeldVariant element, facts;
            // The length tells the two forms apart: five elements with the facts at index 4, or
            // one element holding just the id.
            fresh(element.v, media[i].second.empty() ? 1 : 5);
            VUtil::PutElement_wstring(element.v, 0, media[i].first);
            if (!media[i].second.empty()) {
                StubServices::pairs(facts.v, media[i].second);
                VUtil::PutElement_VARIANT(element.v, 4, facts.v);
            }
            VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), element.v);
        }
    }

    // The URL a player is expected to get: session key, profile id, component, then "live." and
    // the extension. The component is a letter with a medium id, as in "M1", or with a list index,
    // as in "E0".
    std::wstring streamUrl(const std::wstring& session, const std::wstring& component, const wchar_t* extension)
    {
        // The profile id is assigned at registration, so it is read from the session instead of
        // being written into the tests. A missing session gives a text that makes the comparison
        // fail readably rather than a null access.
        const auto info = ProfileInfo::findProfileInfo(sessionKeyFor(session));
        if (!info)
            return L"<no session>";
        return L"http://" + LocalAddress() + L":80/" + info->sessionKey() + L"/" + std::to_wstring(info->profileId()) + L"/" +
               component + L"/live." + extension;
    }

    TempRoot root;
    // Not owned here: getInstance supplies it and destroyInstance ends it. Null means that SetUp
    // did not get that far.
    StreamProxyManager* manager{nullptr};
};

} // namespace

TEST_F(ProxyServicesNetns, PortsAndUpnpSettingsGoToTheRegistryStore)
{
    HeldVariant in, out;
    // The cases run in order on one store. The two refused ones expect the ports of the first
    // case, which shows that a single bad port stops all three from being written.
    struct Case {
        std::initializer_list<LONG> ports;
        int code;
        DWORD http, rtsp, udp; // stored afterwards
    } cases[] = {
        {{8080, 8554, 14000}, 0, 8080, 8554, 14000},
        {{0, 70000, 0}, 3, 8080, 8554, 14000},  // above 65535: nothing changes
        {{-1, 0, 0}, 3, 8080, 8554, 14000},     // negative counts as above 65535
        {{0, 0, 0}, 0, 80, 554, 13398},          // 0 means the default, written when it differs
    };
    // Each case is checked twice, in the registry and through GetDirectStreamPorts, so the stored
    // and the reported ports cannot drift apart unnoticed.
    for (const Case& c : cases) {
        longs(in.v, c.ports);
        EXPECT_EQ(ask(L"SetDirectStreamPorts", in.v), c.code);
        EXPECT_EQ(dword(L"mmsport"), c.http);
        EXPECT_EQ(dword(L"rtspport"), c.rtsp);
        EXPECT_EQ(dword(L"udpport"), c.udp);
        fresh(in.v, 0);
        ASSERT_EQ(ask(L"GetDirectStreamPorts", in.v, &out), 0);
        EXPECT_EQ(VUtil::GetElement_long(out.v, 0), static_cast<LONG>(c.http));
        EXPECT_EQ(VUtil::GetElement_long(out.v, 2), static_cast<LONG>(c.udp));
    }

    // The first query runs before anything has been stored, so its two answers are the defaults.
    fresh(in.v, 0);
    ASSERT_EQ(ask(L"GetUPnPEnabled", in.v, &out), 0);
    EXPECT_FALSE(VUtil::GetElement_bool(out.v, 0)); // no value yet
    EXPECT_TRUE(VUtil::GetElement_bool(out.v, 1));
    fresh(in.v, 1);
    VUtil::PutElement_bool(in.v, 0, false);
    ASSERT_EQ(ask(L"SetUPnPEnabled", in.v, &out), 0);
    EXPECT_FALSE(VUtil::GetElement_bool(out.v, 0));
    EXPECT_EQ(dword(L"UPnP"), 0u);
    // The value is changed behind the service's back. The next query must return it, which shows
    // that the setting is read from the store and not from a copy kept by SetUPnPEnabled.
    writeRegistryDWORD(kVekClientKey, L"UPnP", 1);
    fresh(in.v, 0);
    ASSERT_EQ(ask(L"GetUPnPEnabled", in.v, &out), 0);
    EXPECT_TRUE(VUtil::GetElement_bool(out.v, 0));
    ASSERT_EQ(ask(L"GetUPnPAVMediaRenderers", in.v, &out), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 0);
}

TEST_F(ProxyServicesNetns, SpeedsAddressesAndChecksAnswerTheirCodes)
{
    HeldVariant in;
    // UploadSpeedChanged takes the speed in kbps and a flag: true stores the number as it is,
    // false adds what the running streams use.
    fresh(in.v, 2);
    VUtil::PutElement_long(in.v, 0, 300);
    VUtil::PutElement_bool(in.v, 1, true);
    EXPECT_EQ(ask(L"UploadSpeedChanged", in.v), 0);
    EXPECT_EQ(dword(L"MeasuredSpeed"), 300u);
    // Just the number is spoiled; the flag from the first call is still in the array. The next
    // request has a proper number but no flag, so each parameter is tested by itself.
    VUtil::PutElement_wstring(in.v, 0, L"500"); // mistyped: nothing stored
    EXPECT_EQ(ask(L"UploadSpeedChanged", in.v), 1);
    fresh(in.v, 1);
    VUtil::PutElement_long(in.v, 0, 500); // the absolute flag missing
    EXPECT_EQ(ask(L"UploadSpeedChanged", in.v), 1);
    // Checked after both refusals: the 500 reached the store in neither.
    EXPECT_EQ(dword(L"MeasuredSpeed"), 300u);

    HeldVariant address;
    // PublicIPChanged takes a bare text as its whole input, not an array of parameters. The
    // variant owns the allocated string and frees it.
    address.v.vt = VT_BSTR;
    address.v.bstrVal = SysAllocString(L"203.0.113.5");
    EXPECT_EQ(ask(L"PublicIPChanged", address.v), 0);
    EXPECT_EQ(manager->publicAddress(), L"203.0.113.5");
    // The refused input must leave the known public address in place, hence the second look at it.
    EXPECT_EQ(ask(L"PublicIPChanged", in.v), 1); // an array, not a text
    EXPECT_EQ(manager->publicAddress(), L"203.0.113.5");

    // Without a stream-server link both checks answer 21 once the route wait
    // (15 s in the product, half a second here) has run out.
    EXPECT_EQ(manager->routeWaitMs, 15000);
    // Set before the two checks, since each of them waits out the full time when there is no link.
    manager->routeWaitMs = 500;
    fresh(in.v, 0);
    EXPECT_EQ(ask(L"CheckStreaming", in.v), 21);
    EXPECT_EQ(ask(L"CheckDirectStreaming", in.v), 21);
    // TranscodeToFile expects a text in its first position: a number is answered with -1, a path
    // with 0.
    longs(in.v, {5});
    EXPECT_EQ(ask(L"TranscodeToFile", in.v), -1);
    VUtil::PutElement_wstring(in.v, 0, L"/m/a.avi");
    EXPECT_EQ(ask(L"TranscodeToFile", in.v), 0);
    HeldVariant out;
    // This URL has the usual form but names a profile id that is not registered. The text after it
    // has no profile part at all; both are answered with 404.
    VUtil::PutElement_wstring(in.v, 0, L"http://127.0.0.1/KEY/999999/E0/live.ts");
    EXPECT_EQ(ask(L"GetStreamId", in.v, &out), 404);
    VUtil::PutElement_wstring(in.v, 0, L"no profile here");
    EXPECT_EQ(ask(L"GetStreamId", in.v, &out), 404);
}

TEST_F(ProxyServicesNetns, RegisteredProfileGetsLanUrlsAndUnknownSessionsGetNone)
{
    // flags, profile additions, expected component prefix and extension of medium 1
    struct Case {
        // Flag 4 forbids sending from disk, which gives the component prefix "M" for both media.
        // Without it, an "avi" extension equal to the file's own and the forced direct setting
        // give the video "N", and the song gets "N" by its rate.
        LONG flags;
        Pairs extra;
        const wchar_t* component;
        const wchar_t* extension;
        const wchar_t* audioComponent; // the mp3 fits the audio rule's speed test
    } cases[] = {
        {4, {}, L"M", L"ts", L"M"}, // never from disk
        {0, {{L"videoExtension", L"avi"}, {L"videoForceDirectFromDisk", L"1"}}, L"N", L"avi", L"N"},
    };
    int session = 0;
    for (const Case& c : cases) {
        // A new name for each case gives a new session key, so no case sees the profile of the one
        // before.
        const std::wstring name = L"ann-session-" + std::to_wstring(session++);
        const auto info = registerSession(name, c.flags, c.extra);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->routeFlags(), ProfileInfo::kLanRoute | ProfileInfo::kDirectRoute);
        // The 800 kbit/s of the profile less its margin of 25 percent is 600, kept in bit/s as
        // 600000.
        EXPECT_EQ(info->property(L"bitrate"), L"600000");

        // The ids alone (the library is asked), then with the facts of a
        // listing (it is not): the same URLs.
        for (const bool listed : {false, true}) {
            SCOPED_TRACE(listed ? "with the listing's facts" : "ids alone");
            const int asked = media.calls(L"GetMediumListInfoFromId");
            HeldVariant out, ids;
            if (listed)
                listingIds(ids.v, {{L"1", kVideoFacts}, {L"2", kAudioFacts}});
            else
                StubServices::texts(ids.v, {L"1", L"2"});
            ASSERT_EQ(askUrls(info->sessionKey(), ids.v, out), 0);
            ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
            HeldVariant first, second;
            VUtil::GetElement_VARIANT(out.v, 0, first.v);
            VUtil::GetElement_VARIANT(out.v, 1, second.v);
            EXPECT_EQ(textAt(first.v, 0), streamUrl(name, std::wstring(c.component) + L"1", c.extension));
            EXPECT_EQ(textAt(second.v, 0), streamUrl(name, std::wstring(c.audioComponent) + L"2", L"mp3"));
            // One question covers both ids. With the facts in the request there is none, which
            // spares the library a query for each page of a listing.
            EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), asked + (listed ? 0 : 1));
        }
        // One element without facts: the whole list is asked of the library.
        const int asked = media.calls(L"GetMediumListInfoFromId");
        // Medium 1 comes with its facts and medium 2 without. The expected count rises by one, not
        // by one per medium.
        HeldVariant out, ids;
        listingIds(ids.v, {{L"1", kVideoFacts}, {L"2", {}}});
        ASSERT_EQ(askUrls(info->sessionKey(), ids.v, out), 0);
        EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), asked + 1);
    }
    // Handing out URLs registers no file: that waits for a player's first request.
    EXPECT_EQ(rtsp.calls(L"RegisterDirectlFileStream"), 0);

    // Another list kind: the library is not asked.
    const int asked = media.calls(L"GetMediumListInfoFromId");
    // The session of the first case is still registered and is used again here. The list itself is
    // left unset, and the request still succeeds.
    HeldVariant in, out;
    fresh(in.v, 3);
    VUtil::PutElement_wstring(in.v, 0, sessionKeyFor(L"ann-session-0"));
    VUtil::PutElement_wstring(in.v, 1, L"Album");
    ASSERT_EQ(ask(L"GetStreamURL", in.v, &out), 0);
    EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), asked);

    // An unknown key and a key of the wrong type are both answered with 1.
    VUtil::PutElement_wstring(in.v, 0, L"NOSUCHSESSION000");
    EXPECT_EQ(ask(L"GetStreamURL", in.v), 1);
    VUtil::PutElement_long(in.v, 0, 7);
    EXPECT_EQ(ask(L"GetStreamURL", in.v), 1);
    // Three parameters with just the login filled in are too few for RegisterProfile, which
    // reports this as an invalid argument instead of 1.
    fresh(in.v, 3);
    VUtil::PutElement_wstring(in.v, 0, L"ann");
    EXPECT_EQ(ask(L"RegisterProfile", in.v), static_cast<int>(E_INVALIDARG));
}

TEST_F(ProxyServicesNetns, EachMediumOfAPageIsDecidedByItsOwnFacts)
{
    // 600 kbit/s available: a song sent from disk must fit in it; one of an
    // unknown rate counts as 320. Songs alike in all but their rate.
    const auto info = registerSession(L"ann-page", 0, {});
    ASSERT_TRUE(info);
    // 128 and the assumed 320 fit in 600 and get "N"; 900 does not and gets "M". The last two rows
    // repeat the first two, so a decision carried over from the medium before, or made once for
    // the whole page, would show.
    const struct {
        const wchar_t* id;
        const wchar_t* bitrate;
        const wchar_t* component;
        LONG answeredKbps;
    } rows[] = {
        {L"b1", L"128", L"N", 128}, {L"b2", L"900", L"M", 900}, {L"b3", L"", L"N", 320},
        {L"b4", L"128", L"N", 128}, {L"b5", L"900", L"M", 900},
    };
    std::vector<std::pair<std::wstring, Pairs>> page;
    for (const auto& row : rows) {
        Pairs facts{{L"path", std::wstring(L"/m/") + row.id + L".mp3"}, {L"mediaType", L"audio"}};
        // An unknown rate is sent as no pair at all, not as a pair with an empty value.
        if (*row.bitrate)
            facts.emplace_back(L"bitrate", row.bitrate);
        page.emplace_back(row.id, facts);
    }
    HeldVariant ids, out;
    listingIds(ids.v, page);
    ASSERT_EQ(askUrls(info->sessionKey(), ids.v, out), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), static_cast<LONG>(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(rows[i].id));
        HeldVariant element;
        VUtil::GetElement_VARIANT(out.v, static_cast<LONG>(i), element.v);
        EXPECT_EQ(textAt(element.v, 0), streamUrl(L"ann-page", rows[i].component + std::wstring(rows[i].id), L"mp3"));
        // The second element of each answer is the rate the decision used, so the song without one
        // reports 320.
        EXPECT_EQ(VUtil::GetElement_long(element.v, 1), rows[i].answeredKbps);
    }
}

TEST_F(ProxyServicesNetns, AFileSentFromDiskIsRegisteredAtItsFirstPlayOnly)
{
    // Replaces the fixture's two-medium answer, because the first play looks up the one medium
    // being played.
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
        Pairs first{{L"kivMediumId", L"1"}};
        first.insert(first.end(), kVideoFacts.begin(), kVideoFacts.end());
        entriesOf(out, {first});
    });
    const Pairs fromDisk{{L"videoExtension", L"avi"}, {L"videoForceDirectFromDisk", L"1"}};
    // Both rows use the same profile, which asks for sending from disk. Flag 4 overrides it: the
    // play is answered with 404 and nothing is registered.
    const struct {
        const char* name;
        LONG flags;
        int code;           // of the first play
        int registrations;  // after two plays
    } rows[] = {
        {"sent from disk", 0, 0, 1},
        {"never from disk", 4, 404, 0},
    };
    int session = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto info = registerSession(L"ann-play-" + std::to_wstring(session++), row.flags, fromDisk);
        ASSERT_TRUE(info);
        HeldVariant ids, out, url;
        listingIds(ids.v, {{L"1", kVideoFacts}});
        ASSERT_EQ(askUrls(info->sessionKey(), ids.v, out), 0);
        VUtil::GetElement_VARIANT(out.v, 0, url.v);
        // Taken after the URL was handed out, so the difference counts registrations made by the
        // plays alone.
        const int registeredBefore = rtsp.calls(L"RegisterDirectlFileStream");
        EXPECT_EQ(registerFileOnFirstPlay(*info, L"1"), row.code);
        // Taken between the two plays. The first may ask the library for the path; the second must
        // add no question.
        const int asked = media.calls(L"GetMediumListInfoFromId");
        registerFileOnFirstPlay(*info, L"1");
        EXPECT_EQ(rtsp.calls(L"RegisterDirectlFileStream") - registeredBefore, row.registrations);
        // The remaining checks read the registration that was sent, which the refused row does not
        // have.
        if (row.registrations == 0)
            continue;
        EXPECT_EQ(media.calls(L"GetMediumListInfoFromId"), asked) << "a registered file is not looked up again";
        // The name the player's URL asks for, the library's path, the file's type.
        HeldVariant sent, entry;
        rtsp.input(L"RegisterDirectlFileStream", sent.v);
        ASSERT_EQ(VUtil::GetArrayLength(sent.v), 1);
        VUtil::GetElement_VARIANT(sent.v, 0, entry.v);
        // The RTSP server finds the file by this name, so it must be the one derived from the URL
        // the player holds. Any difference would leave the player's request without a file.
        EXPECT_EQ(textAt(entry.v, 0), toDirectFilePath(textAt(url.v, 0)));
        EXPECT_EQ(textAt(entry.v, 1), L"/m/a.avi");
        EXPECT_EQ(textAt(entry.v, 2), mimeTypeForExtension(L"avi", false));
    }
}

TEST_F(ProxyServicesNetns, RegisterStreamStartsTheChosenMediumAndArmsTheFirewallNotice)
{
    HeldVariant in, out, urls, sent;
    // An empty guest name makes this the owner's own registration. Index 1 starts the second
    // medium, while the answer still lists URLs for both.
    registration(in.v, L"ann-stream", L"", 1);
    ASSERT_EQ(ask(L"RegisterStream", in.v, &out), 0);
    // The answer holds the URLs at 0, the route flags at 1, the usable kbit/s at 2 and the stream
    // description at 3.
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 5);
    VUtil::GetElement_VARIANT(out.v, 0, urls.v);
    ASSERT_EQ(VUtil::GetArrayLength(urls.v), 2);
    // Streams from the engine are named by list position and not by id: medium "1" is "E0" and
    // medium "2" is "E1".
    EXPECT_EQ(textAt(urls.v, 0), streamUrl(L"ann-stream", L"E0", L"ts"));
    EXPECT_EQ(textAt(urls.v, 1), streamUrl(L"ann-stream", L"E1", L"mp3"));
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), ProfileInfo::kLanRoute | ProfileInfo::kDirectRoute);
    // Here the rate is in kbit/s: 800 less 25 percent, where the profile's own property holds
    // 600000.
    EXPECT_EQ(VUtil::GetElement_long(out.v, 2), 600);
    // The start may reach the streaming service after the registration has been answered, so the
    // test waits for the call before reading its input.
    ASSERT_TRUE(streamer.waitCalls(L"StartStreamFromId", 1, 10000));
    streamer.input(L"StartStreamFromId", sent.v);
    EXPECT_EQ(textAt(sent.v, 3), L"2"); // the medium of index 1
    EXPECT_TRUE(proxy->firewallNoticeArmed());

    // The stream's id, once it runs, for the URL of its component.
    HeldVariant idIn, idOut;
    VUtil::CreateArray(idIn.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(idIn.v, 0, textAt(urls.v, 1));
    int code = 404;
    // Asks up to 200 times with pauses of 50 ms, about ten seconds in all, because the stream's id
    // is known only once the stream runs. Until then the answer is 404.
    for (int i = 0; i < 200 && code != 0; ++i) {
        code = ask(L"GetStreamId", idIn.v, &idOut);
        if (code != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(code, 0);
    // The id reported for the URL must be the one the proxy itself passed to StartStreamFromId, at
    // position 1.
    EXPECT_EQ(VUtil::GetElement_long(idOut.v, 0), VUtil::GetElement_long(sent.v, 1));
    VUtil::PutElement_wstring(idIn.v, 0, textAt(urls.v, 0));
    EXPECT_EQ(ask(L"GetStreamId", idIn.v, &idOut), 404); // no stream of that component

    // A LAN player came: no notice for a day, also not for the next registration.
    proxy->notifyStreamActivity(true);
    EXPECT_FALSE(proxy->firewallNoticeArmed());
    // The same registration that armed the notice before; the LAN player seen in between now keeps
    // it from being armed.
    ASSERT_EQ(ask(L"RegisterStream", in.v, &out), 0);
    EXPECT_FALSE(proxy->firewallNoticeArmed());

    // The notice itself and its end go to the tray.
    proxy->showFirewallNotice();
    // The counts given to waitCalls are totals since the start: 1 waits for the notice, 2 for its
    // end.
    ASSERT_TRUE(tray.waitCalls(L"SetKivStatus", 1, 10000));
    HeldVariant status;
    tray.input(L"SetKivStatus", status.v);
    // The tray is told by number: 7 puts the warning up and 0 takes it down. The proxy's own
    // firewallWarningShown flag has to follow both.
    EXPECT_EQ(VUtil::GetElement_long(status.v, 0), 7);
    EXPECT_TRUE(CVekCtl::firewallWarningShown());
    proxy->notifyStreamActivity(false);
    ASSERT_TRUE(tray.waitCalls(L"SetKivStatus", 2, 10000));
    tray.input(L"SetKivStatus", status.v);
    EXPECT_EQ(VUtil::GetElement_long(status.v, 0), 0);
    EXPECT_FALSE(CVekCtl::firewallWarningShown());
}

TEST_F(ProxyServicesNetns, A3gpContainerFetchesTheStreamDescription)
{
    rtsp.reply(L"GetSDPFileRTSPServer", 0, [](VARIANT& out) { StubServices::texts(out, {L"v=0"}); });
    // Placed before kProfile so that it wins over "mpegts" there. The upper-case spelling is
    // recognised too.
    Pairs profile{{L"videoContainer", L"3GP"}}; // "useSDP" 0 becomes 2; the first pair of a name counts
    profile.insert(profile.end(), kProfile.begin(), kProfile.end());
    HeldVariant in, out, sdp, asked;
    registration(in.v, L"ann-3gp", L"", 0, profile);
    ASSERT_EQ(ask(L"RegisterStream", in.v, &out), 0);
    VUtil::GetElement_VARIANT(out.v, 3, sdp.v);
    // The description arrives as a text at position 3 of the answer.
    ASSERT_EQ(sdp.v.vt, VT_BSTR);
    EXPECT_STREQ(sdp.v.bstrVal, L"v=0");
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1); // started before its description was asked
    rtsp.input(L"GetSDPFileRTSPServer", asked.v);
    // The RTSP server is asked with the same URL that the player receives, so the description
    // belongs to that stream.
    EXPECT_EQ(textAt(asked.v, 0), streamUrl(L"ann-3gp", L"E0", L"ts"));
}

TEST_F(ProxyServicesNetns, RegisterStreamFailuresAnswerTheirCodesAndStartNothing)
{
    HeldVariant in, out;
    // A medium the library does not know.
    media.reply(L"GetMediumListInfoFromId", 404);
    registration(in.v, L"ann-unknown", L"", 0);
    EXPECT_EQ(ask(L"RegisterStream", in.v, &out), 404);
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 0);
    // From here on the library knows both media again, this time as two videos, so the cases below
    // fail for their own reasons and not for a missing medium.
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
        entriesOf(out, {{{L"kivMediumId", L"1"}, {L"path", L"/m/a.avi"}, {L"mediaType", L"video"}},
                        {{L"kivMediumId", L"2"}, {L"path", L"/m/b.avi"}, {L"mediaType", L"video"}}});
    });

    // An RTSP profile whose stream does not start.
    Pairs sdpProfile = kProfile;
    // Appending is enough here, since kProfile has no useSDP pair that would come first.
    sdpProfile.push_back({L"useSDP", L"1"});
    streamer.reply(L"StartStreamFromId", 503);
    registration(in.v, L"ann-sdp", L"", 0, sdpProfile);
    // The answer is 23 and not the streaming service's 503: with a description required, a stream
    // that fails to start has a code of its own.
    EXPECT_EQ(ask(L"RegisterStream", in.v, &out), 23);

    // A web medium the streaming service refuses: its code, not an empty success.
    streamer.reply(L"ProcessTranscodeUrl", 6);
    HeldVariant ids, web;
    // A web medium is given as three elements: an empty id, its URL and its extension. It takes
    // the place of the id list at position 12.
    VUtil::CreateArray(web.v, VT_VARIANT, 3);
    VUtil::PutElement_wstring(web.v, 0, L"");
    VUtil::PutElement_wstring(web.v, 1, L"http://198.51.100.7/live.mp4");
    VUtil::PutElement_wstring(web.v, 2, L"mp4");
    VUtil::CreateArray(ids.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(ids.v, 0, web.v);
    registration(in.v, L"ann-web", L"", 0);
    VUtil::PutElement_VARIANT(in.v, 12, ids.v);
    EXPECT_EQ(ask(L"RegisterStream", in.v, &out), 6);

    // A guest while another stream runs and too little bandwidth is left.
    streamer.reply(L"StartStreamFromId", 0, started);
    registration(in.v, L"ann-owner", L"", 0);
    ASSERT_EQ(ask(L"RegisterStream", in.v, &out), 0);
    // runningStreams rises some time after the registration is answered, so the test polls for up
    // to about ten seconds. Going on too early would leave the 200 kbps out of the sum below.
    for (int i = 0; i < 200 && manager->runningStreams() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(manager->runningStreams(), 1);
    // A relative upload speed counts the running stream's 200 kbps.
    HeldVariant speed;
    // With the flag false the 300 measured is what was left beside the running stream: 300 + 200 =
    // 500 is stored.
    fresh(speed.v, 2);
    VUtil::PutElement_long(speed.v, 0, 300);
    VUtil::PutElement_bool(speed.v, 1, false);
    EXPECT_EQ(ask(L"UploadSpeedChanged", speed.v), 0);
    EXPECT_EQ(dword(L"MeasuredSpeed"), 500u);
    // An absolute 30 kbps is far below the 600 that the guest's profile needs.
    manager->setUploadSpeed(30, true);
    const int starts = streamer.calls(L"StartStreamFromId");
    // Must come before the guest's registration, since the refusal depends on another stream being
    // in use. The matching streamStopped call afterwards takes this back.
    manager->streamStarted(true); // the owner's stream is being relayed
    registration(in.v, L"bob-guest", L"bob", 0);
    EXPECT_EQ(ask(L"RegisterStream", in.v, &out), 503);
    // The refusal comes before any start: the number of starts is still the owner's.
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), starts);
    manager->streamStopped(true);

    // Parameters that cannot be read.
    VUtil::PutElement_long(in.v, 1, 5);
    EXPECT_EQ(ask(L"RegisterStream", in.v, &out), static_cast<int>(E_INVALIDARG));
}

// A profile that the engine would refuse for a medium is refused when the
// stream is registered or its URL asked for: the reason is the answer and
// the log's, no stream starts and no URL is handed out.
TEST_F(ProxyServicesNetns, ProfilesTheEngineWouldRefuseAreRefusedWithTheirReason)
{
    // Returns kProfile without the named pairs. To change a value, the old pair has to be removed
    // before a new one is appended, because the first pair of a name counts and an appended
    // duplicate would have no effect.
    const auto without = [](std::initializer_list<const wchar_t*> names) {
        Pairs profile;
        for (const auto& pair : kProfile)
            if (std::none_of(names.begin(), names.end(), [&](const wchar_t* n) { return pair.first == n; }))
                profile.push_back(pair);
        return profile;
    };
    struct Case {
        const char* what;
        Pairs profile;
        const wchar_t* answer; // medium 1 is a video, medium 2 an audio file
    };
    // The answer names the first thing missing: without width, height and video codec it is the
    // width. The medium kind in it tells which of the two ids was refused, even though index 0 is
    // the one to be started. The transport is matched without regard to case, as "RTSP" and "rtsp"
    // show.
    const Case cases[] = {
        {"a video profile without its audio codec", without({L"audioCodec"}),
         L"video medium: audio codec is missing (\"audioCodec\")"},
        {"no container for the video", without({L"videoContainer"}),
         L"video medium: container is missing (\"videoContainer\")"},
        {"an audio-only profile: no size and no video codec", without({L"x", L"y", L"videoCodec"}),
         L"video medium: output width is missing (\"x\")"},
        {"an empty codec counts as none", [&] {
             Pairs profile = without({L"videoCodec"});
             profile.push_back({L"videoCodec", L""});
             return profile;
         }(), L"video medium: video codec is missing (\"videoCodec\")"},
        {"no extension for the audio file", without({L"audioExtension"}),
         L"audio medium: extension is missing (\"audioExtension\")"},
        // The RTSP feed has no payload for these: the player's description
        // would lack the medium, and it would play without it.
        {"H.264 video over RTSP", [&] {
             Pairs profile = without({L"videoTransport"});
             profile.push_back({L"videoTransport", L"RTSP"});
             return profile;
         }(), L"video medium: video codec \"h264\" cannot be sent over RTSP (it carries mpeg4, h263 or svq video)"},
        {"WMA sound over RTSP", [&] {
             Pairs profile = without({L"audioTransport", L"audioCodec"});
             profile.push_back({L"audioTransport", L"rtsp"});
             profile.push_back({L"audioCodec", L"wma"});
             return profile;
         }(), L"audio medium: audio codec \"wma\" cannot be sent over RTSP (it carries aac, mp3 or amr_nb audio)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that the count of 1 below cannot be met by an earlier
        // case's message.
        LogCapture log;
        const std::wstring session = L"ann-refused-" + std::to_wstring(n++);
        HeldVariant in, out;
        registration(in.v, session, L"", 0, c.profile);
        EXPECT_EQ(ask(L"RegisterStream", in.v, &out), 1);
        // A refusal puts its reason as a plain text where a success puts the array of five.
        ASSERT_EQ(out.v.vt, VT_BSTR);
        EXPECT_STREQ(out.v.bstrVal, c.answer);
        EXPECT_EQ(log.count("RegisterStream refused the profile: " + kiv::platform::wideToUtf8(c.answer)), 1);
        EXPECT_FALSE(ProfileInfo::findProfileInfo(sessionKeyFor(session))) << "no session kept";
    }
    // Checked once for all cases: a single start in any of them would show here.
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 0);

    // A registered profile learns its medium's kinds with GetStreamURL.
    using kiv::contracts::WireValue;
    // Registering this profile succeeds although its audio container is missing, because no media
    // are named yet and a video alone could do without it.
    kiv::contracts::RegisterProfileRequest registration;
    registration.login = L"ann";
    registration.sessionName = L"ann-video-only";
    registration.deviceAddress = L"127.0.0.1";
    HeldVariant in, out;
    StubServices::pairs(in.v, without({L"audioContainer"}));
    registration.profile = WireValue::takeOver(in.v);
    registration.timeoutSeconds = 1800;
    registration.flags = 4; // never from disk
    kiv::contracts::encode(registration, in.v);
    ASSERT_EQ(ask(L"RegisterProfile", in.v), 0);
    kiv::contracts::GetStreamUrlRequest urls;
    urls.sessionKey = sessionKeyFor(L"ann-video-only");
    // Spelled with capitals here and in lower case in askUrls; both are taken as a list of medium
    // ids.
    urls.listKind = L"MediumIdList";
    HeldVariant ids;
    StubServices::texts(ids.v, {L"1", L"2"});
    urls.list = WireValue::takeOver(ids.v);
    kiv::contracts::encode(std::move(urls), in.v);
    LogCapture log;
    // One audio medium in the list is enough to refuse the whole request, although the video
    // beside it could be streamed.
    EXPECT_EQ(ask(L"GetStreamURL", in.v, &out), 1);
    ASSERT_EQ(out.v.vt, VT_BSTR);
    EXPECT_STREQ(out.v.bstrVal, L"audio medium: container is missing (\"audioContainer\")");
    EXPECT_EQ(log.count("GetStreamURL refused the profile"), 1);
    // The library now lists just the video, so no medium is left that needs the missing audio
    // container.
    media.reply(L"GetMediumListInfoFromId", 0, [](VARIANT& out) {
        entriesOf(out, {{{L"kivMediumId", L"1"}, {L"path", L"/m/a.avi"}, {L"mediaType", L"video"}}});
    });
    StubServices::texts(ids.v, {L"1"});
    urls.list = WireValue::takeOver(ids.v);
    kiv::contracts::encode(std::move(urls), in.v);
    EXPECT_EQ(ask(L"GetStreamURL", in.v, &out), 0) << "the video alone is streamed";
}

TEST_F(ProxyServicesNetns, ConcurrentRegistrationsAreAllAnsweredAndKept)
{
    constexpr int kThreads = 16, kEach = 13; // 208 registrations, 16 at a time
    // Atomic, because all the threads add to it without a lock.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HeldVariant in, out, result, codes;
                // Every registration has its own session name, made of the thread and loop
                // numbers. The index alternates between the video and the audio medium.
                registration(in.v, L"load-" + std::to_wstring(t) + L"-" + std::to_wstring(i), L"", i % 2);
                // A request counts just when the bus carried it and the service returned 0, so a
                // lost answer and a refusal both lower the total.
                if (media.Request(CVekCtl::kSatelliteName, L"RegisterStream", in.v, &result.v, VEK_NOFLAGS,
                                  &codes.v) == 0 &&
                    VUtil::GetSingleRetcode(codes.v) == 0)
                    ++answered;
            }
        });
    // All threads are joined before the count is read and the sessions are looked up.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered, kThreads * kEach);
    // Looked up after all registrations are done, so a session pushed out or overwritten by a
    // later one would be found missing.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(ProfileInfo::findProfileInfo(
                sessionKeyFor(L"load-" + std::to_wstring(t) + L"-" + std::to_wstring(i))));
}

TEST_F(ProxyServicesNetns, EncoderUdpRangesRotateAndSkipPortsInUse)
{
    // Reads the port back from the socket itself, converted from network byte order, rather than
    // relying on the number that was reported.
    auto portOf = [](int descriptor) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    };
    // A port of the second range is taken.
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the address is the wildcard and the port is taken on all local interfaces.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(20006);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Each range has four ports and the cases build on one another. 20000 to 20003 is free; 20004
    // fails at 20006, and the search goes on at 20007. After 65528 to 65531 no further range may
    // begin, so the counter returns to 10000.
    struct Case {
        uint16_t counter; // 0: go on from the last range
        uint16_t first;
    } cases[] = {
        {20000, 20000},
        {0, 20007},     // the range from 20004 ends at the port in use; the next begins after it
        {65528, 65528}, // the last range below 65530
        {0, 10000},     // and then the counter starts again
    };
    for (const Case& c : cases) {
        if (c.counter != 0)
            manager->setNextUdpPort(c.counter);
        uint16_t first = 0;
        int sockets[4] = {-1, -1, -1, -1};
        // ASSERT, since without the sockets the port checks below would run on descriptors of -1.
        ASSERT_TRUE(manager->openEncoderUdpSockets(first, sockets)) << c.first;
        EXPECT_EQ(first, c.first);
        // The four sockets must hold consecutive ports in order. They are closed at once, so the
        // ports do not stay in use for later cases.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(portOf(sockets[i]), c.first + i);
            ::close(sockets[i]);
        }
    }
    ::close(taken);
}
