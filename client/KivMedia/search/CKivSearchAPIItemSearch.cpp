// The item half of a search: the ordered ids of the window, then the fields
// of those media, and the count of all matching media.

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/store/CSorting.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/store/SortOrderTables.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/ResultCodes.h"

#include <set>

namespace {

std::wstring quoted(const std::wstring& text) { return escapeSqlQuotes(CStdStr<wchar_t>(text)); }

/// The tokens of a fields text, split at commas and blanks.
std::vector<std::wstring> tokensOf(const std::wstring& text)
{
    std::vector<std::wstring> tokens;
    std::size_t pos = 0;
    while (true) {
        const std::size_t begin = text.find_first_not_of(L", ", pos);
        if (begin == std::wstring::npos) break;
        const std::size_t end = text.find_first_of(L", ", begin);
        tokens.push_back(text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
        if (end == std::wstring::npos) break;
        pos = end;
    }
    return tokens;
}

/// The window's first index; a negative start from a client counts as 0.
int32_t windowStart(const SearchRequest& request) { return request.getStart() < 0 ? 0 : request.getStart(); }

/// The level of a name by the classification from 0.
int levelOf(const std::wstring& field)
{
    std::wstring name = field;
    std::wstring sub;
    int level = 0;
    classifyProperty(name, sub, level);
    return level;
}

/// The condition on m that leaves out the media the items after the groups
/// do not hold (those with a value for a non-hierarchical first level);
/// empty for none.
std::wstring exclusionOf(const std::vector<SortRule>& groupList)
{
    if (groupList.empty() || groupList.front().flags >= 5) return std::wstring();
    return L"NOT " + buildPropertyMediaCondition(groupList.front().name, groupList.front().flags);
}

/// Whether the rules are one rule on a value text that has an order table,
/// in the text's own order: a random or numeric order, or a node of the
/// value, is not what the table's index holds.
bool walksTextOrder(const std::vector<SortRule>& rules)
{
    if (rules.size() != 1) return false;
    const SortRule& rule = rules.front();
    if ((rule.flags & (32 | 64 | 256)) != 0 || !SortOrderTables::isOrderedProperty(rule.name)) return false;
    const int level = levelOf(rule.name);
    return level < 1 || level > 4;
}

/// The statement of a text that embeds the query's own literals: those are
/// bound, so that the same query of other values is not prepared again.
DBStatement prepared(DBConnection* connection, const std::wstring& sql) { return connection->GetLiftedStatement(sql); }

/// Reads the ordered ids of an item-id query into positions (a repeated id
/// keeps its first place) and, when counted, the total its column 1 carries
/// on every row; no row means no matching medium. Throws SQLException.
int64_t readIdPage(DBConnection* connection, const std::wstring& sql, PositionMap& positions, bool counted = true)
{
    DBStatement statement = prepared(connection, sql);
    int64_t total = 0;
    bool first = true;
    while (statement.Step()) {
        if (first && counted) total = statement.ColumnInt64(1);
        first = false;
        const int64_t id = statement.ColumnInt64(0);
        positions.emplace(id, static_cast<int64_t>(positions.size()));
    }
    statement.Reset();
    return total;
}

/// Gives access to a VT_ARRAY of VARIANT's elements and takes it back on every way out.
class ElementAccess {
public:
    explicit ElementAccess(VARIANT& array) : m_array(array.parray)
    {
        void* data = nullptr;
        if (m_array && SafeArrayAccessData(m_array, &data) == S_OK) m_data = static_cast<VARIANT*>(data);
    }
    ~ElementAccess()
    {
        if (m_data) SafeArrayUnaccessData(m_array);
    }
    ElementAccess(const ElementAccess&) = delete;
    ElementAccess& operator=(const ElementAccess&) = delete;
    VARIANT* data() const { return m_data; }

private:
    SAFEARRAY* m_array{nullptr};
    VARIANT* m_data{nullptr};
};

} // namespace

int32_t CKivSearchAPI::searchItems(VARIANT* fieldNames, VARIANT* items, int32_t* returnedItems, int32_t* itemTotal,
                                   std::vector<SortRule> groupList)
{
    *returnedItems = 0;
    const int32_t count = m_request.getCount();
    const int64_t end = count > 0 ? int64_t{windowStart(m_request)} + count : 0;
    if (m_request.getFields().empty() || end < 0 || count < 0) {
        if (*itemTotal < 0) *itemTotal = getTotalCount(groupList);
        VariantInit(fieldNames);
        VariantInit(items);
        return 0;
    }
    logDebug(L"--- Searching items");
    const std::vector<SortRule> rules = m_request.getSortRules();
    PositionMap positions;
    const int32_t limit = end > INT32_MAX ? 0 : static_cast<int32_t>(end);
    // A failed read is never cached.
    bool readFailed = false;
    bool noneMatch = false;
    if (*itemTotal >= 0) {
        readFailed = searchItemIds(rules, positions, returnedItems, groupList, limit, *itemTotal) != 0;
    } else {
        // A window is read as that window, its total from a count of the
        // same condition: a page then costs its own rows, not the whole
        // container's. Without a limit every row is read anyway, and the
        // one statement counts them as it reads them.
        try {
            int64_t total = 0;
            if (limit <= 0 || !readWindowAndCount(rules, groupList, limit, positions, total))
                total = readIdPage(m_connection->connection, buildItemIdsQuery(rules, groupList, limit), positions);
            *itemTotal = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
        } catch (const SQLException& e) {
            logDebug(L"CKivSearchAPI::searchItems : statement threw exception %ls", e.getMessage().c_str());
            positions.clear();
            readFailed = true;
            *itemTotal = getTotalCount(groupList);
        }
        noneMatch = *itemTotal == 0;
    }
    const std::shared_ptr<CSearchCache> cache = m_cacheResult && !readFailed ? CSearchCache::of(m_app) : nullptr;
    if (noneMatch) {
        // Nothing matches: kept too, so that an empty container answers without a statement.
        if (cache) cache->addItemResult(m_tree.get(), m_request, m_cacheKey, positions, 0, 0, cacheValidity());
        return 0;
    }
    getItems(fieldNames, items, positions, groupList, returnedItems, *itemTotal);
    if (cache) {
        cache->addItemResult(m_tree.get(), m_request, m_cacheKey, positions, *returnedItems, *itemTotal,
                             cacheValidity());
        // A failed read of the records gives no items: nothing of it is kept.
        if (*returnedItems > 0)
            cache->addItemRecords(m_cacheKey, positions, m_request.getFields(), m_writeGeneration, *fieldNames,
                                  *items);
    }
    return 0;
}

int32_t CKivSearchAPI::searchItemIds(const std::vector<SortRule>& sortRules, PositionMap& positions,
                                     int32_t* returnedItems, const std::vector<SortRule>& groupList, int32_t end,
                                     int64_t total)
{
    *returnedItems = 0;
    if (end > 0 && readOrderedIds(sortRules, groupList, end, total, positions)) return 0;
    // The caller has its total: no count of the whole answer.
    return doSearchItem(positions, buildItemIdsQuery(sortRules, groupList, end, false));
}

bool CKivSearchAPI::readWindowAndCount(const std::vector<SortRule>& rules, const std::vector<SortRule>& groupList,
                                       int32_t limit, PositionMap& positions, int64_t& total)
{
    // Two statements may see two states of the library: the write
    // generation tells whether anything was committed between them.
    const uint64_t generation = DBConnection::writeGeneration();
    // An order that an index can give is read by walking it when the answer
    // is big enough for the walk to pay: that takes the count first.
    int64_t counted = -1;
    if (walksTextOrder(rules)) counted = countItems(groupList);
    if (counted < 0 || !readOrderedIds(rules, groupList, limit, counted, positions))
        readIdPage(m_connection->connection, buildItemIdsQuery(rules, groupList, limit, false), positions, false);
    const int64_t read = static_cast<int64_t>(positions.size());
    // The ids are read from the first on: a limit not reached is the whole
    // answer, and counting it again would only cost a second statement.
    if (read < limit) {
        total = read;
        return true;
    }
    total = counted >= 0 ? counted : countItems(groupList);
    if (DBConnection::writeGeneration() == generation && total >= read) return true;
    positions.clear();
    total = 0;
    return false;
}

std::wstring CKivSearchAPI::buildItemIdsQuery(const std::vector<SortRule>& sortRules,
                                              const std::vector<SortRule>& groupList, int32_t end,
                                              bool withTotal) const
{
    // Column 1 counts the matching media (after GROUP BY, before the LIMIT).
    CStdStr<wchar_t> sql(withTotal ? L"SELECT m.MediumID AS kivMediumId, COUNT(*) OVER () AS kivTotal\n"
                                   : L"SELECT m.MediumID AS kivMediumId\n");
    std::vector<int> levels;
    for (std::size_t r = 0; r < sortRules.size(); ++r) {
        const int i = static_cast<int>(r);
        const int level = levelOf(sortRules[r].name);
        levels.push_back(level);
        switch (level) {
        case 4:
            sql.AppendFormat(L", IFNULL(MAX(CASE WHEN pn%d.rowid IS NULL THEN NULL ELSE pv%d.Text END), NULL) AS value%d, "
                             L"IFNULL(MAX(CASE WHEN nn%d.rowid IS NULL THEN NULL ELSE nt%d.Text END), NULL) AS nodeValue%d\n",
                             i, i, i, i, i, i);
            break;
        case 3:
            sql.AppendFormat(L", %ls AS value%d\n", getShareQualifiedColumn(sortRules[r].name).c_str(), i);
            break;
        case 2:
            sql.AppendFormat(L", IFNULL(pm%d.Position, NULL) AS value%d\n", i, i);
            break;
        case 1:
            break;
        default:
            sql.AppendFormat(L", IFNULL(MAX(CASE WHEN pn%d.rowid IS NULL THEN NULL ELSE pv%d.Text END), NULL) AS value%d\n",
                             i, i, i);
            break;
        }
        if (sortRules[r].flags & 256) sql.AppendFormat(L", random() AS randomValue%d\n", i);
    }
    sql += L"FROM Mediums AS m\n";
    for (std::size_t r = 0; r < sortRules.size(); ++r) {
        const int i = static_cast<int>(r);
        const std::list<std::wstring> values =
            m_tree ? m_tree->extractPropertyValues(sortRules[r].name, false) : std::list<std::wstring>();
        sql.AppendFormat(L"%ls\n", CSorting::getSortJoin(sortRules[r].name, &i, values).c_str());
    }
    sql += L"WHERE\n 1=1\n";
    sql += itemConditions(groupList);
    sql += L"GROUP BY kivMediumId \n";
    for (std::size_t r = 0; r < sortRules.size(); ++r) {
        const int i = static_cast<int>(r);
        const int32_t flags = sortRules[r].flags;
        sql += r == 0 ? L"ORDER BY \n" : L", ";
        if (flags & 256) {
            sql.AppendFormat(L" randomValue%d\n", i);
            continue;
        }
        if (levels[r] == 1)
            sql += L" kivMediumId\n";
        else if (levels[r] == 4)
            sql.AppendFormat(L" nodeValue%d\n", i);
        else
            sql.AppendFormat(L" value%d\n", i);
        sql += (flags & 32) ? L"COLLATE compareInt\n" : (flags & 64) ? L"COLLATE compareRecursive\n" : L"COLLATE NOCASE\n";
        if (flags & 2) sql += L" DESC\n";
    }
    if (end > 0) sql.AppendFormat(L"LIMIT %u\n", static_cast<unsigned>(end));
    sql += L";";
    return sql;
}

std::wstring CKivSearchAPI::itemConditions(const std::vector<SortRule>& groupList) const
{
    CStdStr<wchar_t> sql;
    if (!m_compiledSql.empty())
        sql.AppendFormat(L"AND m.Available!=0 AND m.MediumID IN (\n%ls\n)\n", m_compiledSql.c_str());
    const std::wstring exclusion = exclusionOf(groupList);
    if (!exclusion.empty()) sql.AppendFormat(L"AND m.Available!=0 AND %ls\n", exclusion.c_str());
    return sql;
}

bool CKivSearchAPI::readOrderedIds(const std::vector<SortRule>& rules, const std::vector<SortRule>& groupList,
                                   int32_t limit, int64_t total, PositionMap& positions)
{
    if (limit <= 0 || !positions.empty() || !walksTextOrder(rules)) return false;
    // A window that holds the whole answer sorts no more rows than the walk
    // reads. The walk passes every medium of the library in the order's
    // range to find the answer's: about limit * library / total rows, where
    // sorting the answer reads total rows.
    if (total <= limit) return false;
    int64_t library = 0;
    try {
        DBStatement size = m_connection->connection->GetStatement(L"SELECT max(MediumID) FROM Mediums");
        library = size.Step() ? size.ColumnInt64(0) : 0;
        size.Reset();
    } catch (const SQLException& e) {
        logDebug(L"CKivSearchAPI::readOrderedIds : %ls", e.getMessage().c_str());
        return false;
    }
    if (total > INT32_MAX || total * total < int64_t{limit} * library) return false;
    const SortRule& rule = rules.front();
    const bool descending = (rule.flags & 2) != 0;
    const std::wstring table = SortOrderTables::tableOf(rule.name);
    const std::wstring conditions = itemConditions(groupList);
    CStdStr<wchar_t> valued;
    valued.Format(L"SELECT o.MediumID FROM %ls AS o INDEXED BY %ls CROSS JOIN Mediums AS m ON m.MediumID=o.MediumID\n"
                  L"WHERE 1=1\n%lsORDER BY o.Text COLLATE NOCASE%ls, o.MediumID\n",
                  table.c_str(), SortOrderTables::indexOf(rule.name, descending).c_str(), conditions.c_str(),
                  descending ? L" DESC" : L"");
    // A medium without a value sorts as NULL: before every text ascending,
    // after every one descending.
    CStdStr<wchar_t> valueless;
    valueless.Format(L"SELECT m.MediumID FROM Mediums AS m\nWHERE 1=1\n%ls"
                     L"AND NOT EXISTS (SELECT 1 FROM %ls AS o WHERE o.MediumID=m.MediumID)\n"
                     L"ORDER BY m.MediumID\n",
                     conditions.c_str(), table.c_str());
    const std::wstring* parts[] = {descending ? &valued : &valueless, descending ? &valueless : &valued};
    try {
        for (const std::wstring* part : parts) {
            const int64_t left = limit - static_cast<int64_t>(positions.size());
            if (left <= 0) break;
            // The limit is a literal: lifted and bound like the conditions',
            // so that every window shares one prepared statement.
            const std::wstring sql = *part + L"LIMIT " + std::to_wstring(left) + L";";
            DBStatement statement = prepared(m_connection->connection, sql);
            while (statement.Step()) positions.emplace(statement.ColumnInt64(0), static_cast<int64_t>(positions.size()));
            statement.Reset();
        }
    } catch (const SQLException& e) {
        // A file without the table (or another error): the sorted query reads it.
        logDebug(L"CKivSearchAPI::readOrderedIds : %ls", e.getMessage().c_str());
        positions.clear();
        return false;
    }
    return true;
}

int32_t CKivSearchAPI::doSearchItem(PositionMap& positions, const std::wstring& sql)
{
    try {
        DBStatement statement = prepared(m_connection->connection, sql);
        while (statement.Step()) {
            const int64_t id = statement.ColumnInt64(0);
            positions.emplace(id, static_cast<int64_t>(positions.size()));
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logDebug(L"CKivSearchAPI::doSearchItem : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

int32_t CKivSearchAPI::getItems(VARIANT* fieldNames, VARIANT* items, const PositionMap& positions,
                                const std::vector<SortRule>& groupList, int32_t* itemCount, int32_t itemTotal)
{
    if (m_request.getFields().empty()) {
        VariantInit(fieldNames);
        VariantInit(items);
        return 0;
    }
    logDebug(L"--- Get items");
    return getItemsInfo(positions, groupList, fieldNames, items, itemCount, itemTotal, true, 0);
}

int32_t CKivSearchAPI::getItemsInfo(const PositionMap& positions, const std::vector<SortRule>& groupList,
                                    VARIANT* fieldNames, VARIANT* items, int32_t* itemCount, int32_t itemTotal,
                                    bool skipEmptyMap, int32_t)
{
    if (skipEmptyMap && positions.empty()) return 0;
    const int32_t start = windowStart(m_request);
    const int32_t count = m_request.getCount();
    *itemCount = itemTotal - start;
    if (*itemCount <= 0) {
        *itemCount = 0;
        return 0;
    }
    if (count != 0 && count < *itemCount) *itemCount = count;
    if (*itemCount < 0) return 0;

    try {
        const std::wstring sql = getItemsSQLQuery(positions, groupList, *itemCount);
        if (sql.empty()) {
            *itemCount = 0;
            return 0;
        }
        const uint32_t begin = kiv::platform::GetTickCount();
        // With ids the text is the same for every page of these fields, the
        // ids bound below; without, the exclusion's values are.
        DBStatement statement = prepared(m_connection->connection, sql);
        // A kept statement left on a row would hold the file's read open.
        struct ResetOnExit {
            DBStatement& statement;
            ~ResetOnExit()
            {
                try {
                    statement.Reset();
                } catch (const SQLException&) {
                }
            }
        } resetOnExit{statement};
        if (!positions.empty()) statement.BindUtf8(1, pageIds(positions, *itemCount));
        bool rowAvailable = statement.Step();
        const uint32_t executed = kiv::platform::GetTickCount();
        logInfo(L"CKivSearchAPI::getItemsInfo : SQL query executed in %u ms", executed - begin);

        std::map<std::wstring, int> fieldIndex{{L"kivMediumId", 0}};
        std::vector<std::wstring> names{L"kivMediumId"};
        for (const std::wstring& token : tokensOf(m_request.getFields())) {
            if (fieldIndex.emplace(token, static_cast<int>(names.size())).second) names.push_back(token);
        }
        VariantClear(fieldNames);
        VUtil::CreateArray(*fieldNames, VT_VARIANT, static_cast<LONG>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            VUtil::PutElement_wstring(*fieldNames, static_cast<LONG>(i), names[i]);
        VariantClear(items);
        VUtil::CreateArray(*items, VT_VARIANT, *itemCount);

        {
            ElementAccess elements(*items);
            while (rowAvailable && elements.data()) {
                const int64_t id = statement.ColumnInt64(0); // DBMediumID
                const auto found = positions.find(id);
                // A place past the array is skipped too, so that a total that
                // disagrees with the ids never writes outside the page.
                if (found == positions.end() || found->second < start || found->second - start >= *itemCount) {
                    rowAvailable = statement.Step();
                    continue;
                }
                collectItemsInfo(id, statement, elements.data()[found->second - start], fieldIndex,
                                 static_cast<int>(names.size()), rowAvailable);
            }
        }
        statement.Reset();
        logInfo(L"CKivSearchAPI::getItemsInfo : SQL query processed in %u ms", kiv::platform::GetTickCount() - executed);
    } catch (const SQLException& e) {
        logError(L"CKivSearchAPI::getItemsInfo : statement threw exception %ls", e.getMessage().c_str());
        *itemCount = 0;
    }
    return 0;
}

std::wstring CKivSearchAPI::getItemsSQLQuery(const PositionMap& positions, const std::vector<SortRule>& groupList,
                                             int32_t itemCount) const
{
    std::vector<std::pair<std::wstring, int>> fields;
    bool share = false;
    bool hasPath = false;
    int highest = 0;
    for (const std::wstring& token : tokensOf(m_request.getFields())) {
        if (isShareProperty(token)) {
            fields.emplace_back(token, 3);
            fields.emplace_back(L"path", 0);
            share = true;
        } else if (token.find(L'.') != std::wstring::npos && token.find(L'.') >= 1) {
            fields.emplace_back(token, 4);
            highest = 4;
        } else {
            fields.emplace_back(token, 0);
        }
        if (token == L"path") hasPath = true;
    }
    if (!hasPath) fields.emplace_back(L"path", 0);
    if (fields.empty()) {
        logError(L"CKivSearchAPI::getItemsSQLQuery : no fields to return !!!");
        return std::wstring();
    }

    CStdStr<wchar_t> sql(
        L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr AS kivMediumId, pn.Text AS name , pv.Text AS value \n");
    sql += highest == 4 ? L", nn.Text AS nodeName, nt.Text as nodeValue\n" : L", NULL AS nodeName, NULL as nodeValue\n";
    if (share)
        sql += L", sm.AccessCount AS shareAccessCount, sm.lastAccessTime AS shareLastAccessTime, sm.ShareDate AS "
               L"shareDate, su.PersonPublicKey AS shareUserKey, su.ContactEmail AS shareUserEmail\n";
    sql += L"FROM Mediums AS m\n";
    if (share)
        sql += L"LEFT JOIN ShareMap AS sm ON sm.MediumIDStr = m.MediumIDStr\n"
               L"LEFT JOIN ShareUsers AS su ON su.ShareUserID=sm.ShareUserID\n";
    sql += L", PropValue AS pv, PropName AS pn, Property AS p, MediumPropMap AS mpm\n";
    if (highest == 4) sql += L", NodeText AS nt , NodeName AS nn , Node AS n , PropNodeMap AS pnm\n";
    sql += L"WHERE \n";
    if (!positions.empty()) {
        // The page's ids are bound (pageIds), so that one text serves every
        // page of the same fields and stays prepared on the connection.
        sql += L" m.MediumID IN (SELECT value FROM json_each(?1))\n";
    } else {
        sql += L" 1=1\n";
        const std::wstring exclusion = exclusionOf(groupList);
        if (!exclusion.empty()) sql.AppendFormat(L"AND %ls\n", exclusion.c_str());
    }
    sql += L"AND (";
    bool first = true;
    for (const auto& field : fields) {
        std::wstring name = field.first;
        std::wstring sub;
        int level = 0;
        classifyProperty(name, sub, level);
        const std::wstring condition = buildPropertyNameCondition(name, highest, sub, 0, -1);
        if (condition.empty()) continue;
        sql.AppendFormat(first ? L"   %ls\n" : L"  OR %ls\n", condition.c_str());
        first = false;
    }
    sql += L")\n";
    if (highest == 4)
        sql += L"AND +n.NodeNameID=nn.NodeNameID AND nt.NodeTextID=n.NodeTextID AND pnm.NodeID=n.NodeID AND "
               L"pv.PropValueID=pnm.PropValueID\n"
               L"AND +p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND "
               L"pv.PropValueID=p.PropValueID\n";
    else
        sql += L"AND +p.PropNameID=pn.PropNameID AND p.PropValueID=pv.PropValueID AND mpm.PropID=p.PropID AND "
               L"m.MediumID=mpm.MediumID\n";
    sql += L"ORDER BY DBMediumID;";
    return sql;
}

std::string CKivSearchAPI::pageIds(const PositionMap& positions, int32_t itemCount) const
{
    const int64_t start = windowStart(m_request);
    const bool limited = m_request.getCount() != 0;
    std::string ids(1, '[');
    for (const auto& [id, position] : positions) {
        if (position < start || (limited && position >= start + itemCount)) continue;
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(id);
    }
    ids += ']';
    return ids;
}

int32_t CKivSearchAPI::getTotalCount(std::vector<SortRule> groupList)
{
    try {
        const int64_t total = countItems(groupList);
        return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    } catch (const SQLException& e) {
        logError(L"CKivSearchAPI::getTotalCount : statement threw exception %ls", e.getMessage().c_str());
        return 0;
    }
}

int64_t CKivSearchAPI::countItems(const std::vector<SortRule>& groupList)
{
    // Counted as the item-id query selects: available media of the compiled
    // set, less the exclusion (which the id query takes with availability),
    // so that totals and pages agree; its joins for the order are all LEFT
    // and its GROUP BY makes the ids distinct, so they change no count.
    const std::wstring exclusion = exclusionOf(groupList);
    CStdStr<wchar_t> sql;
    if (!m_compiledSql.empty()) {
        sql.Format(L"SELECT COUNT(DISTINCT m.MediumID) FROM Mediums m WHERE m.Available!=0 AND m.MediumID IN (\n%ls\n)",
                   m_compiledSql.c_str());
    } else {
        sql = L"SELECT COUNT(DISTINCT m.MediumID) FROM Mediums AS m WHERE 1=1";
        if (!exclusion.empty()) sql += L" AND m.Available!=0";
    }
    if (!exclusion.empty()) sql.AppendFormat(L" AND %ls", exclusion.c_str());
    sql += L";";
    DBStatement statement = prepared(m_connection->connection, sql);
    const int64_t total = statement.Step() ? statement.ColumnInt64(0) : 0;
    statement.Reset();
    return total;
}

std::wstring buildPropertyMediaCondition(const std::wstring& property, int kind)
{
    std::wstring name = property;
    std::wstring sub;
    int level = kind;
    classifyProperty(name, sub, level);
    // No table inside is named m: the m of the enclosing statement is the
    // medium looked at.
    CStdStr<wchar_t> sql(L"EXISTS (SELECT 1\n");
    const bool emails = name == L"shareEmails";
    if (level == 3) {
        sql += L"FROM ShareMap AS sm\n";
        if (emails) sql += L", ShareUsers AS su\n";
    } else if (level == 2) {
        sql += L"FROM PlaylistMap AS plm\n";
    } else {
        sql += L"FROM PropName AS pn, Property AS p, MediumPropMap as mpm\n";
        if (level >= 4) sql += L" , PropValue AS pv, NodeName AS nn , Node AS n , PropNodeMap AS pnm\n";
    }
    sql += L"WHERE\n 1=1\n";
    if (level == 3) {
        sql.AppendFormat(L"AND sm.MediumIDStr=m.MediumIDStr AND %ls IS NOT NULL\n",
                         getShareQualifiedColumn(name).c_str());
        if (emails) sql += L"AND su.ShareUserID=sm.ShareUserID\n";
    } else if (level == 2) {
        sql += L"AND plm.MediumID=m.MediumID\n";
    } else {
        if (level >= 4)
            sql.AppendFormat(L"AND nn.Text='%ls' AND n.NodeNameID=nn.NodeNameID AND pnm.NodeID=n.NodeID AND "
                             L"pv.PropValueID=pnm.PropValueID AND p.PropValueID=pv.PropValueID\n",
                             quoted(sub).c_str());
        sql.AppendFormat(L"AND pn.Text='%ls' AND p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID and "
                         L"mpm.MediumID=m.MediumID\n",
                         quoted(name).c_str());
    }
    sql += L")";
    return sql;
}

std::wstring buildPropertyNameCondition(const std::wstring& name, int kind, const std::wstring& subProperty, int depth,
                                        int index)
{
    if (name.empty() || isShareProperty(name)) return std::wstring();
    const std::wstring text = quoted(name);
    CStdStr<wchar_t> out;
    if (!subProperty.empty()) {
        if (index >= 0)
            out.Format(L"(pn%d.Text='%ls' AND nn%d.Text='%ls')\n", index, text.c_str(), index,
                       quoted(subProperty).c_str());
        else
            out.Format(L"(pn.Text='%ls' AND nn.Text='%ls')\n", text.c_str(), quoted(subProperty).c_str());
        return out;
    }
    const std::wstring node = getNodeCondition(name, depth, index);
    if (!node.empty() && kind >= 4) {
        if (index >= 0)
            out.Format(L"(pn%d.Text='%ls' %ls)\n", index, text.c_str(), node.c_str());
        else
            out.Format(L"(pn.Text='%ls' %ls)\n", text.c_str(), node.c_str());
    } else if (index >= 0) {
        out.Format(L"pn%d.Text='%ls'\n", index, text.c_str());
    } else {
        out.Format(L"pn.Text='%ls'\n", text.c_str());
    }
    return out;
}

std::wstring getNodeCondition(const std::wstring& name, int depth, int index)
{
    const std::wstring suffix = index >= 0 ? std::to_wstring(index) : std::wstring();
    const std::wstring n = L"n" + suffix;
    const std::wstring nn = L"nn" + suffix;
    const unsigned d = static_cast<unsigned>(depth < 0 ? 0 : depth);
    CStdStr<wchar_t> out;
    if (name.empty()) {
        if (depth >= 1) out.Format(L" AND %ls.Position=%u", n.c_str(), d);
    } else if (isDateProperty(name)) {
        static const wchar_t* const kLevels[] = {L"year", L"year", L"month", L"day", L"hour", L"minute", L"second"};
        if (depth == 0)
            out.Format(L" AND %ls.Text='%ls'", nn.c_str(), L"year");
        else if (depth <= 6)
            out.Format(L" AND %ls.Text='%ls' AND %ls.Position=%u", nn.c_str(), kLevels[depth], n.c_str(), d);
    } else if (name == L"path" || name == L"virtualPath") {
        if (depth == 0)
            out.Format(L" AND %ls.Text='%ls'", nn.c_str(), L"root");
        else if (depth == 1)
            out.Format(L" AND %ls.Text='%ls' AND %ls.Position=%u", nn.c_str(), L"root", n.c_str(), 1u);
        else if (name == L"path")
            out.Format(L" AND %ls.Position=%u", n.c_str(), d);
        else
            out.Format(L" AND (%ls.Text='%ls' OR %ls.Text='%ls') AND %ls.Position=%u", nn.c_str(), L"directory",
                       nn.c_str(), L"folder", n.c_str(), d);
    } else if (name == L"mediaType") {
        if (depth == 1)
            out.Format(L" AND %ls.Text='%ls' AND %ls.Position=%u", nn.c_str(), L"root", n.c_str(), 1u);
        else if (depth == 0)
            out.Format(L" AND (%ls.Text='' OR %ls.Text='%ls')", nn.c_str(), nn.c_str(), L"root");
        else
            out.Format(L" AND (%ls.Text='' OR %ls.Text='%ls') AND %ls.Position=%u", nn.c_str(), nn.c_str(), L"root",
                       n.c_str(), d);
    } else if (name == L"kivPassId") {
        if (depth == 1)
            out.Format(L" AND (%ls.Text='%ls' OR %ls.Text='%ls') AND %ls.Position=%u", nn.c_str(), L"root", nn.c_str(),
                       L"extension", n.c_str(), 1u);
        else if (depth == 0)
            out.Format(L" AND (%ls.Text='' OR %ls.Text='%ls' OR %ls.Text='%ls')", nn.c_str(), nn.c_str(), L"root",
                       nn.c_str(), L"extension");
        else
            out.Format(L" AND (%ls.Text='' OR %ls.Text='%ls' OR %ls.Text='%ls') AND %ls.Position=%u", nn.c_str(),
                       nn.c_str(), L"root", nn.c_str(), L"extension", n.c_str(), d);
    } else if (depth == 0) {
        out.Format(L" AND (%ls.Text='' OR %ls.Text='%ls') ", nn.c_str(), nn.c_str(), L"root");
    }
    return out;
}
