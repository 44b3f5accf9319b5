// A media server's photo-folder browse (SearchMedia "mediaType=photo.file
// virtualPath=<folder>", groupBy "virtualPath,...", the photo fields) on a
// library of a 1,200-photo folder and a 200-photo folder written through the
// store with their containers, in-process through the library's bus service
// layer. Three ways, each timed over kRounds searches:
//  - cold_all: the whole 1,200-photo folder, the result cache emptied first
//    (as a library change empties it);
//  - cold_page: the first 200 of that folder, cache emptied first;
//  - cold_small: the whole 200-photo folder, cache emptied first;
//  - repeated: the first page again, answered with the cache kept.
// Counters: CPU milliseconds of the median search of each; the run fails
// unless the pages hold the photos they should.
#include "kiv/store/CContainer.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace {

constexpr int kRounds = 40;
const wchar_t* const kFields = L"kivMediumId,mediaType,title,rating,tags,creationDate,width,height,orientation";
const wchar_t* const kLarge = L"3/Pictures/Large";
const wchar_t* const kSmall = L"3/Pictures/Small";

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_photo_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

bool writeFolder(MediaAutoReleaseConnection& holder, const std::wstring& folder, int photos)
{
    DBConnection* connection = holder.connection;
    if (!connection->BeginTransaction()) return false;
    for (int i = 0; i < photos; ++i) {
        CMedium medium(&holder);
        if (medium.addToDB() != 0) return false;
        medium.setPropertyValue(L"mediaType", L"photo.file");
        medium.setPropertyValue(L"virtualPath", folder);
        medium.setPropertyValue(L"title", L"IMG_" + std::to_wstring(10000 + i));
        medium.setPropertyValue(L"path", L"/data/" + folder.substr(2) + L"/IMG_" + std::to_wstring(10000 + i) + L".jpg");
        medium.setPropertyValue(L"width", L"1920");
        medium.setPropertyValue(L"height", L"1080");
        medium.setPropertyValue(L"orientation", L"1");
        // Every third photo has no rating, every fifth two tags.
        if (i % 3 != 0) medium.setPropertyValue(L"rating", std::to_wstring(i % 5));
        if (i % 5 == 0) medium.setPropertyValue(L"tags", L"trip");
        medium.setPropertyValue(L"creationDate", L"2020-0" + std::to_wstring(1 + i % 9) + L"-11 10:11:12");
        medium.linkWithUser(true);
        int64_t id = medium.getDBId();
        CMediumProperty property(folder, L"virtualPath", &holder);
        if (property.addToDB() != 0) return false;
        CContainer container(&holder, property, CPropValue(&holder, std::wstring(L"photo.file")));
        if (container.addToDB(&id) != 0 || container.addMedium(&id) != 0) return false;
    }
    return connection->CommitTransaction();
}

/// One browse; the number of photos on the page.
int browse(CKivMediaApp& app, const std::wstring& folder, int count)
{
    HeldVariant groups, names, items;
    int itemTotal = 0, groupTotal = 0;
    app.SearchMedia(L"bench", L"", L"mediaType=photo.file virtualPath=\"" + folder + L"\"", kFields,
                    L"virtualPath,...", L"virtualPath", 0, count, &groups.v, &names.v, &items.v, &itemTotal,
                    &groupTotal, {});
    return VUtil::GetArrayLengthEmpty(items.v);
}

/// The CPU time of this thread, in seconds: on a busy machine the wall
/// clock also counts the time the thread waits for a processor.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Milliseconds of CPU per browse over kRounds (the median round), the cache
/// emptied before each when cold.
double timed(CKivMediaApp& app, const std::wstring& folder, int count, bool cold, int expected, bool& ok)
{
    const std::shared_ptr<CSearchCache> cache = CSearchCache::of(&app);
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        if (cold && cache) cache->clear(false);
        const double begin = threadSeconds();
        const int got = browse(app, folder, count);
        rounds.push_back((threadSeconds() - begin) * 1000);
        if (got != expected) ok = false;
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void BM_PhotoFolderBrowse(benchmark::State& state)
{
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
                if (!writeFolder(holder, kLarge, 1200) || !writeFolder(holder, kSmall, 200)) std::abort();
                holder.connection->Execute(L"PRAGMA wal_checkpoint(TRUNCATE);");
            }
            CSearchCache::Options options;
            options.memoryOnly = true;
            app.setSearchCache(std::make_shared<CSearchCache>(&app, options));
            bool ok = true;
            browse(app, kLarge, 0); // the first search of the process opens the pool
            const double all = timed(app, kLarge, 0, true, 1200, ok);
            const double page = timed(app, kLarge, 200, true, 200, ok);
            const double small = timed(app, kSmall, 0, true, 200, ok);
            browse(app, kLarge, 200);
            const double repeated = timed(app, kLarge, 200, false, 200, ok);
            if (!ok) state.SkipWithError("a page does not hold the photos it should");
            state.SetIterationTime(all / 1000);
            state.counters["cold_all_ms"] = all;
            state.counters["cold_page_ms"] = page;
            state.counters["cold_small_ms"] = small;
            state.counters["repeated_ms"] = repeated;
            app.setSearchCache(nullptr);
            manager->closeAll();
            app.setDBManager(nullptr);
        }
        // KIV_BENCH_KEEP=1 keeps the library for a look at its statements.
        const char* keep = std::getenv("KIV_BENCH_KEEP");
        std::error_code error;
        if (keep && std::string(keep) == "1")
            std::fprintf(stderr, "kept %s\n", root.c_str());
        else
            std::filesystem::remove_all(root, error);
    }
}
BENCHMARK(BM_PhotoFolderBrowse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
