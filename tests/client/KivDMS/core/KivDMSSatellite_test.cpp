// The media server's bus endpoint on the project's directory, in a private
// network namespace, against stand-ins of the library, the stream proxy, the
// image service, the widget runtime and the launcher.
#include "kiv/dms/DmsModuleControl.h"
#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/SearchVek.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "StubServices.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <regex>
#include <thread>

namespace {

// Records what the satellite asks of its module. The members are atomic because the tests poll
// them while bus activity may change them from another thread.
struct Control : DmsModuleControl {
    std::atomic<bool> enabled{false};
    std::atomic<int> starts{0};
    bool isEnabled() override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    void startDevice() override { ++starts; }
    void accountAdded() override {}
    std::atomic<int> changes{0};
    void libraryChanged() override { ++changes; }
};

/// A VARIANT array of the given VARIANTs (copied).
void list(VARIANT& out, std::initializer_list<const VARIANT*> elements)
{
    // Clearing first lets a variant that already holds something be filled again. Elements keep
    // their order, so {&a, &b} puts a at index 0 and b at index 1.
    VariantClear(&out);
    VUtil::CreateVariantArray(out, static_cast<LONG>(elements.size()));
    LONG i = 0;
    for (const VARIANT* e : elements) VUtil::PutElement_VARIANT(out, i++, *e);
}

// A string variant for use as a list element. SysAllocString copies the text, so the source need
// not outlive the constructor.
struct Text {
    HeldVariant h;
    explicit Text(const wchar_t* s)
    {
        h.v.vt = VT_BSTR;
        h.v.bstrVal = SysAllocString(s);
    }
};

struct Long {
    HeldVariant h;
    explicit Long(LONG n)
    {
        h.v.vt = VT_I4;
        h.v.lVal = n;
    }
};

std::wstring textAt(const VARIANT& array, LONG i) { return VUtil::GetElementWString(array, i); }

} // namespace

class KivDMSSatelliteNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves dms null and m_started false. TearDown runs all the same, which is
        // why it tests both.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_DMS_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivdms_satellite_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(KIV_DMS_TEST_BIN_DIR "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
        dms = KivDMSSatellite::getInstance(&control);
        ASSERT_EQ(dms->connect(), 0);
        dms->watchServices();
        for (auto* stub : {&media, &proxy, &image, &widgets, &launcher, &caller}) {
            const wchar_t* name = stub == &media      ? L"KivMediaV2"
                                  : stub == &proxy    ? L"KivStreamProxy"
                                  : stub == &image    ? L"TzImageProcessor"
                                  : stub == &widgets  ? L"ZumletManager"
                                  : stub == &launcher ? L"KivLauncher"
                                                      : L"ControlPanel";
            ASSERT_EQ(stub->Connect(L"127.0.0.1", name), 0);
        }
        // A default account for tests that need a login. The first text is what getLogin returns
        // and the third what getPassword returns.
        media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
            HeldVariant account;
            StubServices::texts(account.v, {L"anna", L"anna-win", L"digest1"});
            list(out, {&account.v});
        });
    }
    void TearDown() override
    {
        // The satellite leaves before the services it talks to, and the directory closes last,
        // once its clients have disconnected.
        if (dms) dms->Disconnect();
        dms.reset();
        for (auto* stub : {&media, &proxy, &image, &widgets, &launcher, &caller}) stub->Disconnect();
        if (m_started) InProcessDirectory::get(KIV_DMS_TEST_BIN_DIR "/VekDirectory.so").close(0);
    }

    /// A request from the control panel's stand-in; its return code.
    LONG call(const wchar_t* service, const VARIANT& input, VARIANT& result)
    {
        // A request that fails on the bus gives -1, which keeps it apart from the code the service
        // itself returned.
        HeldVariant codes;
        if (caller.Request(L"KivDMS", service, input, &result, VEK_NOFLAGS, &codes.v) != 0) return -1;
        return VUtil::GetSingleRetcode(codes.v);
    }

    // Members are destroyed in reverse order, so the data root and the control, whose address the
    // satellite was given, outlive the satellite pointer.
    TempRoot root;
    Control control;
    boost::shared_ptr<KivDMSSatellite> dms;
    StubServices media{{L"ListAccountInfo", L"SearchMedia", L"IsReady"}};
    StubServices proxy{{L"RegisterProfile", L"GetStreamURL"}};
    StubServices image{{L"Resize Image And Get Bytes From Id"}};
    StubServices widgets{{L"getZumlets", L"getZumletContent"}};
    StubServices launcher{{L"Display Tray Icon Balloon Tip"}};
    StubServices caller{{L"Nothing"}};

