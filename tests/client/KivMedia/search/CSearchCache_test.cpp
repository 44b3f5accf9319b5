// The search result cache: keys, what may be cached, the key lists and their
// masks, the cap, the file with its bad forms, and the idle save thread.
#include "SearchCacheSupport.h"

#include "kiv/search/CResult.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/store/VariantToFileManager.h"
#include "kiv/store/RequestTimes.h"
#include "kiv/store/SearchRequest.h"
#include "kiv/store/VariantSerialization.h"
#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace {

/// One request of the tests: login anna, start 0, count 20.
struct Req {
    Req(std::wstring q, std::wstring groupBy = L"", std::wstring sortBy = L"", std::wstring fields = L"title",
        std::wstring sharedTo = L"")
        : request(nullptr, L"anna", q, fields, groupBy, sortBy, 0, 20, L"", sharedTo), tree(treeOf(q))
    {
    }
    std::wstring key() { return request.getCacheKey(); }
    SearchRequest request;
    std::unique_ptr<CBinaryTree> tree;
};

CSearchCache::Options memoryOptions(std::size_t maxEntries = 1000, std::size_t maxBytes = 1u << 30)
{
    CSearchCache::Options o;
    o.memoryOnly = true;
    o.maxEntries = maxEntries;
    o.maxBytes = maxBytes;
    return o;
}

/// Stores an items part [ids...] for the request.
void storeItems(CSearchCache& cache, Req& r, std::vector<int64_t> ids)
{
    CResult::Positions positions;
    for (std::size_t i = 0; i < ids.size(); ++i) positions[ids[i]] = static_cast<int64_t>(i);
    cache.addItemResult(r.tree.get(), r.request, r.key(), positions, static_cast<int32_t>(ids.size()),
                        static_cast<int32_t>(ids.size()));
}

/// A groups VARIANT with one group [name, value, count, VT_EMPTY, display].
void oneGroup(HeldVariant& groups, const std::wstring& value)
{
    VUtil::CreateArray(groups.v, VT_VARIANT, 1);
    HeldVariant group;
    VUtil::CreateArray(group.v, VT_VARIANT, 5);
    VUtil::PutElement_wstring(group.v, 0, L"album");
    VUtil::PutElement_wstring(group.v, 1, value);
    VUtil::PutElement_long(group.v, 2, 3);
    VUtil::PutElement_wstring(group.v, 4, value);
    VUtil::PutElement_VARIANT(groups.v, 0, group.v);
}

std::wstring firstGroupValue(const VARIANT& groups)
{
    HeldVariant group;
    VUtil::GetElement_VARIANT(groups, 0, group.v);
    return VUtil::GetElementWString(group.v, 1);
}

TEST(SearchCacheKeys, TheFieldsComponentIsDroppedWhereverQHasSlashes)
{
    const struct {
        const wchar_t* key;
        const wchar_t* lookup;
    } cases[] = {
        {L"anna//mediaType=audio/title/album//20/0", L"anna//mediaType=audio/album//20/0"},
        {L"anna//mediaType=audio/title,artist/album//20/0", L"anna//mediaType=audio/album//20/0"},
        {L"anna//virtualPath=\"1/Music/a\"/title/virtualPath/title/0/0",
         L"anna//virtualPath=\"1/Music/a\"/virtualPath/title/0/0"},
        {L"anna//virtualPath=\"1/Music/b\"/title/virtualPath/title/0/0",
         L"anna//virtualPath=\"1/Music/b\"/virtualPath/title/0/0"},
        {L"a/b", L"a/b"}, // too short to hold a fields component: unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(CSearchCache::normalizeKey(c.key), c.lookup);

    // Requests differing only in fields share an entry.
    CSearchCache cache(nullptr, memoryOptions());
    Req a(L"title=x", L"", L"title", L"title");
    Req b(L"title=x", L"", L"title", L"title,album");
    storeItems(cache, a, {7});
    std::unique_ptr<CResult> hit = cache.getResult(b.key());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->positions.count(7), 1u);
    EXPECT_EQ(cache.size(), 1u);
}

/// A request and whether a cacheability check holds for it.
struct RequestCase {
    const wchar_t* q;
    const wchar_t* groupBy;
    const wchar_t* sortBy;
    const wchar_t* sharedTo;
    bool holds;
};

