// One search request: parse, compile, then the groups and the items of the window.

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"

namespace {

// Handed to compile as its last argument in place of a property name, for the item statement of a
// search without grouping.
const wchar_t* const kBrowseTotal = L"__kiv_BROWSE_TOTAL_kiv__";

} // namespace

// Builds an empty request with no connection and a window of 0, 0. m_query stays empty, but parse
// can still be given a text of its own, because only the text NO_QUERY sends it to m_query.
CKivSearchAPI::CKivSearchAPI()
    : m_request(nullptr, std::wstring(), std::wstring(), std::wstring(), std::wstring(), std::wstring(), 0, 0,
                std::wstring(), std::wstring())
{
}

// The query text is kept twice: parse reads m_query, while m_request holds what the cache key is
// made from. A request whose getSharedTo text is not empty is kept out of the cache.
CKivSearchAPI::CKivSearchAPI(const std::wstring& login, const std::wstring& sharedTo, const std::wstring& q,
                             const std::wstring& fields, const std::wstring& groupBy, const std::wstring& sortBy,
                             int32_t start, int32_t count, MediaAutoReleaseConnection* connection, CKivMediaApp* app)
    : m_query(q), m_connection(connection), m_app(app),
      m_request(connection, login, q, fields, groupBy, sortBy, start, count, std::wstring(), sharedTo)
{
}

// Destroying the unique_ptr trees needs the full type of CBinaryTree, which is included here.
CKivSearchAPI::~CKivSearchAPI() = default;

// Answers from the first source that can: the cache, the virtual-folder containers, the containers
// of a matching property, and last the compiled SQL. The two totals are written at once, so
// neither pointer may be null. A negative result is a failure; a parse failure also leaves its
// reason in m_parseError.
int32_t CKivSearchAPI::search(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                              int32_t* groupTotal, std::vector<int64_t> shareUserIds)
{
    int32_t status = 0;
    *itemTotal = 0;
    *groupTotal = 0;
    m_compiledSql.clear();
    m_groupList.clear();
    // Read before anything of the library: records kept under it are
    // served only while no write has come since.
    m_writeGeneration = DBConnection::writeGeneration();
    // Read before the queries, like the write generation: entryFor compares this count with the
    // current one and keeps nothing if an invalidation came in between.
    if (const std::shared_ptr<CSearchCache> cache = CSearchCache::of(m_app)) m_cacheInvalidations = cache->invalidations();
    logDebug(L"--- Entering search request");

    m_parseError.clear();
    // A blank query also returns 0 but builds no tree, so the code below has to allow for a null
    // m_tree.
    const int32_t parsed = parse(m_tree, L"NO_QUERY", &m_parseError);
    if (parsed != 0) {
        logWarn(L"***** Failed to parse search query, error %X", static_cast<unsigned>(parsed));
        return E_FAIL;
    }
    // --- grouped search ---
    // A restriction takes the query's own tree under an AND, so that the
    // query narrows it and can never widen it.
    if (m_restriction) {
        m_tree = m_tree ? std::make_unique<CBinaryTree>(L"AND", std::move(m_restriction), std::move(m_tree))
                        : std::move(m_restriction);
    }
    // The key is taken before advanceRange can touch the window it is built from, so a repeat of
    // the same request finds the entry.
    m_cacheKey = m_request.getCacheKey();
    CBinaryTree::getFieldList(m_tree.get(), m_request.getGroupBy(), m_groupList);

    // The two kinds exclude each other: isCacheableUntilWrite refuses what isCacheable accepts.
    // Both refuse a null tree, so a search without conditions is never cached.
    m_cacheUntilWrite = isCacheableUntilWrite(m_tree.get(), m_request);
    if (m_cacheUntilWrite || isCacheable(m_tree.get(), m_request)) {
        const int32_t cached = GetCachedResult(groups, fieldNames, items, itemTotal, groupTotal);
        if (cached == 0) return 0;
        // Both a miss (1) and a missing app (E_FAIL) go on to the database. Their code does not
        // reach the caller as status: a cacheable request has a tree, and compiling it overwrites
        // status.
        m_cacheResult = true;
        status = cached;
    }
    if (m_tree) CBinaryTree::mergeConditions(m_tree.get());

    const std::wstring groupBy = m_request.getGroupBy();
    // --- container browsing ---
    // A browse that the virtual-folder containers answer takes them instead
    // of the property tables.
    if (searchInContainers(m_tree.get(), m_connection, m_groupList,
                           std::list<int64_t>(shareUserIds.begin(), shareUserIds.end())))
        return searchGroupByOpt2(groups, fieldNames, items, itemTotal, groupTotal, shareUserIds, std::wstring());
    std::wstring containerProperty;
    if (CBinaryTree::findMatchingContainer(m_tree.get(), m_connection, groupBy, m_groupList, containerProperty))
        // The decider names the containers' property, which a request
        // without grouping has no group field to give.
        return searchGroupByOpt(groups, fieldNames, items, itemTotal, groupTotal, shareUserIds, containerProperty);

    // Rebuilds m_compiledSql from the tree, for up to two statements per search: first with an
    // empty last for the groups, then with a property name or kBrowseTotal for the items. Codes of
    // zero and above count as success.
    const auto compile = [&](const std::wstring& last) -> int32_t {
        m_compiledSql.clear();
        const int32_t code = CBinaryTree::getOptQuery(m_tree.get(), m_connection, m_compiledSql, shareUserIds,
                                                      std::wstring(), groupBy, 0, last);
        if (code < 0) logError(L"***** Failed to get SQL search query, error %X", static_cast<unsigned>(code));
        return code;
    };
    if (m_tree) {
        const int32_t code = compile(std::wstring());
        if (code < 0) return code;
        status = code;
    } else {
        // This call gives no code to check, so status stays 0.
        CBinaryTree::getAllMediaQuery(m_connection, m_compiledSql, shareUserIds, 0);
    }

    const bool noFields = m_request.getFields().empty();
    if (!m_groupList.empty()) {
        int32_t returnedGroups = 0;
        searchGroups(groups, &returnedGroups, groupTotal, m_groupList, m_request.getSortRules(), noFields);
        if (m_cacheResult) {
            if (const std::shared_ptr<CSearchCache> cache = CSearchCache::of(m_app)) {
                logInfo(L" - Caching group result");
                cache->addGroupResult(m_tree.get(), m_request, m_cacheKey, *groups, returnedGroups, *groupTotal,
                                     cacheValidity());
            }
        }
        // GetCachedResult makes the same call with the stored counts, so a hit and a fresh search
        // move the request's range alike.
        m_request.advanceRange(returnedGroups, *groupTotal);
        if (noFields) {
            *itemTotal = 0;
            return status;
        }
        // Only the first grouping property decides how the items are fetched. The list is not
        // empty here, so front() is valid.
        const SortRule first = m_groupList.front();
        const bool hierarchical = isHierarchicalProperty(first.name);
        if (hierarchical && m_tree) {
            // Replaces the statement the groups were read with before searchItems runs. For a
            // property that is not hierarchical, the groups' statement stays in place.
            const int32_t code = compile(first.name);
            if (code < 0) return code;
        }
        if (hierarchical) {
            const std::list<std::wstring> values =
                m_tree ? m_tree->extractPropertyValues(first.name, false) : std::list<std::wstring>();
            // Without a value for the property in the query, the request stands at the top of the
            // hierarchy: the caller gets the groups, no items and an item total of 0.
            if (values.empty()) {
                logInfo(L"--- Getting %ls hierarchy root", first.name.c_str());
                return status;
            }
        }
        // A negative total asks searchItems to count it with the page.
        *itemTotal = -1;
        int32_t returnedItems = 0;
        searchItems(fieldNames, items, &returnedItems, itemTotal, m_groupList);
        // A total that is still negative means nothing was counted, and the caller must not see
        // the marker.
        if (*itemTotal < 0) *itemTotal = 0;
        return status;
    }

    // Neither groups nor fields were asked for, so no items are read and both totals stay 0.
    if (noFields) return status;
    if (m_tree) {
        const int32_t code = compile(kBrowseTotal);
        if (code < 0) return code;
    }
    *itemTotal = -1;
    int32_t returnedItems = 0;
    searchItems(fieldNames, items, &returnedItems, itemTotal, {});
    if (*itemTotal < 0) *itemTotal = 0;
    return status;
}