private:
    bool m_started{false};
};

TEST_F(KivDMSSatelliteNetns, SwitchServicesTakeOnlyVariantTrueAsOn)
{
    HeldVariant empty, result;
    control.enabled = true;
    ASSERT_EQ(0, call(L"GetUPnPAVMediaServer", empty.v, result.v));
    HeldVariant answer, flag;
    // The flag is nested two deep: element 0 of the result is an array whose own element 0 is the
    // boolean.
    VUtil::GetElement_VARIANT(result.v, 0, answer.v);
    VUtil::GetElement_VARIANT(answer.v, 0, flag.v);
    EXPECT_EQ(VT_BOOL, flag.v.vt);
    EXPECT_EQ(VARIANT_TRUE, flag.v.boolVal);

    // VARIANT_TRUE is -1, so a VT_BOOL holding 1 is accepted but switches the server off. The
    // VT_I4 row carries -1 as well, yet its type is refused with code 1, and the state stays on as
    // the third row left it.
    const struct {
        VARTYPE type;
        short value;
        LONG code;
        bool enabled;
    } cases[] = {{VT_BOOL, VARIANT_TRUE, 0, true}, {VT_BOOL, 1, 0, false}, {VT_BOOL, VARIANT_TRUE, 0, true},
                 {VT_I4, -1, 1, true}};
    for (const auto& c : cases) {
        HeldVariant value, input, out;
        value.v.vt = c.type;
        if (c.type == VT_BOOL) value.v.boolVal = c.value;
        else value.v.lVal = c.value;
        list(input.v, {&value.v});
        EXPECT_EQ(c.code, call(L"SetUPnPAVMediaServer", input.v, out.v));
        EXPECT_EQ(c.enabled, control.enabled.load()) << c.type << "/" << c.value;
    }
    // An input that is not an array at all is refused with the same code.
    HeldVariant notArray, out;
    EXPECT_EQ(1, call(L"SetUPnPAVMediaServer", notArray.v, out.v));
}

TEST_F(KivDMSSatelliteNetns, LoginIsReadOnceAndRetriedAfterFailure)
{
    // An empty account list and an error code both give an empty text, and neither is remembered,
    // so the next getter asks the library again.
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) { VUtil::CreateVariantArray(out, 0); });
    EXPECT_EQ(L"", dms->getLogin());
    media.reply(L"ListAccountInfo", 0x20007);
    EXPECT_EQ(L"", dms->getPassword());
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        HeldVariant account;
        StubServices::texts(account.v, {L"anna", L"", L"digest1"});
        list(out, {&account.v});
    });
    EXPECT_EQ(L"anna", dms->getLogin());
    EXPECT_EQ(L"digest1", dms->getPassword());
    dms->getLogin();
    // The empty list, the failure and the first success make three requests. The later getPassword
    // and getLogin are served from the account already read.
    EXPECT_EQ(3, media.calls(L"ListAccountInfo"));
}