template <std::size_t N, typename Check>
void expectEachCase(const RequestCase (&cases)[N], Check check)
{
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.q) + " | " + kiv::platform::wideToUtf8(c.groupBy) + " | " +
                     kiv::platform::wideToUtf8(c.sortBy));
        Req r(c.q, c.groupBy, c.sortBy, L"title", c.sharedTo);
        check(r, c.holds);
    }
}

TEST(SearchCacheKeys, OnlyRequestsOnSortedPropertiesAreCacheable)
{
    const RequestCase cases[] = {
        {L"mediaType=audio", L"album", L"title", L"", true},
        {L"mediaType=audio AND (artist=a OR year=1999)", L"creationDate.year", L"artist:desc", L"", true},
        {L"mediaType=audio", L"", L"title:random", L"", false},
        {L"mediaType=audio", L"", L"random", L"", false},
        {L"mediaType=audio", L"", L"title", L"bob ", false},
        {L"", L"album", L"title", L"", false},             // no tree
        {L"mediaType=audio", L"path", L"", L"", false},    // groupBy without sort table
        {L"mediaType=audio", L"", L"path", L"", false},    // sortBy without sort table
        {L"path=x", L"", L"", L"", false},                 // condition without sort table
        {L"mediaType=audio AND path=x", L"", L"", L"", false},
    };
    expectEachCase(cases, [](Req& r, bool cacheable) { EXPECT_EQ(isCacheable(r.tree.get(), r.request), cacheable); });
    EXPECT_FALSE(isTrackedProperty(L"title:random"));
    EXPECT_TRUE(isTrackedProperty(L"title:desc"));
    EXPECT_FALSE(isTrackedTree(nullptr));
}

TEST(SearchCacheKeys, RequestsOnTagsOrPlaylistsAreCacheableUntilAWriteOnly)
{
    const RequestCase cases[] = {
        {L"mediaType=photo tags=many", L"", L"tags", L"", true},
        {L"mediaType=photo", L"tags", L"tags:desc", L"", true},
        {L"mediaType=photo AND (tags=a OR year=1999)", L"", L"title", L"", true},
        {L"mediaType=audio", L"playlist", L"title", L"", true},
        {L"mediaType=audio playlist=7", L"", L"playlist", L"", true},
        {L"mediaType=photo", L"album", L"title", L"", false},          // cacheable as it is
        {L"mediaType=photo tags=many", L"", L"tags:random", L"", false},
        {L"mediaType=photo tags=many", L"", L"tags", L"bob ", false},
        {L"mediaType=photo tags=many", L"", L"path", L"", false},      // another untracked property
        {L"", L"tags", L"tags", L"", false},                           // no tree
    };
    expectEachCase(cases, [](Req& r, bool untilWrite) {
        EXPECT_EQ(isCacheableUntilWrite(r.tree.get(), r.request), untilWrite);
        EXPECT_FALSE(untilWrite && isCacheable(r.tree.get(), r.request));
    });
}

TEST(SearchCacheLists, KeysAreRegisteredUnderEveryPropertyTheyDependOn)
{
    CSearchCache cache(nullptr, memoryOptions());
    Req r(L"mediaType=audio", L"creationDate.year", L"artist:desc");
    storeItems(cache, r, {1});
    storeItems(cache, r, {1}); // at most once per list
    const std::vector<std::wstring> one{r.key()};
    EXPECT_EQ(cache.keyList(1), one); // artist
    EXPECT_EQ(cache.keyList(4), one); // creationDate
    EXPECT_EQ(cache.keyList(9), one); // mediaType
    EXPECT_TRUE(cache.keyList(12).empty());
}

