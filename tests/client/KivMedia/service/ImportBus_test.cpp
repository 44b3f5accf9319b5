// The previous library's import and the importers' say over deletions on a
// real bus: the project's directory in this process (private network
// namespace), the library with its satellite, a test satellite
// "UpgradeMedia" that answers SearchMedia with a reply the test sets, and an
// importer that refuses changes to the media it names. The import's queued
// maps are read from the property queue.

#include "SatelliteTestSupport.h"

#include "InProcessDirectory.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/UpgradeMediaSource.h"
#include "kiv/store/CUser.h"

#include "kiv/vek/VekSatellite.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

/// The previous version's library: answers SearchMedia with reply (element
/// 0 of the out parameters) and keeps the last request's fields.
class PreviousLibrary : public VekSatellite {
public:
    std::mutex lock;
    HeldVariant reply;
    std::wstring fields;
    int requests{0};

protected:
    void DeclareServices() override
    {
        AddService(L"SearchMedia", L"search media", new VekSatelliteDelegateMember<PreviousLibrary>(this, &PreviousLibrary::search));
    }

private:
    int search(const wchar_t*, const VARIANT& parameters, VARIANT* result)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++requests;
        fields = VUtil::GetElementWString(parameters, 2);
        // The out parameters of a search; the caller finds them as element 0.
        VariantCopy(result, &reply.v);
        return 0;
    }
};

/// An importer whose "mayChange" refuses (1) the media ids of refused.
class Importer : public VekSatellite {
public:
    std::set<std::wstring> refused;

protected:
    void DeclareServices() override
    {
        AddService(L"mayChange", L"authorises changes", new VekSatelliteDelegateMember<Importer>(this, &Importer::mayChange));
    }

private:
    int mayChange(const wchar_t*, const VARIANT& parameters, VARIANT* result)
    {
        const bool no = refused.count(VUtil::GetElementWString(parameters, 1)) > 0;
        VUtil::CreateArray(*result, VT_I4, 1);
        LONG answer = no ? 1 : 0;
        VUtil::PutElement(*result, 0, &answer);
        return 0;
    }
};

class ImportBusNetns : public MediumTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        MediumTest::SetUp();
        // An application shut down by an earlier test leaves the indexing's
        // stop flag raised and the property queue aborted.
        g_Shutdown = false;
        resetPropertyQueueAbort();
        clearPropertyQueue();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
        log = std::make_shared<KeptLines>();
        setModuleLogger(log);
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        app->setStarted(true);
    }
    void TearDown() override
    {
        previous.Disconnect();
        importer.Disconnect();
        if (app) app->shutdown();
        setModuleLogger(nullptr);
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        MediumTest::TearDown();
        clearPropertyQueue();
    }
    /// The reply [count, -, -, field names, items].
    void setReply(LONG count, std::initializer_list<std::wstring> names, const VARIANT& items)
    {
        std::lock_guard<std::mutex> guard(previous.lock);
        VariantClear(&previous.reply.v);
        VUtil::CreateArray(previous.reply.v, VT_VARIANT, 5);
        VUtil::PutElement_long(previous.reply.v, 0, count);
        HeldVariant fieldNames;
        texts(fieldNames.v, names);
        VUtil::PutElement_VARIANT(previous.reply.v, 3, fieldNames.v);
        VUtil::PutElement_VARIANT(previous.reply.v, 4, items);
    }
    /// One item: its values in field order (a list of texts for a repeated field).
    static void item(VARIANT& items, LONG index, const std::wstring& title, const std::wstring& path,
                     const std::wstring& mediaType, std::initializer_list<std::wstring> tags)
    {
        HeldVariant one, tagList;
        VUtil::CreateArray(one.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(one.v, 0, title);
        VUtil::PutElement_wstring(one.v, 1, path);
        VUtil::PutElement_wstring(one.v, 2, mediaType);
        texts(tagList.v, tags);
        VUtil::PutElement_VARIANT(one.v, 3, tagList.v);
        VUtil::PutElement_VARIANT(items, index, one.v);
    }
    std::vector<CUser> users() { return {CUser(login, L"", L"", L"", L"")}; }
    uint32_t foundCount()
    {
        const IndexingProgress::Record record = IndexingProgress::snapshot();
        uint32_t found = 0;
        for (int kind = 0; kind < IndexingProgress::KIND_COUNT; ++kind) found += record.found[kind];
        return found;
    }

    PreviousLibrary previous;
    Importer importer;
    std::shared_ptr<KeptLines> log;

private:
    bool m_started{false};
};