TEST_F(KivDMSSatelliteNetns, ProfilesRegisterOnceWithUnguessableNamesThatLastAcrossRestarts)
{
    // The settings are given with b ahead of a so that the check of the first pair sent, further
    // down, has an order to prove.
    auto device = boost::shared_ptr<DeviceInfo>(new DeviceInfo);
    device->profile = {{L"b", L"2"}, {L"a", L"1"}};
    device->additionalProfiles = {{{L"x", L"9"}}};
    proxy.reply(L"RegisterProfile", 5);
    EXPECT_EQ(L"", dms->registerProfile(device)); // failures are not kept
    proxy.reply(L"RegisterProfile", 0);
    const std::wstring name = dms->registerProfile(device);
    EXPECT_TRUE(std::regex_match(std::string(name.begin(), name.end()), std::regex("UPNPAV[0-9A-Z]{10}")));
    EXPECT_EQ(name, dms->registerProfile(device));
    // The failed attempt and the first success each reach the proxy. The repeated call returns the
    // kept name without a request.
    EXPECT_EQ(2, proxy.calls(L"RegisterProfile"));
    // The profile's name under this installation's key: the same for the
    // next process, another for another profile or another installation.
    EXPECT_EQ(name, KivDMSSatellite::profileName(InstallationKey::load(), device.get()));
    DeviceInfo other = *device;
    other.profile[L"a"] = L"3";
    EXPECT_NE(name, KivDMSSatellite::profileName(InstallationKey::load(), &other));
    EXPECT_NE(name, KivDMSSatellite::profileName(InstallationKey(std::string(32, 'k')), device.get()));

    HeldVariant input, settings, extra;
    proxy.input(L"RegisterProfile", input.v);
    ASSERT_EQ(10, VUtil::GetArrayLength(input.v));
    EXPECT_EQ(L"anna", textAt(input.v, 0));
    EXPECT_EQ(name, textAt(input.v, 1));
    EXPECT_EQ(L"127.0.0.1", textAt(input.v, 3));
    VUtil::GetElement_VARIANT(input.v, 4, settings.v);
    // The device names only a and b; the satellite adds the bitrate of 1500 itself.
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"a", L"1"}, {L"b", L"2"}, {L"bitrate", L"1500"}}),
              VUtil::toStringAMap(settings.v, false));
    std::wstring first, value;
    // The map comparison above cannot show the order sent, so the first pair is read on its own.
    VUtil::GetPair(settings.v, 0, first, value);
    EXPECT_EQ(L"a", first);
    EXPECT_EQ(1800, VUtil::GetElement_long(input.v, 6));
    EXPECT_EQ(1, VUtil::GetElement_long(input.v, 9));
    VUtil::GetElement_VARIANT(input.v, 8, extra.v);
    // One additional profile on the device makes one entry here.
    EXPECT_EQ(1, VUtil::GetArrayLength(extra.v));
}

TEST_F(KivDMSSatelliteNetns, AProfileRegisteredBeforeTheFirstLogInIsRegisteredAgainWithTheAccount)
{
    auto device = boost::shared_ptr<DeviceInfo>(new DeviceInfo);
    // With no account listed the profile is still registered and gets a name, but under an empty
    // login.
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) { VUtil::CreateVariantArray(out, 0); });
    proxy.reply(L"RegisterProfile", 0);
    const std::wstring name = dms->registerProfile(device);
    EXPECT_FALSE(name.empty());
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        HeldVariant account;
        StubServices::texts(account.v, {L"anna", L"", L"digest1"});
        list(out, {&account.v});
    });
    // The first of these two calls finds the login and registers again under the same name. The
    // second has nothing new to tell, so the total stays at two.
    EXPECT_EQ(name, dms->registerProfile(device));
    EXPECT_EQ(name, dms->registerProfile(device));
    ASSERT_EQ(2, proxy.calls(L"RegisterProfile"));
    HeldVariant first, second;
    // The last argument picks the request by its position, counted from 0.
    proxy.input(L"RegisterProfile", first.v, 0);
    proxy.input(L"RegisterProfile", second.v, 1);
    EXPECT_EQ(L"", textAt(first.v, 0));
    EXPECT_EQ(L"anna", textAt(second.v, 0));
}