TEST(SearchCacheLists, MasksDropTheResultsOfEveryPropertyTheyShareABitWith)
{
    const struct {
        uint32_t mask;
        std::set<std::wstring> kept;
    } cases[] = {
        {0x2, {L"bitrate", L"title"}},          // artist: artist and country go
        {0x4, {L"artist", L"title"}},           // bitrate: bitrate and country go
        {0x6, {L"title"}},                      // country: all three go
        {0x400, {L"artist", L"bitrate", L"country"}},
        {0x0, {L"artist", L"bitrate", L"country", L"title"}},
        {0x8000, {L"artist", L"bitrate", L"country", L"title"}}, // no property has it
        {0xFFFFFFFFu, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        CSearchCache cache(nullptr, memoryOptions());
        std::map<std::wstring, std::unique_ptr<Req>> reqs;
        for (const wchar_t* p : {L"artist", L"bitrate", L"country", L"title"}) {
            reqs[p] = std::make_unique<Req>(std::wstring(p) + L"=x");
            storeItems(cache, *reqs[p], {1});
        }
        cache.invalidate(c.mask, true);
        std::set<std::wstring> kept;
        for (auto& [p, r] : reqs)
            if (cache.getResult(r->key())) kept.insert(p);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(SearchCacheEntries, GroupsAndItemsOfOneRequestShareAnEntry)
{
    CSearchCache cache(nullptr, memoryOptions());
    Req r(L"mediaType=audio", L"album", L"title");
    HeldVariant groups;
    oneGroup(groups, L"Blue");
    cache.addGroupResult(r.tree.get(), r.request, r.key(), groups.v, 1, 4);
    storeItems(cache, r, {5, 3});
    std::unique_ptr<CResult> hit = cache.getResult(r.key());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(firstGroupValue(hit->groups), L"Blue");
    EXPECT_EQ(hit->returnedGroups, 1);
    EXPECT_EQ(hit->groupTotal, 4);
    EXPECT_EQ(hit->positions, (CResult::Positions{{5, 0}, {3, 1}}));
    EXPECT_EQ(hit->itemTotal, 2);
    EXPECT_EQ(cache.size(), 1u);
    // The copy is private: changing it leaves the cache alone.
    hit->positions.clear();
    EXPECT_EQ(cache.getResult(r.key())->positions.size(), 2u);
}

// A commit drops results after its rows are in the file: a search that read
// before it and stores after the drop keeps nothing, not even the part it
// stored before (the drop here is of a property the entry does not hang on,
// and also of an empty cache); a search that began after the drop keeps its
// answer.
TEST(SearchCacheEntries, ASearchUnderWayAcrossADropKeepsNothing)
{
    CSearchCache cache(nullptr, memoryOptions());
    Req r(L"mediaType=audio", L"album", L"title");
    const CResult::Positions positions{{5, 0}, {3, 1}};
    HeldVariant groups;
    oneGroup(groups, L"Blue");

    CSearchCache::Validity began{false, 0, cache.invalidations()};
    cache.invalidate(0x1000, true);
    cache.addItemResult(r.tree.get(), r.request, r.key(), positions, 2, 2, began);
    EXPECT_EQ(cache.getResult(r.key()), nullptr);

    began.invalidations = cache.invalidations();
    cache.addGroupResult(r.tree.get(), r.request, r.key(), groups.v, 1, 4, began);
    ASSERT_NE(cache.getResult(r.key()), nullptr);
    cache.invalidate(0x1000, true);
    cache.addItemResult(r.tree.get(), r.request, r.key(), positions, 2, 2, began);
    EXPECT_EQ(cache.getResult(r.key()), nullptr);
    EXPECT_EQ(cache.size(), 0u);

    const CSearchCache::Validity after{false, 0, cache.invalidations()};
    cache.addGroupResult(r.tree.get(), r.request, r.key(), groups.v, 1, 4, after);
    cache.addItemResult(r.tree.get(), r.request, r.key(), positions, 2, 2, after);
    const std::unique_ptr<CResult> hit = cache.getResult(r.key());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->groupTotal, 4);
    EXPECT_EQ(hit->positions, positions);
}

TEST(SearchCacheEntries, TheCapEvictsTheLeastRecentlyUsedAndItsListKeys)
{
    CSearchCache cache(nullptr, memoryOptions(3));
    std::vector<std::unique_ptr<Req>> reqs;
    for (int i = 0; i < 4; ++i) reqs.push_back(std::make_unique<Req>(L"title=t" + std::to_wstring(i)));
    for (int i = 0; i < 3; ++i) storeItems(cache, *reqs[i], {i});
    ASSERT_NE(cache.getResult(reqs[0]->key()), nullptr); // 0 becomes the most recent
    storeItems(cache, *reqs[3], {3});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.getResult(reqs[1]->key()), nullptr); // the oldest went
    for (int i : {0, 2, 3}) EXPECT_NE(cache.getResult(reqs[i]->key()), nullptr) << i;
    const std::vector<std::wstring> titleKeys = cache.keyList(12);
    EXPECT_EQ(std::count(titleKeys.begin(), titleKeys.end(), reqs[1]->key()), 0);
    EXPECT_EQ(titleKeys.size(), 3u);

    // By bytes: large item orders push each other out, the newest stays.
    CSearchCache small(nullptr, memoryOptions(1000, 64 * 1024));
    for (int i = 0; i < 4; ++i) {
        std::vector<int64_t> ids(1000);
        for (int j = 0; j < 1000; ++j) ids[j] = j;
        storeItems(small, *reqs[i], ids);
        EXPECT_LE(small.bytes(), 64u * 1024u + 64u * 1024u) << i;
    }
    EXPECT_LT(small.size(), 4u);
    EXPECT_NE(small.getResult(reqs[3]->key()), nullptr);
}

TEST(SearchCacheEntries, ABigDropLeavesNoSmallBlocksForTheNextRequestToMerge)
{
    // Blocks freed by a drop and left unmerged make the next large
    // allocation, wherever it comes, merge them all first: a player's page
    // after a write paid for the whole cache.
    struct Case {
        const char* what;
        uint32_t mask;
    };
    const Case cases[] = {{"every result", 0xFFFFFFFFu}, {"the title's results", CSearchCache::kListMasks[12]}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSearchCache::Options options = memoryOptions();
        options.trimAfterBytes = 64 * 1024;
        CSearchCache cache(nullptr, options);
        std::vector<std::unique_ptr<Req>> reqs;
        for (int i = 0; i < 20; ++i) {
            reqs.push_back(std::make_unique<Req>(L"title=t" + std::to_wstring(i)));
            std::vector<int64_t> ids(5000);
            for (int j = 0; j < 5000; ++j) ids[j] = int64_t{i} * 5000 + j;
            storeItems(cache, *reqs.back(), ids);
        }
        ASSERT_GT(cache.bytes(), 1024u * 1024u);
        cache.invalidate(c.mask, true);
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_LT(mallinfo2().fsmblks, 256u * 1024u);
    }
}

class SearchCacheFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = libraryFolder();
        path = folder + L"/QueryCache.bin";
        idle->idleMs = 0; // a busy user: the save thread leaves the file to the test
    }
    CSearchCache::Options fileOptions()
    {
        CSearchCache::Options o;
        o.filePath = path;
        o.idleSource = idle;
        o.waitMs = 600000; // the save thread only acts at the destruction
        o.maxEntries = 1000;
        o.maxBytes = 1u << 30;
        return o;
    }
    void writeBytes(const std::string& bytes)
    {
        FILE* f = std::fopen(kiv::platform::wideToFileName(path).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    TempRoot root;
    std::wstring folder, path;
    std::shared_ptr<FakeIdleSource> idle = std::make_shared<FakeIdleSource>();
};

TEST_F(SearchCacheFileTest, WhatIsWrittenIsReadBackAtTheNextStart)
{
    Req grouped(L"mediaType=audio", L"album", L"title");
    Req items(L"virtualPath=\"1/Music/a b\"", L"", L"title");
    {
        CSearchCache cache(nullptr, fileOptions());
        HeldVariant groups;
        oneGroup(groups, L"Ünïcode \U0001F3B5");
        cache.addGroupResult(grouped.tree.get(), grouped.request, grouped.key(), groups.v, 1, 9);
        storeItems(cache, items, {42, -1, 9000000000LL});
        EXPECT_FALSE(cache.isSaved());
        ASSERT_TRUE(cache.writeFile());
        EXPECT_TRUE(cache.isSaved());
    }
    const std::string bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(bytes.substr(0, 14), std::string("\x20\x0c\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02", 14));
    EXPECT_FALSE(fileExists(path + L".tmp"));

    CSearchCache again(nullptr, fileOptions());
    EXPECT_TRUE(again.isSaved());
    ASSERT_EQ(again.size(), 2u);
    std::unique_ptr<CResult> g = again.getResult(grouped.key());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(firstGroupValue(g->groups), L"Ünïcode \U0001F3B5");
    EXPECT_EQ(g->groupTotal, 9);
    std::unique_ptr<CResult> i = again.getResult(items.key());
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->positions, (CResult::Positions{{42, 0}, {-1, 1}, {9000000000LL, 2}}));
    EXPECT_EQ(again.keyList(14), std::vector<std::wstring>{items.key()});
    // The lists still drop what they name after the restart.
    again.invalidate(0x800, true);
    EXPECT_EQ(again.getResult(items.key()), nullptr);
    EXPECT_NE(again.getResult(grouped.key()), nullptr);
    EXPECT_FALSE(fileExists(path));
}

