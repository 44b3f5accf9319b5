// Searches through the result cache on a built library: a repeated request
// is answered from it with fresh item details, a committed edit drops it, and
// a restart serves nothing stored before the edit; a page's kept records
// never outlive a write, and neither does a result on tags.
#include "ModelTestSupport.h"
#include "SearchCacheSupport.h"

#include "kiv/search/CKivSearchAPI.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/CMedium.h"
#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class CachedSearchTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        idle->idleMs = 0;
        startCache();
        setKivMediaApp(app.get());
        for (const wchar_t* title : {L"b", L"a", L"c"}) {
            media.emplace_back(holder.get());
            CMedium& m = media.back();
            ASSERT_EQ(m.addToDB(), 0);
            ASSERT_EQ(m.setPropertyValue(L"mediaType", L"audio"), 0);
            ASSERT_EQ(m.setPropertyValue(L"title", title), 0);
            m.linkWithUser(true);
        }
        commit([] {});
    }
    void TearDown() override
    {
        setKivMediaApp(nullptr);
        app->setSearchCache(nullptr);
        BuiltLibraryTest::TearDown();
    }
    void startCache()
    {
        CSearchCache::Options o;
        o.filePath = folder + L"/QueryCache.bin";
        o.idleSource = idle;
        o.waitMs = 600000;
        app->setSearchCache(std::make_shared<CSearchCache>(app.get(), o));
    }
    template <typename F>
    void commit(F change)
    {
        ASSERT_TRUE(holder->connection->BeginTransaction(false));
        change();
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }
    /// Runs one search of the first ten; returns the log it wrote.
    std::string search(const std::wstring& q, const std::wstring& fields, const std::wstring& groupBy,
                       const std::wstring& sortBy, HeldVariant& groups, HeldVariant& items, int32_t& itemTotal)
    {
        CapturedLog log(L"CachedSearch.log");
        CKivSearchAPI api(login, L"", q, fields, groupBy, sortBy, 0, 10, holder.get(), app.get());
        HeldVariant names;
        int32_t groupTotal = -1;
        itemTotal = -1;
        api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
        return log.text();
    }
    static std::wstring firstField(const HeldVariant& items, LONG i)
    {
        HeldVariant item;
        VUtil::GetElement_VARIANT(items.v, i, item.v);
        return VUtil::GetElementWString(item.v, 1);
    }
    static bool cachedIn(const std::string& log) { return log.find(" - Using cached result") != std::string::npos; }
    /// The titles of the page, and whether the answer came from the cache.
    std::vector<std::wstring> titles(bool& cached, const std::wstring& fields = L"title")
    {
        HeldVariant groups, items;
        int32_t itemTotal = -1;
        cached = cachedIn(search(L"mediaType=audio", fields, L"", L"title", groups, items, itemTotal));
        EXPECT_EQ(itemTotal, 3);
        std::vector<std::wstring> out;
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) out.push_back(firstField(items, i));
        return out;
    }

    std::shared_ptr<FakeIdleSource> idle = std::make_shared<FakeIdleSource>();
    std::vector<CMedium> media;
};