TEST_F(KivDMSSatelliteNetns, StreamUrlsOneRequestPerPage)
{
    auto device = boost::shared_ptr<DeviceInfo>(new DeviceInfo);
    // Each answer element is a pair of URL and bitrate. Elements carry no medium id, so they
    // belong to the ids by position: the first to m1, the second to the web address.
    proxy.reply(L"GetStreamURL", 0, [](VARIANT& out) {
        HeldVariant a, b;
        Text u1(L"http://h/1"), u2(L"http://h/2");
        Long r1(800), r2(128);
        list(a.v, {&u1.h.v, &r1.h.v});
        list(b.v, {&u2.h.v, &r2.h.v});
        list(out, {&a.v, &b.v});
    });
    // The local medium carries its listing's facts: the proxy need not ask the library.
    const StreamFacts listed{{L"mediaType", L"audio"}, {L"path", L"/m/a.mp3"}};
    // Ids, types and facts are parallel lists. The web medium has a type but empty facts, the
    // local one the reverse, and the result is a map keyed by id.
    auto streams = dms->getStreamUrl(device, {L"m1", L"http://web/v.flv"}, {L"", L"web.video"}, {listed, {}});
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(L"http://h/2", streams[L"http://web/v.flv"].url);
    EXPECT_EQ(800, streams[L"m1"].bitrate);
    HeldVariant input, items, web, local, facts;
    proxy.input(L"GetStreamURL", input.v);
    EXPECT_EQ(L"MediumIdList", textAt(input.v, 1));
    VUtil::GetElement_VARIANT(input.v, 2, items.v);
    VUtil::GetElement_VARIANT(items.v, 1, web.v);
    // A web medium is sent with four fields, its address at index 1 and its type at index 3. The
    // local one below has its id at index 0, an empty address and a fifth field for the facts.
    ASSERT_EQ(4, VUtil::GetArrayLength(web.v));
    EXPECT_EQ(L"http://web/v.flv", textAt(web.v, 1));
    EXPECT_EQ(L"web.video", textAt(web.v, 3));
    VUtil::GetElement_VARIANT(items.v, 0, local.v);
    ASSERT_EQ(5, VUtil::GetArrayLength(local.v));
    EXPECT_EQ(L"m1", textAt(local.v, 0));
    EXPECT_EQ(L"", textAt(local.v, 1));
    VUtil::GetElement_VARIANT(local.v, 4, facts.v);
    std::wstring path;
    EXPECT_TRUE(VUtil::FindPair_string(facts.v, L"path", path));
    EXPECT_EQ(L"/m/a.mp3", path);

    // One element for two ids: nothing.
    proxy.reply(L"GetStreamURL", 0, [](VARIANT& out) {
        HeldVariant a;
        Text u(L"http://h/1");
        Long r(1);
        list(a.v, {&u.h.v, &r.h.v});
        list(out, {&a.v});
    });
    // With positions as the only link, a short answer cannot be assigned reliably, so the whole
    // page is empty and m1 does not get the one URL.
    EXPECT_TRUE(dms->getStreamUrl(device, {L"m1", L"m2"}, {}).empty());

    // The stream proxy goes away mid-use: the page fails, the next one asks again.
    proxy.Disconnect();
    EXPECT_TRUE(dms->getStreamUrl(device, {L"m1"}, {}).empty());
    ASSERT_EQ(proxy.Connect(L"127.0.0.1", L"KivStreamProxy"), 0);
    proxy.reply(L"GetStreamURL", 0, [](VARIANT& out) {
        HeldVariant a;
        Text u(L"http://h/9");
        Long r(1);
        list(a.v, {&u.h.v, &r.h.v});
        list(out, {&a.v});
    });
    EXPECT_EQ(L"http://h/9", dms->getStreamUrl(device, {L"m1"}, {})[L"m1"].url);
}