TEST_F(SearchCacheFileTest, AnEmptyCacheWritesItsListsOnly)
{
    {
        CSearchCache cache(nullptr, fileOptions());
        ASSERT_TRUE(cache.writeFile());
    }
    VariantToFileManager file(path);
    ASSERT_TRUE(file.openForRead());
    HeldVariant v;
    ASSERT_TRUE(readVariant(file, v.v));
    HeldVariant entries, lists;
    VUtil::GetElement_VARIANT(v.v, 0, entries.v);
    VUtil::GetElement_VARIANT(v.v, 1, lists.v);
    EXPECT_EQ(entries.v.vt, VT_EMPTY);
    EXPECT_EQ(VUtil::GetArrayLength(lists.v), 19);
    CSearchCache again(nullptr, fileOptions());
    EXPECT_EQ(again.size(), 0u);
}

TEST_F(SearchCacheFileTest, ABadFileGivesAnEmptyCacheAndIsReplacedAtTheNextSave)
{
    // A real file, cut short at several places.
    Req r(L"title=x");
    {
        CSearchCache cache(nullptr, fileOptions());
        storeItems(cache, r, {1, 2, 3});
        ASSERT_TRUE(cache.writeFile());
    }
    const std::string good = fileBytes(path);
    const struct {
        const char* what;
        std::string bytes;
        bool warns;
    } cases[] = {
        {"empty", "", true},
        {"cut after the root", good.substr(0, 14), true},
        {"cut in half", good.substr(0, good.size() / 2), true},
        {"one byte short", good.substr(0, good.size() - 1), true},
        {"garbage", std::string(64, '\x7f'), true},
        {"a bare integer", std::string("\x00\x03\x00\x00\x00\x05", 6), true},
        {"a one-element root", std::string("\x20\x0c\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00", 16),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(c.bytes);
        CapturedLog log(L"CacheBadFile.log");
        {
            CSearchCache cache(nullptr, fileOptions());
            EXPECT_EQ(cache.size(), 0u);
            EXPECT_EQ(cache.getResult(r.key()), nullptr);
            storeItems(cache, r, {4});
        } // the destruction saves what was stored
        const std::string text = log.text();
        EXPECT_EQ(text.find("CSearchCache::FromVariant variant not in the right format") != std::string::npos,
                  c.warns)
            << text;
        CSearchCache after(nullptr, fileOptions());
        ASSERT_NE(after.getResult(r.key()), nullptr);
        EXPECT_EQ(after.getResult(r.key())->positions.count(4), 1u);
    }
}

TEST_F(SearchCacheFileTest, AnInvalidationDuringASaveKeepsTheDroppedResultsOffTheDisk)
{
    Req r(L"title=x");
    CSearchCache::Options o = fileOptions();
    CSearchCache* self = nullptr;
    // Runs between the snapshot's write to the temporary file and the rename.
    o.beforeReplace = [&self] {
        if (self) self->invalidate(0x400, true);
    };
    {
        CSearchCache cache(nullptr, o);
        self = &cache;
        storeItems(cache, r, {1});
        EXPECT_FALSE(cache.writeFile());
        EXPECT_FALSE(fileExists(path));
        EXPECT_FALSE(fileExists(path + L".tmp"));
        EXPECT_FALSE(cache.isSaved());
        self = nullptr;
    }
    // The destruction's save wrote what was left: nothing of the dropped result.
    CSearchCache after(nullptr, fileOptions());
    EXPECT_EQ(after.getResult(r.key()), nullptr);
}

TEST_F(SearchCacheFileTest, AFailedWriteKeepsTheOldFileAndTheSavedFlagClear)
{
    Req r(L"title=x");
    Req later(L"title=y");
    CSearchCache cache(nullptr, fileOptions());
    storeItems(cache, r, {1});
    ASSERT_TRUE(cache.writeFile());
    const std::string before = fileBytes(path);
    storeItems(cache, later, {2});
    // The temporary file's name taken by a folder: the write cannot happen.
    ASSERT_EQ(::mkdir(kiv::platform::wideToFileName(path + L".tmp").c_str(), 0700), 0);
    CapturedLog log(L"CacheWriteFails.log");
    EXPECT_FALSE(cache.writeFile());
    EXPECT_FALSE(cache.isSaved());
    EXPECT_EQ(fileBytes(path), before);
    const std::string logText = log.text();
    EXPECT_NE(logText.find("the file is kept"), std::string::npos) << logText;
    ::rmdir(kiv::platform::wideToFileName(path + L".tmp").c_str());
    EXPECT_TRUE(cache.writeFile());
    EXPECT_TRUE(cache.isSaved());
}

TEST_F(SearchCacheFileTest, InvalidatingAnEmptyCacheKeepsTheFile)
{
    writeBytes(std::string("\x20\x0c\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00", 18));
    CSearchCache cache(nullptr, fileOptions());
    cache.invalidate(0xFFFFFFFFu, true);
    EXPECT_TRUE(fileExists(path));
}

TEST_F(SearchCacheFileTest, TheDestructionSavesOnlyWhatIsUnsaved)
{
    Req r(L"title=x");
    {
        CSearchCache cache(nullptr, fileOptions());
    }
    EXPECT_FALSE(fileExists(path)); // nothing stored: nothing written
    // The user is busy (see SetUp): the destruction saves all the same.
    {
        CSearchCache cache(nullptr, fileOptions());
        storeItems(cache, r, {1});
    }
    EXPECT_TRUE(fileExists(path));
}

TEST_F(SearchCacheFileTest, TheSaveThreadWritesOnlyWhenTheUserAndTheLibraryAreIdle)
{
    Req r(L"title=x");
    // Just below the 32-bit wrap, so that the idle test crosses it.
    std::atomic<uint32_t> now{0xFFFFFC00u};
    resetRequestTimes(now.load());
    CSearchCache::Options o = fileOptions();
    o.waitMs = 20;
    o.idleMs = 1000;
    o.tick = [&now] { return now.load(); };
    idle->idleMs = 5000;
    CSearchCache cache(nullptr, o);
    storeItems(cache, r, {1});
    const auto waitSaved = [&cache](int ms) {
        for (int i = 0; i < ms / 10 && !cache.isSaved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return cache.isSaved();
    };
    EXPECT_FALSE(waitSaved(200)); // a bus request just now
    now = now.load() + 2000;      // the library idle, across the wrap of the tick
    idle->idleMs = 10;            // but the user is not
    EXPECT_FALSE(waitSaved(200));
    idle->idleMs = 5000;
    EXPECT_TRUE(waitSaved(5000));
    EXPECT_TRUE(fileExists(path));
}

} // namespace

namespace {

TEST(SearchCacheLoad, AFaultAfterSomeEntriesKeepsNoneOfThem)
{
    // Entries kept from a file whose key lists were never read could not be
    // dropped by any invalidation: a fault anywhere leaves the cache empty.
    HeldVariant root, good, bad;
    CResult(CResult::Positions{{1, 0}}, 1, 1).toVariant(good.v);
    CResult(CResult::Positions{{2, 0}}, 1, 1).toVariant(bad.v);
    VUtil::PutElement_wstring(bad.v, 3, L"not a count");
    VUtil::CreateArray(root.v, VT_VARIANT, 2);
    HeldVariant entries, first, second;
    VUtil::CreateArray(entries.v, VT_VARIANT, 2);
    VUtil::CreateArray(first.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(first.v, 0, L"anna//title=a///0/0");
    VUtil::PutElement_VARIANT(first.v, 1, good.v);
    VUtil::CreateArray(second.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(second.v, 0, L"anna//title=b///0/0");
    VUtil::PutElement_VARIANT(second.v, 1, bad.v);
    VUtil::PutElement_VARIANT(entries.v, 0, first.v);
    VUtil::PutElement_VARIANT(entries.v, 1, second.v);
    VUtil::PutElement_VARIANT(root.v, 0, entries.v);

    CSearchCache cache(nullptr, memoryOptions());
    CapturedLog log(L"CacheLoadFault.log");
    cache.FromVariant(root.v);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_NE(log.text().find("CSearchCache::FromVariant variant not in the right format"), std::string::npos);

    // The same tree with the bad entry mended loads both.
    VUtil::PutElement_long(bad.v, 3, 1);
    VUtil::PutElement_VARIANT(second.v, 1, bad.v);
    VUtil::PutElement_VARIANT(entries.v, 1, second.v);
    VUtil::PutElement_VARIANT(root.v, 0, entries.v);
    cache.FromVariant(root.v);
    EXPECT_EQ(cache.size(), 2u);
}

} // namespace
