// One grouped SearchMedia ("mediaType=audio genre=jazz", groupBy "album",
// fields "title,artist", sortBy "title", 50 entries) on a generated library,
// answered from the result cache, beside the same request with the cache
// cleared before each call, in the same run. Counters: searches per second
// of each, and "ratio", the cleared request's time over the cached one's;
// the run fails unless both give the same page.
#include "SearchLibraryWriter.h"

#include "kiv/search/CSearchCache.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Times one request in two loops against the same application object, once with the stored result
// left in place and once with the cache cleared ahead of each call. search reduces a page to its
// first id and its length, and an untimed first call both fills the cache and supplies the page
// that the later ones are checked against. The cache is installed only after the library has been
// written, and it is detached before the database manager closes.
constexpr int kRounds = 20;

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_cache_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

/// One request; the kivMediumId of the page's first item and the page's size.
std::pair<std::wstring, int> search(CKivMediaApp& app)
{
    HeldVariant groups, names, list;
    int itemTotal = 0, groupTotal = 0;
    app.SearchMedia(L"bench", L"", L"mediaType=audio genre=jazz", L"title,artist", L"album", L"title", 0, 50,
                    &groups.v, &names.v, &list.v, &itemTotal, &groupTotal, {});
    const int n = VUtil::GetArrayLengthEmpty(list.v);
    // An empty page returns early because there is no element 0 to read an id from.
    if (n == 0) return {std::wstring(), 0};
    HeldVariant first;
    VUtil::GetElement_VARIANT(list.v, 0, first.v);
    // Each entry of the page is itself an array, and its element 0 is taken as the identity of the
    // item.
    return {VUtil::GetElementWString(first.v, 0), n};
}

void BM_GroupedSearchCachedVsCleared(benchmark::State& state)
{
    double cachedTime = 0, clearedTime = 0;
    for (auto _ : state) {
        const std::string root = makeRoot();
        {
            const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
            CKivMediaApp app;
            const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
            app.setDBManager(manager);
            if (app.buildDBScheme(L"bench") != S_OK) std::abort();
            {
                MediaAutoReleaseConnection holder(manager->getConnection(L"bench"));
                if (!search_fixture::writeLibrary(holder, 5000, 20)) std::abort();
            }
            CSearchCache::Options options;
            options.memoryOnly = true;
            auto cache = std::make_shared<CSearchCache>(&app, options);
            app.setSearchCache(cache);

            // This call must stay ahead of the first clock. Without it, round 1 of the cached loop
            // would have to compute the result, and there would be no reference page.
            const auto expected = search(app); // stores the result
            std::pair<std::wstring, int> cachedPage, clearedPage;
            const auto begin = std::chrono::steady_clock::now();
            // Each round replaces cachedPage, so the check further down looks at the page of the
            // last round.
            for (int r = 0; r < kRounds; ++r) cachedPage = search(app);
            const double c = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

            const auto clearedBegin = std::chrono::steady_clock::now();
            for (int r = 0; r < kRounds; ++r) {
                // The clearing happens inside the timed span, so its own cost is part of the
                // cleared time. It is repeated in each round because the search that follows may
                // store its result again.
                cache->clear(false);
                clearedPage = search(app);
            }
            const double u = std::chrono::duration<double>(std::chrono::steady_clock::now() - clearedBegin).count();
            app.setSearchCache(nullptr);
            manager->closeAll();
            app.setDBManager(nullptr);
            // An empty reference page fails the run too, as three empty pages would otherwise
            // count as equal.
            if (expected.second == 0 || cachedPage != expected || clearedPage != expected)
                state.SkipWithError("the cached and the cleared pages differ");
            cachedTime += c;
            clearedTime += u;
            // The reported time is that of the cached loop alone; the cleared loop shows up only
            // in the counters.
            state.SetIterationTime(c);
        }
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    const double searches = static_cast<double>(state.iterations()) * kRounds;
    state.counters["cached_per_s"] = benchmark::Counter(cachedTime > 0 ? searches / cachedTime : 0);
    state.counters["cleared_per_s"] = benchmark::Counter(clearedTime > 0 ? searches / clearedTime : 0);
    // If the cached loop takes 0.02 s and the cleared one 2 s, this gives 100, so a larger value
    // means more gained from the cache.
    state.counters["ratio"] = benchmark::Counter(cachedTime > 0 ? clearedTime / cachedTime : 0);
}
BENCHMARK(BM_GroupedSearchCachedVsCleared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