TEST_F(KivDMSSatelliteNetns, SearchMediaRepliesAreReadAndChecked)
{
    // A search reply has five parts: item count, group count, groups, column names and item rows.
    // A group holds its field, value, media count, a further field and title, in that order.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) {
        Long items(2), groups(1);
        HeldVariant group, groupList, names, item1, tags, item2, itemList;
        Text field(L"album"), value(L"A"), title(L"Album A"), none(L"");
        Long count(4);
        list(group.v, {&field.h.v, &value.h.v, &count.h.v, &none.h.v, &title.h.v});
        list(groupList.v, {&group.v});
        // These names label the columns of each item row by position, so in the first row index 1
        // is the title and index 2 the nested list of tags.
        StubServices::texts(names.v, {L"kivMediumId", L"title", L"tags", L"mediumId"});
        StubServices::texts(tags.v, {L"t1", L"t2"});
        Text id(L"i1"), t(L"Pic"), path(L"x/image.jpg");
        list(item1.v, {&id.h.v, &t.h.v, &tags.v, &path.h.v});
        // This row is too short for the four columns and holds a number instead of a text. It must
        // still count as an item rather than fail the listing.
        Long junk(3);
        list(item2.v, {&junk.h.v});
        list(itemList.v, {&item1.v, &item2.v});
        list(out, {&items.h.v, &groups.h.v, &groupList.v, &names.v, &itemList.v});
    });
    SearchQuery query(L"mediaType=photo", L"title", true, L"album,artist");
    SearchResult result;
    dms->executeSearch(query, result);
    EXPECT_EQ(2, result.itemCount);
    ASSERT_EQ(1u, result.groups.size());
    EXPECT_EQ(L"Album A", result.groups[0].title);
    EXPECT_EQ(4, result.groups[0].itemCount);
    ASSERT_EQ(2u, result.items.size());
    // The reply has no mediaType column. The row with an image path is taken as a photo and the
    // damaged row as a video, although the query asked for photos in both cases.
    EXPECT_EQ(L"photo", result.items[0].properties[L"mediaType"]);
    EXPECT_EQ((std::vector<std::wstring>{L"t1", L"t2"}), result.items[0].tags);
    EXPECT_EQ(L"video", result.items[1].properties[L"mediaType"]);
    HeldVariant input;
    media.input(L"SearchMedia", input.v);
    ASSERT_EQ(7, VUtil::GetArrayLength(input.v));
    // The query groups by "album,artist", but one request asks for a single level, the first
    // field.
    EXPECT_EQ(L"album", textAt(input.v, 3));

    // Wrong types and lengths at every level: the Part's texts, nothing half-read.
    using Fill = StubServices::Filler;
    // Each filler breaks one part and leaves those read before it valid: too few elements, a text
    // as item count, a group of two fields instead of five, and a text in place of the item list.
    const std::pair<Fill, std::wstring> bad[] = {
        {[](VARIANT& out) { VUtil::CreateVariantArray(out, 4); }, L"SearchMedia: invalid response"},
        {[](VARIANT& out) {
             Text n(L"2");
             HeldVariant e;
             list(out, {&n.h.v, &e.v, &e.v, &e.v, &e.v});
         },
         L"SearchMedia: invalid itemCount"},
        {[](VARIANT& out) {
             Long n(0);
             HeldVariant g, gl, e;
             VUtil::CreateVariantArray(g.v, 2);
             list(gl.v, {&g.v});
             list(out, {&n.h.v, &n.h.v, &gl.v, &e.v, &e.v});
         },
         L"SearchMedia: invalid group"},
        {[](VARIANT& out) {
             Long n(0);
             HeldVariant e;
             Text items(L"none");
             list(out, {&n.h.v, &n.h.v, &e.v, &e.v, &items.h.v});
         },
         L"parseRegisterSearch: invalid itemList"},
    };
    for (const auto& [fill, text] : bad) {
        media.reply(L"SearchMedia", 0, fill);
        // A new result for each case keeps one failed read from affecting the next.
        SearchResult partial;
        try {
            dms->executeSearch(query, partial);
            ADD_FAILURE() << "no exception for " << std::string(text.begin(), text.end());
        } catch (const VekInvalidParameterException& e) {
            // Position 0 means the message must begin with the expected text; whatever follows it
            // is left open.
            EXPECT_EQ(0u, std::wstring(e.getMessage()).find(text)) << std::string(text.begin(), text.end());
        }
    }
    // Nothing matched: the library leaves groups, names and items empty,
    // which is a listing of nothing, not a fault.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) {
        Long n(0);
        HeldVariant e;
        list(out, {&n.h.v, &n.h.v, &e.v, &e.v, &e.v});
    });
    SearchResult none;
    EXPECT_NO_THROW(dms->executeSearch(query, none));
    EXPECT_EQ(0, none.itemCount);
    EXPECT_TRUE(none.groups.empty());
    EXPECT_TRUE(none.items.empty());

    // Here the library itself refuses with a return code, which must reach the caller as an
    // exception and not as an empty listing.
    media.reply(L"SearchMedia", 7);
    SearchResult refused;
    EXPECT_THROW(dms->executeSearch(query, refused), VekException);
}

