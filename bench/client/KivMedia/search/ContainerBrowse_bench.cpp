// A folder browse ("mediaType=audio virtualPath=<folder>", groupBy
// virtualPath, fields title, every entry) on a 20,000-medium folder tree,
// in-process, once answered from the virtual-folder containers and once
// from the property tables (the same library with its containers dropped
// inside a transaction that is rolled back), in the same run.
// Counters: browses per second of each road, and "ratio", the property
// road's time over the container road's; the run fails unless both list
// the same media.
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CContainer.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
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

// Builds a throwaway library and browses it through one connection, first with the container
// tables filled and then with them emptied. writeTree saves the templates through the store and
// multiplies them in SQL, browse flattens a result page into a string that can be compared, and
// the benchmark body times two loops of browse calls over the same folders. The order matters: the
// container loop has to come before the deletion, and both loops share one holder because
// uncommitted deletions are normally visible only to the connection that made them.
constexpr int kTemplates = 1000;
constexpr int kCopies = 20;
constexpr int kRounds = 20;

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_browse_bench_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of
    // pattern, and from here on pattern is the name of the new directory.
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

/// The folder of template t: 20 folders of 5 sub-folders, every 7th medium
/// directly in its folder.
std::wstring folderOf(int t)
{
    // Template 27 goes to "3/Music/F7/S1" (27 % 20 = 7, 27 / 20 = 1), while template 21 is a
    // multiple of 7 and stays directly in "3/Music/F1". As 7 and 20 share no factor, each of the
    // 20 folders gets direct members: F19 has templates 119, 259 and so on up to 959.
    std::wstring folder = L"3/Music/F" + std::to_wstring(t % 20);
    if (t % 7 != 0) folder += L"/S" + std::to_wstring((t / 20) % 5);
    return folder;
}

/// Writes the templates with their containers through the store, then
/// copies of them (media, properties, sort tables, container members) by
/// batch SQL, so that the tree holds kTemplates * kCopies media.
bool writeTree(MediaAutoReleaseConnection& holder)
{
    DBConnection* connection = holder.connection;
    // One transaction spans all the templates. A failure returns with it still open, which the
    // caller answers by aborting the process.
    if (!connection->BeginTransaction()) return false;
    for (int t = 0; t < kTemplates; ++t) {
        CMedium medium(&holder);
        if (medium.addToDB() != 0) return false;
        const std::wstring folder = folderOf(t);
        medium.setPropertyValue(L"mediaType", L"audio.file");
        medium.setPropertyValue(L"virtualPath", folder);
        medium.setPropertyValue(L"title", L"Song " + std::to_wstring(t));
        medium.linkWithUser(true);
        int64_t id = medium.getDBId();
        CMediumProperty property(folder, L"virtualPath", &holder);
        if (property.addToDB() != 0) return false;
        CContainer container(&holder, property, CPropValue(&holder, std::wstring(L"audio.file")));
        if (container.addToDB(&id) != 0 || container.addMedium(&id) != 0) return false;
    }
    if (!connection->CommitTransaction()) return false;

    DBResultTable table;
    connection->Execute(L"SELECT MAX(MediumID) FROM Mediums;", table);
    table.first();
    const std::wstring span = std::to_wstring(table.getInt64(0));
    DBResultTable names;
    // The underscore is escaped because LIKE reads a bare one as any single character. Unescaped,
    // the pattern would also match Mediums and MediumPropMap, and the copy loop below would then
    // treat them as sort tables.
    connection->Execute(L"SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Medium\\_%' ESCAPE '\\';",
                        names);
    if (!connection->BeginTransaction()) return false;
    for (int k = 1; k < kCopies; ++k) {
        // Shifting by whole multiples of the highest template id keeps the copies apart: with a
        // span of 1000, copy 1 takes ids from 1001 to 2000 and copy 19 those from 19001 to 20000.
        const std::wstring offset = std::to_wstring(std::stoll(span) * k);
        // The selects stop at span, so each pass copies the templates alone and not the copies
        // made by earlier passes. Copied rows reuse the PropID, PropValueID and ContainerID of
        // their template, and the offset appended to MediumIDStr gives each copy its own string
        // id.
        std::wstring batch = L"INSERT INTO Mediums(MediumID, MediumIDStr, Available) SELECT MediumID + " + offset +
                             L", MediumIDStr || '_" + offset + L"', Available FROM Mediums WHERE MediumID <= " + span +
                             L";INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT MediumID + " + offset +
                             L", PropID, PropNameID FROM MediumPropMap WHERE MediumID <= " + span +
                             L";INSERT INTO ContainerMap(ContainerID, MediumID, Flatten) SELECT ContainerID, MediumID + " +
                             offset + L", Flatten FROM ContainerMap WHERE MediumID <= " + span + L";";
        for (std::size_t r = 0; r < names.getRowCount(); ++r) {
            // The same result table is walked again for every copy, so row 0 has to rewind the
            // cursor with first() before next() can advance it.
            if (r == 0) names.first(); else names.next();
            const std::wstring name = names.getString(0);
            batch += L"INSERT INTO " + name + L"(mediumId, PropValueID) SELECT mediumId + " + offset +
                     L", PropValueID FROM " + name + L" WHERE mediumId <= " + span + L";";
        }
        if (!connection->Execute(batch)) return false;
    }
    // The commit has to come first, since SQLite cannot checkpoint the log while this connection
    // still has its write transaction open.
    if (!connection->CommitTransaction()) return false;
    // Both roads read a settled file, as a library reads after indexing.
    return connection->Execute(L"PRAGMA wal_checkpoint(TRUNCATE);");
}

