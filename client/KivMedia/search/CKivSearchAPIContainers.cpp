// The browse of virtual folders answered from their containers in one
// statement: the groups of every level and the media lying in the folder,
// then the page's media by the item search; and what both container
// browses share (the root folders' display and the items step).

#include "kiv/search/CKivSearchAPI.h"
#include "kiv/search/CSearchCache.h"


#include "kiv/search/CBinaryTree.h"
#include "kiv/search/RootFolderDisplay.h"
#include "kiv/store/CUser.h"
#include "kiv/store/ContainerJoin.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <cwchar>

namespace {

/// The container statement embeds the query's literals: those are bound, so
/// that the next folder's statement is the one kept prepared.
DBStatement prepared(DBConnection* connection, const std::wstring& sql) { return connection->GetLiftedStatement(sql); }

/// A value of the id query, with the escapes the parser undoes.
std::wstring quotedId(const std::wstring& id)
{
    // Wraps the id in double quotes and puts a backslash before each quote or backslash inside it,
    // so a"b is sent as "a\"b" and cannot end the value early.
    std::wstring out = L"\"";
    for (wchar_t c : id) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

std::wstring levelColumn(const wchar_t* name, int level) { return name + std::to_wstring(level); }

} // namespace

// Turns a folder value into the text shown for it. Without a slash it is returned unchanged, and
// with two or more only the part after the last one is kept: 12/Music/Live gives Live. With
// exactly one slash, as in 12/Music, the leading number is looked up among the root folders, and
// Music is only the fallback when no entry has the id 12.
std::wstring CKivSearchAPI::getRootFolderDisplayName(const std::wstring& value)
{
    const std::size_t slash = value.find(L'/');
    if (slash == std::wstring::npos) return value;
    std::wstring result = value.substr(value.rfind(L'/') + 1);
    if (value.find(L'/', slash + 1) != std::wstring::npos) return result;

    // The number that begins the value: blanks and a sign allowed, 0 without a digit.
    const int64_t id = std::wcstoll(value.substr(0, slash).c_str(), nullptr, 10);
    if (!m_rootFoldersRead && m_connection && m_connection->connection) {
        // Set before the read, so that a read that throws is not repeated for every further value;
        // the names then fall back to the text after the slash.
        m_rootFoldersRead = true;
        try {
            for (const auto& [path, types] : CUser::readRootFolders(*m_connection))
                for (const auto& type : types) m_rootFolders.emplace_back(path, type.second);
        } catch (const SQLException& e) {
            logError(L"*** CMediumManager::getRootFolder : statement threw exception : %ls", e.getMessage().c_str());
        }
    }
    // The loop does not stop at a match: if several entries carry the same id, the last one read
    // decides.
    for (const auto& [path, rootId] : m_rootFolders)
        if (rootId == id) result = rootFolderDisplay(path);
    return result;
}

// Builds one group and, by recursion, the groups below it. The statement is passed by value, yet
// caller and callee read the same run of rows, so the code relies on copies sharing one cursor. On
// return the current row is the first one this record did not take, with *rowReady telling whether
// there is one.
std::unique_ptr<SearchGroupRecord> CKivSearchAPI::buildOpt2GroupRecord(DBStatement statement, int level,
                                                                       bool* rowReady)
{
    if (level < 0 || static_cast<std::size_t>(level) >= m_groupList.size() || !*rowReady) return nullptr;
    const std::wstring name = m_groupList[static_cast<std::size_t>(level)].name;
    const bool last = static_cast<std::size_t>(level) + 1 == m_groupList.size();
    std::unique_ptr<SearchGroupRecord> record;
    try {
        const std::wstring value = statement.ColumnTextByName(levelColumn(L"value", level));
        const int32_t count = statement.ColumnIntByName(levelColumn(L"count", level));
        // A row with neither value nor count at this level is no group. It is left current and
        // *rowReady stays true, so the caller has to step past it or its loop would meet the same
        // row again.
        if (value.empty() && count == 0) return nullptr;
        // The root-folder display belongs to folder values only: an album
        // "AC/DC" is shown as it is.
        record = std::make_unique<SearchGroupRecord>(name, value,
                                                     isVirtualPathName(name) ? getRootFolderDisplayName(value) : value,
                                                     count);
        *rowReady = statement.Step();
        // The deepest level takes a single row; the step above has already moved on to the next.
        if (last) return record;
        // The rows of the children follow their parent's own row: same
        // values above, a value at the next level.
        record->children = std::make_unique<SearchGroupList>();
        const std::wstring next = levelColumn(L"value", level + 1);
        // Column 0 is the row type, 0 for a group. For the rows (Rock, empty), (Rock, Abba),
        // (Rock, Queen), (Jazz, empty), Rock gets two children and the Jazz row is left for the
        // caller. The count of Rock comes from its own row and is not summed from the children.
        while (*rowReady && statement.ColumnInt(0) == 0 &&
               statement.ColumnTextByName(levelColumn(L"value", level)) == value &&
               !statement.ColumnTextByName(next).empty()) {
            // Each round uses up at least one row, either inside the child or by the step below
            // when there is none, so the loop comes to its end.
            std::unique_ptr<SearchGroupRecord> child = buildOpt2GroupRecord(statement, level + 1, rowReady);
            if (child)
                record->children->push_back(std::move(child));
            else
                *rowReady = statement.Step();
        }
    } catch (const SQLException&) {
        // The record ends where the rows failed; the caller's loop goes on.
        *rowReady = false;
    }
    return record;
}

// Runs the container statement once and splits its rows by type: 0 starts a group, 1 names a
// medium lying in the folder, and other types are passed over. The groups are paged first; the
// media are then fetched by listContainerItems from the collected ids.
int32_t CKivSearchAPI::searchGroupByOpt2(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                                         int32_t* groupTotal, std::vector<int64_t> shareUserIds,
                                         const std::wstring& containerProperty)
{
    logDebug(L"--- Entering optimized search request -- version LEFT JOIN");
    int32_t result = prepareBrowse();
    if (result != 0) return result;
    const std::wstring groupBy = m_request.getGroupBy();
    std::wstring sql;
    std::wstring containerIds;
    if (m_tree) {
        result = m_tree->getMultiGroupQuery(sql, shareUserIds, groupBy, m_groupList, m_request.getSortRules(),
                                            containerProperty, 0, false);
        if (result != 0)
            logError(L"CKivSearchAPI::searchGroupByOpt2 : getOptSearchRequest failed %X",
                     static_cast<unsigned>(result));
        // The second text, built without sort rules, selects just the ids. It is kept for
        // listContainerItems, which needs it when the ids are too many to be listed in a query.
        m_tree->getMultiGroupQuery(containerIds, shareUserIds, groupBy, m_groupList, {}, containerProperty, 0, true);
    }

    SearchGroupList list;
    std::vector<std::wstring> ids;
    if (!sql.empty()) {
        try {
            DBStatement statement = prepared(m_connection->connection, sql);
            bool ready = statement.Step();
            while (ready) {
                const int32_t type = statement.ColumnInt(0);
                if (type == 0) {
                    // The builder moves ready past every row of the group, so no step follows when
                    // it returns a record.
                    std::unique_ptr<SearchGroupRecord> record = buildOpt2GroupRecord(statement, 0, &ready);
                    if (record)
                        list.push_back(std::move(record));
                    else
                        ready = statement.Step();
                } else {
                    if (type == 1) ids.push_back(statement.ColumnTextByName(L"value0"));
                    ready = statement.Step();
                }
            }
            statement.Reset();
        } catch (const SQLException& e) {
            // A failure while reading is only logged: the groups and ids gathered so far are still
            // delivered.
            logError(L"CKivSearchAPI::searchGroupByOpt2: statement threw exception %ls", e.getMessage().c_str());
        }
    }

    int32_t returned = 0;
    pageGroups(list, m_request.getStart(), m_request.getCount(), groups, &returned, groupTotal);
    // Has to follow pageGroups, which needs the range as requested; the item step below works with
    // what is left of it.
    m_request.advanceRange(returned, *groupTotal);
    if (m_cacheResult && m_app) {
        logInfo(L" - Caching group result");
        // Must run before listContainerItems, which replaces m_tree, since the cache entry is made
        // from the tree of the browse.
        cacheGroupResult(*groups, returned, *groupTotal);
    }

    *itemTotal = static_cast<int32_t>(ids.size());
    // The count tested is the one left after advanceRange. Below 0 no media are listed, and
    // *itemTotal stays the number of ids found.
    if (*itemTotal != 0 && m_request.getCount() >= 0)
        result = listContainerItems(fieldNames, items, itemTotal, ids, shareUserIds, containerIds);
    return result;
}

int32_t CKivSearchAPI::listContainerItems(VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                                          const std::vector<std::wstring>& ids,
                                          const std::vector<int64_t>& shareUserIds,
                                          const std::wstring& containerIdsQuery)
{
    // The levels of the browse must not reach searchItems, which is given this list further down.
    m_groupList.clear();
    std::wstring query = L"kivMediumId=( ";
    // The ids 12 and 15 give kivMediumId=( "12" , "15" ).
    for (std::size_t i = 0; i < ids.size(); ++i) query += (i ? L" , " : L"") + quotedId(ids[i]);
    query += L" ) ";
    // Two limits apply: the number of values and the size of the whole text in UTF-8 bytes,
    // escapes included. Few but long ids can therefore also exceed it.
    const bool tooLong = ids.size() > CBinaryTree::kMaxMergedValues ||
                         kiv::platform::wideToUtf8(query).size() > kMaxQueryBytes;
    int32_t status = 0;
    if (tooLong && !containerIdsQuery.empty()) {
        // More media than one query takes: the container's own id statement
        // names them instead.
        m_tree.reset();
        m_compiledSql = containerIdsQuery;
    } else {
        m_query = query;
        const int32_t parsed = parse(m_tree, L"NO_QUERY");
        if (parsed != 0) {
            logWarn(L"***** Failed to parse search query, error %X", static_cast<unsigned>(parsed));
            return E_FAIL;
        }
        CBinaryTree::getFieldList(m_tree.get(), std::wstring(), m_groupList);
        m_compiledSql.clear();
        if (m_tree) {
            const int32_t code = CBinaryTree::getOptQuery(m_tree.get(), m_connection, m_compiledSql, shareUserIds,
                                                          std::wstring(), std::wstring(), 0, std::wstring());
            // Only negative codes end the search; a positive one is kept and returned after the
            // items have been listed.
            if (code < 0) {
                logError(L"***** Failed to get SQL search query, error %X", static_cast<unsigned>(code));
                return code;
            }
            status = code;
        }
    }
    int32_t returnedItems = 0;
    searchItems(fieldNames, items, &returnedItems, itemTotal, m_groupList);
    return status;
}

// Parses the query and sets up the group levels once. A tree or a non-empty level list from an
// earlier call is kept, so calling it again is harmless. A query that parses to no tree still gets
// its levels from the groupBy text; only the merging of conditions needs a tree.
int32_t CKivSearchAPI::prepareBrowse()
{
    if (m_tree || !m_groupList.empty()) return 0;
    const int32_t parsed = parse(m_tree, L"NO_QUERY");
    if (parsed != 0) {
        logWarn(L"***** Failed to parse search query, error %X", static_cast<unsigned>(parsed));
        return E_FAIL;
    }
    CBinaryTree::getFieldList(m_tree.get(), m_request.getGroupBy(), m_groupList);
    if (m_tree) CBinaryTree::mergeConditions(m_tree.get());
    return 0;
}

void CKivSearchAPI::cacheGroupResult(const VARIANT& groups, int32_t returned, int32_t total)
{
    if (!m_cacheResult) return;
    // Without a cache for the application nothing is stored, and the search result is unaffected.
    if (const std::shared_ptr<CSearchCache> cache = CSearchCache::of(m_app)) {
        logInfo(L" - Caching group result");
        cache->addGroupResult(m_tree.get(), m_request, m_cacheKey, groups, returned, total, cacheValidity());
    }
}
