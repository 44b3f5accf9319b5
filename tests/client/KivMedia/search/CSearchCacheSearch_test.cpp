// Searches through the result cache on a built library: a repeated request
// is answered from it with fresh item details, a committed edit drops it, and
// a restart serves nothing stored before the edit.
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
