// Searches through the result cache on a built library: a repeated request
// is answered from it with fresh item details, a committed edit drops it, and
// a restart serves nothing stored before the edit; a page's kept records
// never outlive a write.
#include "ModelTestSupport.h"
#include "SearchCacheSupport.h"

#include "kiv/search/CKivSearchAPI.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/service/KivMediaAppLink.h"
#include "kiv/store/CMedium.h"
#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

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
    /// The titles of the page, and whether the answer came from the cache.
    std::vector<std::wstring> titles(bool& cached, const std::wstring& fields = L"title")
    {
        CapturedLog log(L"CachedSearch.log");
        CKivSearchAPI api(login, L"", L"mediaType=audio", fields, L"", L"title", 0, 10, holder.get(), app.get());
        HeldVariant groups, names, items;
        int32_t itemTotal = -1, groupTotal = -1;
        api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
        EXPECT_EQ(itemTotal, 3);
        std::vector<std::wstring> out;
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            HeldVariant item;
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            out.push_back(VUtil::GetElementWString(item.v, 1));
        }
        cached = log.text().find(" - Using cached result") != std::string::npos;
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