TEST_F(KivDMSSatelliteNetns, PicturesWidgetsTrayAndReadiness)
{
    image.reply(L"Resize Image And Get Bytes From Id", 404);
    // The buffer starts with one byte, so a null pointer afterwards proves that the 404 reply
    // cleared it and did not merely leave it alone.
    boost::shared_ptr<UpnpImageSource::Bytes> bytes(new UpnpImageSource::Bytes(1));
    dms->getImage(bytes, L"m1", 160, 120, L".png", true);
    EXPECT_FALSE(bytes);
    // The picture data is the second element of the answer; its four bytes must arrive as a buffer
    // of size 4.
    image.reply(L"Resize Image And Get Bytes From Id", 0, [](VARIANT& out) {
        HeldVariant data;
        Text none(L"");
        PutBinaryIntoVariant(data.v, "JPEG", 4);
        list(out, {&none.h.v, &data.v});
    });
    dms->getImage(bytes, L"m1", 160, 120, L".png", true);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(4u, bytes->size());
    HeldVariant input;
    image.input(L"Resize Image And Get Bytes From Id", input.v);
    ASSERT_EQ(12, VUtil::GetArrayLength(input.v));
    EXPECT_EQ(L".png", textAt(input.v, 11));
    // Unlike 404, which means no picture, 403 is raised as an exception.
    image.reply(L"Resize Image And Get Bytes From Id", 403);
    EXPECT_THROW(dms->getImage(bytes, L"m1", 1, 1, L".jpg", false), VekInvalidParameterException);

    // The widget's XML is read from index 3. The second entry has three fields and so no such
    // index, and it is left out without spoiling the list.
    widgets.reply(L"getZumlets", 0, [](VARIANT& out) {
        HeldVariant one, two;
        VUtil::CreateArray(one.v, VT_BSTR, 4);
        VUtil::PutElement_wstring(one.v, 3, L"<zumlet/>");
        VUtil::CreateArray(two.v, VT_BSTR, 3);
        list(out, {&one.v, &two.v});
    });
    EXPECT_EQ((std::vector<std::wstring>{L"<zumlet/>"}), dms->getZumlets());
    widgets.reply(L"getZumletContent", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_BSTR, 1);
        VUtil::PutElement_wstring(out, 0, L"<page/>");
    });
    EXPECT_EQ(L"<page/>", dms->getZumletContent(L"z1", L"/p"));
    // Missing content gives an empty text, not an exception.
    widgets.reply(L"getZumletContent", 404);
    EXPECT_EQ(L"", dms->getZumletContent(L"z1", L"/none"));

    // The caller passes the message alone; the satellite supplies the title in the first field.
    dms->displayTrayMessage(L"Media server did not start");
    HeldVariant tip;
    launcher.input(L"Display Tray Icon Balloon Tip", tip.v);
    EXPECT_EQ(L"Media Server", textAt(tip.v, 0));

    // The library offered IsReady after the satellite began watching: the device starts.
    for (int i = 0; i < 200 && control.starts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(control.starts.load(), 1);
    // Widget availability also follows from a notice and gets the same two-second limit.
    for (int i = 0; i < 200 && !dms->areZumletsAvailable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dms->areZumletsAvailable());
}