// Returns 0 on a hit, 1 when nothing usable is stored and E_FAIL without an app. The outputs are
// touched only after a hit.
int32_t CKivSearchAPI::GetCachedResult(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                                       int32_t* groupTotal)
{
    if (!m_app) return E_FAIL;
    const std::shared_ptr<CSearchCache> cache = CSearchCache::of(m_app);
    std::unique_ptr<CResult> cached = cache ? cache->getResult(m_cacheKey) : nullptr;
    logDebug(L"[CKivSearchAPI::GetCachedResult] query: %ls", m_cacheKey.c_str());
    if (!cached) return 1;
    logInfo(L" - Using cached result");
    // The cache handed out a copy of its own: its groups move to the
    // caller instead of being copied a second time.
    VariantClear(groups);
    *groups = cached->groups;
    // The plain assignment above leaves two VARIANTs pointing at one array. Resetting this one
    // without freeing it makes the caller the sole owner; otherwise the destructor of cached would
    // free the caller's groups.
    VariantInit(&cached->groups);
    *groupTotal = cached->groupTotal;
    m_request.advanceRange(cached->returnedGroups, cached->groupTotal);
    *itemTotal = cached->itemTotal;
    // The cache key leaves out the fields, so a hit may come from a request for other fields or
    // from before a write. Then only the records are read again, by the stored positions, and the
    // search itself is not repeated.
    if (cached->returnedItems > 0 && !cache->copyItemRecords(m_cacheKey, m_request.getFields(), fieldNames, items)) {
        int32_t itemCount = 0;
        getItems(fieldNames, items, cached->positions, {}, &itemCount, *itemTotal);
        // A failed read gives no items: nothing of it is kept.
        if (itemCount > 0)
            cache->addItemRecords(m_cacheKey, cached->positions, m_request.getFields(), m_writeGeneration,
                                  *fieldNames, *items);
    }
    return 0;
}
