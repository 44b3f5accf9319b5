// The search language under libFuzzer: every input is a query (UTF-8); an
// accepted query is merged and compiled in the plain and the share forms,
// and each statement must prepare on a schema-only login file. A refused
// query must leave no tree.

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Set once by LLVMFuzzerInitialize and shared by every input; app and holder are never deleted, so
// the open connection lasts as long as the process.
CKivMediaApp* app = nullptr;
std::shared_ptr<CKivMediaDBManager> manager;
MediaAutoReleaseConnection* holder = nullptr;

// Places the compiled query inside an IN subquery, so it must yield a single result column or
// SQLite refuses it. Preparing compiles against the schema without running anything, so the tables
// need no rows.
void mustPrepare(const std::wstring& sql, const std::string& query)
{
    const std::string bytes = kiv::platform::wideToUtf8(L"SELECT MediumID FROM Mediums WHERE MediumID IN (" + sql + L")");
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(holder->connection->getHandle(), bytes.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "query: %s\nerror: %s\nsql: %s\n", query.c_str(),
                     sqlite3_errmsg(holder->connection->getHandle()), bytes.c_str());
        std::abort();
    }
    // This runs for each form of each accepted input, so unfinalized statements would pile up on
    // the shared connection.
    sqlite3_finalize(statement);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/kiv-searchfuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    // Set before the application and its database manager exist, so that a folder they look up
    // through these variables lies under the temporary one.
    setenv("KIV_ROOT", folder, 1);
    setenv("HOME", folder, 1);
    app = new CKivMediaApp();
    manager = std::make_shared<CKivMediaDBManager>(app, std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2");
    app->setDBManager(manager);
    if (app->buildDBScheme(L"fuzz") != S_OK) std::abort();
    holder = new MediaAutoReleaseConnection(manager->getConnection(L"fuzz"));
    if (!holder->connection) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);
    CKivSearchAPI api;
    std::unique_ptr<CBinaryTree> tree;
    if (api.parse(tree, kiv::platform::utf8ToWide(query)) != 0) {
        if (tree) std::abort();
        return 0;
    }
    // Done once before the loop, because both forms are compiled from the same merged tree.
    CBinaryTree::mergeConditions(tree.get());
    const std::vector<int64_t> plain, share{7, 8};
    const wchar_t* browse[] = {L"", L"virtualPath", L"__kiv_BROWSE_TOTAL_kiv__"};
    for (const std::vector<int64_t>* users : {&plain, &share}) {
        std::wstring sql;
        // The input's length doubles as a selector: length 5 gives artist and browse[2], length 6
        // an empty text and browse[0]. Lengths modulo 6 reach all six pairs.
        CBinaryTree::getOptQuery(tree.get(), holder, sql, *users, L"", size % 2 ? L"artist" : L"", 0,
                                 browse[size % 3]);
        mustPrepare(sql, query);
    }
    return 0;
}