// Walks from the artist list to a song, swapping the library's reply at each level, and checks
// both what the satellite asked for and what it made of the answer.
TEST_F(KivDMSSatelliteNetns, GroupedLevelsBrowseDownToTheItems)
{
    // The library's answers for Artists: the artist level and the album level
    // hold groups only (their item list left empty), the album holds the songs.
    const auto groupsOnly = [](const wchar_t* field, const wchar_t* value, LONG count) {
        // The inner function runs later, when a request arrives, so it captures its arguments by
        // value. The pointers it copies refer to string literals, which last.
        return [=](VARIANT& out) {
            Long items(0), groups(1), media(count);
            Text f(field), v(value), title(value);
            HeldVariant group, groupList, none;
            // The value doubles as the group's title, so the artist container is named after the
            // very text used in the next level's condition.
            list(group.v, {&f.h.v, &v.h.v, &media.h.v, &none.v, &title.h.v});
            list(groupList.v, {&group.v});
            list(out, {&items.h.v, &groups.h.v, &groupList.v, &none.v, &none.v});
        };
    };
    // The bottom level reverses the shape: no groups, but column names and two rows of items.
    const auto songs = [](VARIANT& out) {
        Long items(2), groups(0);
        HeldVariant none, names, one, two, itemList;
        StubServices::texts(names.v, {L"kivMediumId", L"mediaType", L"title"});
        StubServices::texts(one.v, {L"m1", L"audio.file", L"Harbour"});
        StubServices::texts(two.v, {L"m2", L"audio.file", L"Night Train"});
        list(itemList.v, {&one.v, &two.v});
        list(out, {&items.h.v, &groups.h.v, &none.v, &names.v, &itemList.v});
    };
    const auto search = SearchVek::getInstance(dms);
    auto artists = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseVekSearch("6", "Artists", 0));
    // The grouping "artist,album" is used up one field per level: the first request groups by
    // artist, the next by album, and the last by nothing, which yields the songs.
    artists->setQuery(SearchQuery(L"mediaType=audio", L"artist,album,trackNumber", true, L"artist,album"));
    artists->setChildClass(2);

    struct Level {
        StubServices::Filler answer;
        std::wstring groupBy;    // asked of the library
        std::wstring condition;  // in the query asked
        std::size_t children;
    };
    // Each condition comes from the group opened one level above, so the album request must
    // contain artist="The Testers" and the song request album="First Album".
    const Level levels[] = {
        {groupsOnly(L"artist", L"The Testers", 2), L"artist", L"mediaType=audio", 1},
        {groupsOnly(L"album", L"First Album", 2), L"album", L"artist=\"The Testers\"", 1},
        {songs, L"", L"album=\"First Album\"", 2},
    };
    boost::shared_ptr<UpnpBrowseObject> at = artists;
    for (std::size_t depth = 0; depth < std::size(levels); ++depth) {
        const Level& level = levels[depth];
        SCOPED_TRACE(testing::Message() << "level " << depth);
        media.reply(L"SearchMedia", 0, level.answer);
        const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(at);
        ASSERT_TRUE(container);
        // Requests are numbered from 0, so the count before the call is the index of the next
        // request. It picks out the one getChildren makes, whatever the count checks added
        // earlier.
        const int call = media.calls(L"SearchMedia");
        BrowseResult listed;
        ASSERT_NO_THROW(listed = container->getChildren());
        ASSERT_EQ(level.children, listed.children.size());
        // The count the parent announced is the one its listing gives.
        if (depth > 0) {
            EXPECT_EQ(static_cast<int>(level.children), container->getChildCount());
        }
        HeldVariant input;
        media.input(L"SearchMedia", input.v, call);
        EXPECT_EQ(level.groupBy, textAt(input.v, 3));
        EXPECT_NE(std::wstring::npos, textAt(input.v, 1).find(level.condition)) << wideToUtf8(textAt(input.v, 1));
        // The walk always goes into the first child, here the only group, or the first song at the
        // end.
        at = listed.children.front();
        // An artist holds one album, not the album's two songs; the album
        // its two songs, counted by the library.
        const auto child = boost::dynamic_pointer_cast<UpnpBrowseContainer>(at);
        // Songs are not containers, so the last round stops here. This also keeps depth + 1 within
        // the three levels.
        if (!child) continue;
        // Counting the child's children asks the library one level further down, so that level's
        // answer has to be in place first.
        media.reply(L"SearchMedia", 0, levels[depth + 1].answer);
        EXPECT_EQ(static_cast<int>(levels[depth + 1].children), child->getChildCount());
    }
    // After the loop the walk stands on the first song of the album.
    EXPECT_EQ("Harbour", at->getTitle());
}