/// One browse of the folder; the ids of its media on the page.
std::wstring browse(MediaAutoReleaseConnection& holder, CKivMediaApp& app, const std::wstring& folder)
{
    CKivSearchAPI api(L"bench", L"", L"mediaType=audio AND virtualPath=\"" + folder + L"\"", L"title",
                      L"virtualPath", L"", 0, 0, &holder, &app);
    HeldVariant groups, names, items;
    int32_t itemTotal = 0, groupTotal = 0;
    api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
    std::wstring page;
    const LONG n = VUtil::GetArrayLengthEmpty(items.v);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant item;
        VUtil::GetElement_VARIANT(items.v, i, item.v);
        for (LONG j = 0; j < VUtil::GetArrayLengthEmpty(item.v); ++j) {
            HeldVariant value;
            VUtil::GetElement_VARIANT(item.v, j, value.v);
            // Only string cells go into the page text; a cell of another variant type is passed
            // over.
            if (value.v.vt == VT_BSTR) page += std::wstring(value.v.bstrVal) + L";";
        }
    }
    // The total is part of the text, so two pages with equal rows but different totals compare as
    // different. An empty result gives "/0".
    return page + L"/" + std::to_wstring(itemTotal);
}

void BM_ContainerRoadVsPropertyRoad(benchmark::State& state)
{
    double containerTime = 0, propertyTime = 0;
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
                if (!writeTree(holder)) std::abort();
                std::wstring viaContainers, viaProperties;
                const auto begin = std::chrono::steady_clock::now();
                // The 20 rounds visit F0 to F19 once each, so kRounds must not exceed the number
                // of folders folderOf creates. Each round overwrites the string, which leaves the
                // page of F19 for the comparison.
                for (int r = 0; r < kRounds; ++r) viaContainers = browse(holder, app, L"3/Music/F" + std::to_wstring(r));
                const double c = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

                // The deletion runs before the second clock starts, so its cost does not count
                // against the property road.
                if (!holder.connection->BeginTransaction() ||
                    !holder.connection->Execute(L"DELETE FROM ContainerMap; DELETE FROM Containers;"))
                    std::abort();
                const auto propertyBegin = std::chrono::steady_clock::now();
                for (int r = 0; r < kRounds; ++r) viaProperties = browse(holder, app, L"3/Music/F" + std::to_wstring(r));
                const double p =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - propertyBegin).count();
                holder.connection->RollbackTransaction();
                // Equality alone would accept two empty pages, both "/0"; the minimum length of 10
                // characters rules that out.
                if (viaContainers != viaProperties || viaContainers.size() < 10)
                    state.SkipWithError("the two roads list different media");
                containerTime += c;
                propertyTime += p;
                // Only the container loop is reported as the iteration's time. Building the
                // library and the property loop stay out of it.
                state.SetIterationTime(c);
            }
            manager->closeAll();
            app.setDBManager(nullptr);
        }
        std::error_code error;
        // The error_code overload reports a failed removal through error instead of throwing, so
        // leftover files do not end the run.
        std::filesystem::remove_all(root, error);
    }
    const double browses = static_cast<double>(state.iterations()) * kRounds;
    state.counters["containers_per_s"] = benchmark::Counter(containerTime > 0 ? browses / containerTime : 0);
    state.counters["properties_per_s"] = benchmark::Counter(propertyTime > 0 ? browses / propertyTime : 0);
    // With 0.1 s for the container loop and 1 s for the property loop, the counters read 200 and
    // 20 browses per second and a ratio of 10. The zero tests avoid a division by zero.
    state.counters["ratio"] = benchmark::Counter(containerTime > 0 ? propertyTime / containerTime : 0);
}
BENCHMARK(BM_ContainerRoadVsPropertyRoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