TEST_F(ImportBusNetns, ThePreviousLibraryIsCountedAndImported)
{
    ASSERT_EQ(previous.Connect(L"127.0.0.1", L"UpgradeMedia"), 0);
    HeldVariant items;
    VUtil::CreateArray(items.v, VT_VARIANT, 3);
    item(items.v, 0, L"Song", L"/music/old/../song.mp3", L"audio.file", {L"a", L"b"});
    item(items.v, 1, L"Channel", L"http://radio.example/live", L"tv.channel", {});
    item(items.v, 2, L"Stream", L"rtsp://radio.example/live.rm", L"audio.web", {});
    setReply(3, {L"title", L"path", L"mediaType", L"tags"}, items.v);

    UpgradeMediaSource source(app.get(), users());
    const uint32_t before = foundCount();
    source.setPass(0);
    source.scan();
    EXPECT_EQ(foundCount() - before, 3u);
    EXPECT_EQ(previous.fields, L"title");

    source.setPass(1);
    source.scan();
    EXPECT_EQ(previous.fields, std::wstring(UpgradeMediaSource::kImportFields));
    EXPECT_NE(previous.fields.find(L"tvCount creationDate"), std::wstring::npos);
    std::vector<VectorInfo_s> added;
    VectorInfo_s map;
    while (takePropertyQueue(map, 200))
        if (map.count(L"ADD_FILE")) added.push_back(map);
    // The channel and the RealMedia stream stay behind.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0][L"path"], L"/music/song.mp3");
    EXPECT_EQ(added[0][L"tags1"], L"a");
    EXPECT_EQ(added[0][L"tags2"], L"b");
    EXPECT_EQ(added[0][L"kivLogin"], login);
    EXPECT_EQ(added[0][L"title"], L"Song");
    EXPECT_TRUE(log->has(LOG_INFO, L"---- Upgrade - done"));
}

TEST_F(ImportBusNetns, MalformedRepliesAndAnAbsentLibraryImportNothing)
{
    UpgradeMediaSource source(app.get(), users());
    // No "UpgradeMedia" on the bus: logged, nothing waits.
    source.setPass(1);
    source.scan();
    EXPECT_TRUE(log->mentions(L"[UpgradeMediaSource::getAllMedia] "));
    VectorInfo_s queued;
    while (takePropertyQueue(queued, 100)) EXPECT_EQ(queued.count(L"ADD_FILE"), 0u);

    ASSERT_EQ(previous.Connect(L"127.0.0.1", L"UpgradeMedia"), 0);
    struct Case {
        const wchar_t* warning;
        std::function<void(VARIANT&)> make;
    };
    const Case cases[] = {
        {L"SearchMedia: invalid response", [](VARIANT& r) { VariantClear(&r); r.vt = VT_I4; r.lVal = 3; }},
        {L"SearchMedia: invalid response", [](VARIANT& r) { VariantClear(&r); VUtil::CreateArray(r, VT_VARIANT, 4); }},
        {L"SearchMedia: invalid itemCount",
         [](VARIANT& r) {
             VariantClear(&r);
             VUtil::CreateArray(r, VT_VARIANT, 5);
             VUtil::PutElement_wstring(r, 0, L"3");
         }},
        {L"SearchMedia: invalid fieldName",
         [](VARIANT& r) {
             VariantClear(&r);
             VUtil::CreateArray(r, VT_VARIANT, 5);
             VUtil::PutElement_long(r, 0, 1);
             HeldVariant names;
             VUtil::CreateArray(names.v, VT_VARIANT, 1);
             VUtil::PutElement_long(names.v, 0, 7);
             VUtil::PutElement_VARIANT(r, 3, names.v);
         }},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> guard(previous.lock);
            c.make(previous.reply.v);
        }
        clearPropertyQueue();
        source.setPass(1);
        source.scan();
        EXPECT_TRUE(log->mentions(std::wstring(L"[UpgradeMediaSource::getAllMedia] Unexpected error: ") + c.warning))
            << c.warning;
        VectorInfo_s map;
        while (takePropertyQueue(map, 100)) EXPECT_EQ(map.count(L"ADD_FILE"), 0u) << c.warning;
    }
    // The count ignores a reply without a 32-bit count.
    {
        std::lock_guard<std::mutex> guard(previous.lock);
        cases[2].make(previous.reply.v);
    }
    const uint32_t before = foundCount();
    source.setPass(0);
    source.scan();
    EXPECT_EQ(foundCount(), before);
    EXPECT_TRUE(log->mentions(L"[UpgradeMediaSource::getAllMediaCount] Unexpected error: SearchMedia: invalid"));
}

TEST_F(ImportBusNetns, DeleteMediaSkipsWhatTheImporterRefuses)
{
    ASSERT_EQ(importer.Connect(L"127.0.0.1", L"Importer"), 0);
    CMedium refused = created(L"audio.file");
    CMedium allowed = created(L"audio.file");
    for (CMedium* medium : {&refused, &allowed}) {
        EXPECT_EQ(medium->setPropertyValue(L"sourceSatellite", L"Importer"), 0);
        EXPECT_EQ(medium->setPropertyValue(L"updateCallback", L"mayChange"), 0);
    }
    importer.refused = {refused.getKivId()};
    try {
        app->DeleteMedia(L"Tester", login, {refused.getKivId()}, false, true);
        ADD_FAILURE() << "a refused deletion went through";
    } catch (const VekException& e) {
        EXPECT_EQ(e.getCode(), 403);
    }
    EXPECT_GT(CMedium(holder.get(), refused.getKivId()).getDBId(), 0);

    EXPECT_EQ(app->DeleteMedia(L"Tester", login, {refused.getKivId(), allowed.getKivId()}, false, true), 0);
    EXPECT_GT(CMedium(holder.get(), refused.getKivId()).getDBId(), 0);
    EXPECT_LE(CMedium(holder.get(), allowed.getKivId()).getDBId(), 0);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::DeleteMedia : authorization denied " + refused.getKivId()));
}

} // namespace