TEST_F(KivDMSSatelliteNetns, KeptLibraryListingsGoOnAChangeNoticeAndWhenTheLibraryComesBack)
{
    // An empty listing is enough, since this test counts requests and does not look at content.
    media.reply(L"SearchMedia", 0, [](VARIANT& out) {
        Long zero(0);
        HeldVariant none;
        VUtil::CreateVariantArray(none.v, 0);
        list(out, {&zero.h.v, &zero.h.v, &none.v, &none.v, &none.v});
    });
    // The library's first appearance has to be dealt with before anything is counted; otherwise
    // its effects could fall among the later checks. The wait is limited to five seconds.
    for (int i = 0; i < 500 && control.starts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1, control.starts.load());
    const auto search = SearchVek::getInstance(dms);
    auto container = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseVekSearch("B", "All Photos", 0));
    container->setQuery(SearchQuery(L"mediaType=photo"));
    // The second read is answered from the kept listing, so the library sees one request.
    container->getChildren();
    container->getChildren();
    EXPECT_EQ(1, media.calls(L"SearchMedia"));
    // Later checks compare with this baseline, because changes may have been reported before this
    // point.
    const int changes = control.changes.load();

    // The library's change notice, as it broadcasts it.
    HeldVariant notice, result, codes;
    StubServices::texts(notice.v, {L"anna", L"p1"});
    // The notice is sent as a request and has been answered when the call returns, so the next
    // read can follow without waiting.
    ASSERT_EQ(0, media.Request(L"KivDMS", L"KivMediaPlaylistChanged", notice.v, &result.v, VEK_NOFLAGS, &codes.v));
    container->getChildren();
    container->getChildren();
    // The first read after the notice fetches anew and the second uses the listing just kept: one
    // more request, not two.
    EXPECT_EQ(2, media.calls(L"SearchMedia")) << "a change notice drops the kept listing";
    EXPECT_EQ(changes + 1, control.changes.load()) << "and tells the module, whose players learn of it";
    StubServices::texts(notice.v, {L"17"});
    ASSERT_EQ(0, media.Request(L"KivDMS", L"KivMediaLibraryChanged", notice.v, &result.v, VEK_NOFLAGS, &codes.v));
    container->getChildren();
    container->getChildren();
    EXPECT_EQ(3, media.calls(L"SearchMedia")) << "so does the library's write notice";
    EXPECT_EQ(changes + 2, control.changes.load());

    // A departure and return under the same name must cause a second start. Waiting for it makes
    // sure the return was noticed before the listing is read again.
    media.Disconnect();
    ASSERT_EQ(0, media.Connect(L"127.0.0.1", L"KivMediaV2"));
    for (int i = 0; i < 500 && control.starts.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(2, control.starts.load());
    container->getChildren();
    // No notice was sent this time, so the fourth request is due to the library's return alone.
    EXPECT_EQ(4, media.calls(L"SearchMedia")) << "the library came back: its media may differ";
    EXPECT_EQ(changes + 3, control.changes.load()) << "and the players hear of it";
}