TEST_F(CachedSearchTest, ARepeatedRequestIsAnsweredFromTheCacheUntilAnEditDropsIt)
{
    bool cached = true;
    EXPECT_EQ(titles(cached), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_FALSE(cached);
    EXPECT_EQ(titles(cached), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_TRUE(cached);
    // Other fields share the entry: the order is cached, the details are read fresh.
    EXPECT_EQ(titles(cached, L"title,album"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_TRUE(cached);

    // A property the request does not depend on keeps the result.
    commit([this] { EXPECT_EQ(media[0].setPropertyValue(L"genre", L"jazz"), 0); });
    titles(cached);
    EXPECT_TRUE(cached);

    // Saved before the edit: the restart must not serve this file's result.
    ASSERT_TRUE(CSearchCache::of(app.get())->writeFile());
    commit([this] { EXPECT_EQ(media[1].updatePropertyValue(L"title", L"z", nullptr, false), 0); });
    EXPECT_FALSE(fileExists(folder + L"/QueryCache.bin"));
    EXPECT_EQ(titles(cached), (std::vector<std::wstring>{L"b", L"c", L"z"}));
    EXPECT_FALSE(cached);

    app->setSearchCache(nullptr); // the shutdown saves the new result
    startCache();
    EXPECT_EQ(titles(cached), (std::vector<std::wstring>{L"b", L"c", L"z"}));
    EXPECT_TRUE(cached);
}

TEST_F(CachedSearchTest, KeptItemRecordsAreServedUntilAnyWriteAndNeverStale)
{
    commit([this] {
        for (CMedium& m : media) EXPECT_EQ(m.setPropertyValue(L"genre", L"jazz"), 0);
    });
    // The genre of each title on the page; whether the order and whether the
    // records came from the cache (a read of the records logs its time).
    struct Page {
        std::vector<std::wstring> genres;
        bool cachedOrder;
        bool cachedRecords;
    };
    const auto page = [this]() {
        CapturedLog log(L"CachedRecords.log");
        CKivSearchAPI api(login, L"", L"mediaType=audio", L"title,genre", L"", L"title", 0, 10, holder.get(),
                          app.get());
        HeldVariant groups, names, items;
        int32_t itemTotal = -1, groupTotal = -1;
        api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
        EXPECT_EQ(itemTotal, 3);
        Page out;
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            HeldVariant item;
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            out.genres.push_back(VUtil::GetElementWString(item.v, 1) + L":" + VUtil::GetElementWString(item.v, 2));
        }
        out.cachedOrder = log.text().find(" - Using cached result") != std::string::npos;
        out.cachedRecords = log.text().find("getItemsInfo : SQL query executed") == std::string::npos;
        return out;
    };
    using Genres = std::vector<std::wstring>;
    Page p = page();
    EXPECT_EQ(p.genres, (Genres{L"a:jazz", L"b:jazz", L"c:jazz"}));
    EXPECT_FALSE(p.cachedOrder);
    p = page();
    EXPECT_EQ(p.genres, (Genres{L"a:jazz", L"b:jazz", L"c:jazz"}));
    EXPECT_TRUE(p.cachedOrder);
    EXPECT_TRUE(p.cachedRecords);

    // The genre is no key of this request: its order stays cached, while
    // its records must show each edit, in a transaction or outside one.
    commit([this] { EXPECT_EQ(media[1].updatePropertyValue(L"genre", L"rock", nullptr, false), 0); });
    p = page();
    EXPECT_EQ(p.genres, (Genres{L"a:rock", L"b:jazz", L"c:jazz"}));
    EXPECT_TRUE(p.cachedOrder);
    EXPECT_FALSE(p.cachedRecords);
    EXPECT_TRUE(page().cachedRecords);

    ASSERT_FALSE(holder->connection->isInTransaction());
    EXPECT_EQ(media[0].updatePropertyValue(L"genre", L"folk", nullptr, false), 0);
    p = page();
    EXPECT_EQ(p.genres, (Genres{L"a:rock", L"b:folk", L"c:jazz"}));
    EXPECT_FALSE(p.cachedRecords);

    // Records are kept for the fields they were read with only.
    bool cached = false;
    EXPECT_EQ(titles(cached), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_TRUE(cached);
    EXPECT_EQ(page().genres, (Genres{L"a:rock", L"b:folk", L"c:jazz"}));
}

TEST_F(CachedSearchTest, RecordsAreKeptForEachFieldListAskedUntilAnyWrite)
{
    // A count asks two fields and a listing all of them, of one container:
    // each is served from its own records, and a write drops them all.
    const auto recordsCached = [this](const wchar_t* fields, const std::wstring& firstValue) {
        HeldVariant groups, items;
        int32_t itemTotal = -1;
        const std::string log = search(L"mediaType=audio", fields, L"", L"title", groups, items, itemTotal);
        EXPECT_EQ(itemTotal, 3);
        EXPECT_EQ(firstField(items, 0), firstValue) << kiv::platform::wideToUtf8(fields);
        return log.find("getItemsInfo : SQL query executed") == std::string::npos;
    };
    const wchar_t* const lists[] = {L"title", L"mediaType,title", L"genre,title", L"rating,title"};
    EXPECT_FALSE(recordsCached(lists[0], L"a"));
    EXPECT_FALSE(recordsCached(lists[1], L"audio"));
    EXPECT_TRUE(recordsCached(lists[0], L"a"));
    EXPECT_TRUE(recordsCached(lists[1], L"audio"));
    // Bounded: a fourth list drops the least recently kept (the first).
    EXPECT_FALSE(recordsCached(lists[2], L""));
    EXPECT_FALSE(recordsCached(lists[3], L""));
    EXPECT_FALSE(recordsCached(lists[0], L"a"));
    EXPECT_TRUE(recordsCached(lists[3], L""));

    commit([this] { EXPECT_EQ(media[1].updatePropertyValue(L"mediaType", L"audio.file", nullptr, false), 0); });
    EXPECT_FALSE(recordsCached(lists[1], L"audio.file"));
    EXPECT_FALSE(recordsCached(lists[3], L""));
    EXPECT_TRUE(recordsCached(lists[1], L"audio.file"));
}

TEST_F(CachedSearchTest, ATagsListingIsServedFromTheCacheUntilAnyWriteAndNeverStale)
{
    commit([this] {
        EXPECT_EQ(media[0].setPropertyValue(L"tags", L"x"), 0);
        EXPECT_EQ(media[1].setPropertyValue(L"tags", L"x"), 0);
        EXPECT_EQ(media[2].setPropertyValue(L"tags", L"y"), 0);
    });
    // No key list tracks tags: such a result may answer only while nothing
    // at all has been written since its search began.
    struct Answer {
        std::wstring text; // the groups' values and counts, then the titles
        bool cached;
    };
    const auto ask = [this](const wchar_t* q, const wchar_t* groupBy, const wchar_t* sortBy) {
        HeldVariant groups, items;
        int32_t itemTotal = -1;
        Answer out;
        out.cached = cachedIn(search(q, L"title", groupBy, sortBy, groups, items, itemTotal));
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(groups.v); ++i) {
            HeldVariant group;
            VUtil::GetElement_VARIANT(groups.v, i, group.v);
            out.text += VUtil::GetElementWString(group.v, 1) + L"=" + std::to_wstring(VUtil::GetElement_long(group.v, 2)) + L" ";
        }
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) out.text += firstField(items, i) + L" ";
        out.text += L"/" + std::to_wstring(itemTotal);
        return out;
    };
    const struct {
        const wchar_t* q;
        const wchar_t* groupBy;
        const wchar_t* sortBy;
        const wchar_t* before;
        const wchar_t* after; // once b is tagged y
    } cases[] = {
        {L"mediaType=audio tags=x", L"", L"title", L"a b /2", L"a /1"},
        {L"mediaType=audio tags=y", L"", L"tags,title", L"c /1", L"b c /2"},
        {L"mediaType=audio", L"tags", L"tags", L"x=2 y=1 /0", L"x=1 y=2 /0"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(std::wstring(c.q) + L" | " + c.groupBy + L" | " + c.sortBy));
        ++round;
        commit([this] { EXPECT_EQ(media[0].updatePropertyValue(L"tags", L"x", nullptr, false), 0); });
        Answer a = ask(c.q, c.groupBy, c.sortBy);
        EXPECT_EQ(a.text, c.before);
        EXPECT_FALSE(a.cached);
        a = ask(c.q, c.groupBy, c.sortBy);
        EXPECT_EQ(a.text, c.before);
        EXPECT_TRUE(a.cached);

        // A tag changed in a transaction: the next answer is read anew.
        commit([this] { EXPECT_EQ(media[0].updatePropertyValue(L"tags", L"y", nullptr, false), 0); });
        a = ask(c.q, c.groupBy, c.sortBy);
        EXPECT_EQ(a.text, c.after);
        EXPECT_FALSE(a.cached);
        EXPECT_TRUE(ask(c.q, c.groupBy, c.sortBy).cached);
        // Any write outside a transaction, of a property no request names, drops it too.
        ASSERT_FALSE(holder->connection->isInTransaction());
        EXPECT_EQ(media[2].updatePropertyValue(L"genre", L"jazz " + std::to_wstring(round), nullptr, false), 0);
        a = ask(c.q, c.groupBy, c.sortBy);
        EXPECT_EQ(a.text, c.after);
        EXPECT_FALSE(a.cached);
    }

    // Playlist membership likewise: a song put in a playlist shows at once.
    CMedium playlist(holder.get());
    ASSERT_EQ(playlist.addToDB(), 0);
    ASSERT_EQ(playlist.setPropertyValue(L"mediaType", L"playlist.audio"), 0);
    ASSERT_EQ(playlist.setPropertyValue(L"title", L"Mix"), 0);
    playlist.linkWithUser(true);
    const auto add = [this, &playlist](CMedium& song, int position) {
        ASSERT_TRUE(holder->connection->Execute(L"INSERT INTO PlaylistMap (PlaylistID, MediumID, Position) VALUES (" +
                                                std::to_wstring(playlist.getDBId()) + L", " +
                                                std::to_wstring(song.getDBId()) + L", " + std::to_wstring(position) +
                                                L")"));
    };
    add(media[1], 0);
    Answer listed = ask(L"mediaType=audio", L"playlist", L"title");
    const std::wstring before = listed.text;
    EXPECT_FALSE(listed.cached);
    EXPECT_TRUE(ask(L"mediaType=audio", L"playlist", L"title").cached);
    add(media[0], 1);
    listed = ask(L"mediaType=audio", L"playlist", L"title");
    EXPECT_FALSE(listed.cached);
    EXPECT_NE(listed.text, before);
    EXPECT_EQ(listed.text, playlist.getKivId() + L"=2 c /1");

    // A search that a write overtook keeps nothing: what it read may be older.
    const std::shared_ptr<CSearchCache> cache = CSearchCache::of(app.get());
    ASSERT_NE(cache, nullptr);
    const uint64_t began = DBConnection::writeGeneration();
    commit([this] { EXPECT_EQ(media[1].updatePropertyValue(L"tags", L"z", nullptr, false), 0); });
    ASSERT_NE(began, DBConnection::writeGeneration());
    const std::size_t entries = cache->size();
    SearchRequest request(holder.get(), login, L"tags=z", L"title", L"", L"title", 0, 10, L"", L"");
    cache->addItemResult(nullptr, request, request.getCacheKey(), {{1, 0}}, 1, 1, {true, began});
    EXPECT_EQ(cache->size(), entries);

    // Such results are never saved: a restart answers them anew.
    EXPECT_FALSE(ask(L"mediaType=audio", L"tags", L"tags").cached);
    EXPECT_TRUE(ask(L"mediaType=audio", L"tags", L"tags").cached);
    app->setSearchCache(nullptr);
    startCache();
    EXPECT_FALSE(ask(L"mediaType=audio", L"tags", L"tags").cached);
}

TEST_F(CachedSearchTest, AnEmptyResultIsServedFromTheCacheUntilAMatchArrives)
{
    const auto videos = [this](bool& cached) {
        HeldVariant groups, items;
        int32_t itemTotal = -1;
        cached = cachedIn(search(L"mediaType=video", L"title", L"", L"title", groups, items, itemTotal));
        return itemTotal;
    };
    bool cached = true;
    EXPECT_EQ(videos(cached), 0);
    EXPECT_FALSE(cached);
    EXPECT_EQ(videos(cached), 0);
    EXPECT_TRUE(cached);
    commit([this] { EXPECT_EQ(media[2].updatePropertyValue(L"mediaType", L"video", nullptr, false), 0); });
    EXPECT_EQ(videos(cached), 1);
    EXPECT_FALSE(cached);
    EXPECT_EQ(videos(cached), 1);
    EXPECT_TRUE(cached);
}

TEST_F(CachedSearchTest, APageAfterAWriteHasTheNewTotal)
{
    // Pages of a kept answer, then writes that add, hide and retitle media:
    // the next page of each window counts the library as it now is.
    const auto page = [this](int32_t start, int32_t count, std::vector<std::wstring>& titles) {
        CKivSearchAPI api(login, L"", L"mediaType=audio", L"title", L"", L"title", start, count, holder.get(),
                          app.get());
        HeldVariant groups, names, items;
        int32_t itemTotal = -1, groupTotal = -1;
        api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
        titles.clear();
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) titles.push_back(firstField(items, i));
        return itemTotal;
    };
    std::vector<std::wstring> titles;
    for (int round = 0; round < 2; ++round) { // read, then kept
        EXPECT_EQ(page(0, 2, titles), 3);
        EXPECT_EQ(titles, (std::vector<std::wstring>{L"a", L"b"}));
        EXPECT_EQ(page(2, 2, titles), 3);
        EXPECT_EQ(titles, (std::vector<std::wstring>{L"c"}));
    }
    struct Step {
        const char* what;
        std::function<void()> write;
        int32_t total;
        std::vector<std::wstring> first, second;
    };
    const Step steps[] = {
        {"added",
         [this] {
             media.emplace_back(holder.get());
             CMedium& m = media.back();
             EXPECT_EQ(m.addToDB(), 0);
             EXPECT_EQ(m.setPropertyValue(L"mediaType", L"audio"), 0);
             EXPECT_EQ(m.setPropertyValue(L"title", L"aa"), 0);
             m.linkWithUser(true);
         },
         4, {L"a", L"aa"}, {L"b", L"c"}},
        {"retyped", [this] { EXPECT_EQ(media[0].updatePropertyValue(L"mediaType", L"video", nullptr, false), 0); },
         3, {L"a", L"aa"}, {L"c"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        commit(step.write);
        EXPECT_EQ(page(2, 2, titles), step.total);
        EXPECT_EQ(titles, step.second);
        EXPECT_EQ(page(0, 2, titles), step.total);
        EXPECT_EQ(titles, step.first);
    }
}

TEST_F(CachedSearchTest, UncacheableRequestsNeverComeFromTheCache)
{
    for (const wchar_t* sortBy : {L"random", L"path"}) {
        for (int round = 0; round < 2; ++round) {
            CapturedLog log(L"Uncacheable.log");
            CKivSearchAPI api(login, L"", L"mediaType=audio", L"title", L"", sortBy, 0, 10, holder.get(), app.get());
            HeldVariant groups, names, items;
            int32_t itemTotal = 0, groupTotal = 0;
            api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
            EXPECT_EQ(itemTotal, 3);
            EXPECT_EQ(log.text().find(" - Using cached result"), std::string::npos) << kiv::platform::wideToUtf8(sortBy);
        }
    }
    EXPECT_EQ(CSearchCache::of(app.get())->size(), 0u);
}

} // namespace
