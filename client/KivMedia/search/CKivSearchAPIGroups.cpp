// The plain grouped search: every level of a groupBy list from one statement
// whose rows arrive sorted, turned into the tree of groups in one pass, and
// the paging that delivers groups ahead of media.

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/store/CSorting.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/StringCompareNoCase.h"

// Marks the place of the condition in the text made by getGroup2SQLQuery; completeGroupQuery puts
// the compiled sub-select there.
const wchar_t* const CKivSearchAPI::kGroupConditionSlot = L"{condition}";

namespace {

// Returns only the class number of a property. The name is copied first because classifyProperty
// takes its text arguments as variables it may change.
int classOf(const std::wstring& name)
{
    std::wstring cut = name;
    std::wstring sub;
    int level = 0;
    classifyProperty(cut, sub, level);
    return level;
}

/// The levels a statement can group: those ahead of the first kivMediumId
/// entry, which names single media and no join provides as a group value.
std::vector<SortRule> groupableLevels(const std::vector<SortRule>& groupList)
{
    // The list artist, kivMediumId, album leaves artist alone. A list that begins with kivMediumId
    // leaves nothing, and the callers then run no statement.
    std::vector<SortRule> levels;
    for (const SortRule& entry : groupList) {
        if (classOf(entry.name) == 1) break;
        levels.push_back(entry);
    }
    return levels;
}

std::wstring columnOf(const wchar_t* prefix, int level)
{
    CStdStr<wchar_t> name;
    name.Format(L"%ls%d", prefix, level);
    return name;
}

/// The group of the current row on level; sum gets the Count of every row
/// the group spans, kept even when the record itself is dropped, so that a
/// parent counts all its media however deep the levels go.
std::unique_ptr<SearchGroupRecord> readGroup(bool* rowReady, DBStatement& statement, std::vector<SortRule> groupList,
                                             CBinaryTree* tree, const std::list<std::wstring>& parentValues,
                                             int level, const std::wstring& parentRaw, int64_t& sum)
{
    // The names follow the aliases of getGroup2SQLQuery: level 1 reads value1, and its parent is
    // value0.
    const std::wstring valueColumn = columnOf(L"value", level);
    const std::wstring parentColumn = level >= 1 ? columnOf(L"value", level - 1) : std::wstring();
    const std::wstring raw = statement.ColumnTextByName(valueColumn);
    // At level 0 this stays empty and matches the empty parentRaw passed in, so the parent test in
    // the loop below holds throughout.
    std::wstring parentCheck = level >= 1 ? statement.ColumnTextByName(parentColumn) : std::wstring();

    const std::wstring property = groupList.front().name;
    std::wstring cut = property;
    std::wstring sub;
    int kind = 0;
    classifyProperty(cut, sub, kind);
    std::wstring value = raw;
    std::wstring display = raw;
    // The raw text is only the part below the parent values, so the full value is put together
    // here: 2020 and 05 with raw 17 give 2020-05-17 for a date property.
    if (!parentValues.empty()) value = joinHierarchicalValue(parentValues, raw, cut);
    if (property == L"virtualPath") {
        // Only the last folder name is shown, Live for 12/Music/Live. A slash at the very start
        // does not cut, so /Music is shown whole.
        const std::size_t slash = raw.rfind(L'/');
        if (slash != std::wstring::npos && slash > 0) display = raw.substr(slash + 1);
    } else if (property == L"playlist") {
        // The value of such a group is an id, so the text to show comes from the display column
        // selected beside it.
        display = statement.ColumnTextByName(columnOf(L"display", level));
    }

    auto record = std::make_unique<SearchGroupRecord>(property, value, display, 0);
    record->children = std::make_unique<SearchGroupList>();
    // The list is this call's own copy. Dropping its first entry makes the next level the front
    // one for the recursive call.
    groupList.erase(groupList.begin());
    const std::list<std::wstring> nextValues = !groupList.empty() && tree
                                                   ? tree->extractPropertyValues(groupList.front().name, false)
                                                   : std::list<std::wstring>();

    int64_t total = 0;
    // The parent is compared as well because neighbouring groups may share a value: with the rows
    // Abba/Live and Queen/Live, Live under Abba would otherwise take in the media of Queen.
    while (*rowReady && statement.ColumnTextByName(valueColumn) == raw && parentCheck == parentRaw) {
        // A group with an empty value gets no children, but its rows are still read and counted by
        // the other branch.
        if (!value.empty() && !groupList.empty()) {
            int64_t childSum = 0;
            // The current row has just been found to have this raw value, so the child's loop
            // accepts it and uses up at least one row. That is what moves this loop forward, as
            // this branch does not step itself.
            auto child = readGroup(rowReady, statement, groupList, tree, nextValues, level + 1, raw, childSum);
            total += childSum;
            if (child) record->children->push_back(std::move(child));
        } else {
            total += statement.ColumnInt(0);
            *rowReady = statement.Step();
        }
        if (level >= 1 && *rowReady) parentCheck = statement.ColumnTextByName(parentColumn);
    }
    sum = total;
    // The record's count stops at 2147483647, while sum passes the full 64-bit total upwards.
    // Children of 2 and 1 billion give a parent total of 3 billion, and only the count written to
    // the record is cut.
    record->count = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    // Tested last, after the rows are used up and sum is set. A folder value such as 12/ has an
    // empty display and is dropped here, yet its media still count for the parent.
    if (display.empty()) return nullptr;
    return record;
}

} // namespace

// Puts a value behind its parent values with the separator of its property. Without parents, or
// for a property that is not hierarchical, the value comes back unchanged.
std::wstring joinHierarchicalValue(const std::list<std::wstring>& parentValues, const std::wstring& value,
                                   const std::wstring& property)
{
    if (parentValues.empty() || !isHierarchicalProperty(property)) return value;
    std::wstring out;
    if (isDateProperty(property)) {
        // Year-month-day hour:minute:second; a seventh part has no place.
        static const wchar_t* const separators[] = {L"", L"-", L"-", L" ", L":", L":"};
        std::size_t position = 0;
        // Each part is written after its own separator, the first after none: 2021 and 03, then
        // the value 14, give 2021-03-14.
        for (const std::wstring& part : parentValues) {
            if (position == 6) break;
            out += separators[position++];
            out += part;
        }
        // Six parent parts fill all the places up to the second, so the value itself is then left
        // out.
        if (position < 6) out += separators[position] + value;
        return out;
    }
    std::wstring separator;
    if (equalsNoCaseInLocale(property, L"virtualPath"))
        separator = L"/";
    else if (equalsNoCaseInLocale(property, L"path"))
        separator = L"\\";
    else if (equalsNoCaseInLocale(property, L"mediaType"))
        separator = L".";
    else
        return value;
    // The separator follows every parent, so 12 and Music with the value Live give 12/Music/Live,
    // with none at the end.
    for (const std::wstring& part : parentValues) out += part + separator;
    return out + value;
}

// Entry to the recursion for one top group, leaving the first row of the next group current. With
// level 0, parentRaw has to be empty: any other text would fail the parent test at once, no row
// would be used up, and a caller looping on *rowReady would not advance.
std::unique_ptr<SearchGroupRecord> buildGroupRecordFromRows(bool* rowReady, DBStatement statement,
                                                            std::vector<SortRule> groupList, CBinaryTree* tree,
                                                            std::list<std::wstring> parentValues, int level,
                                                            const std::wstring& parentRaw)
{
    if (groupList.empty() || !*rowReady) return nullptr;
    int64_t sum = 0;
    return readGroup(rowReady, statement, std::move(groupList), tree, parentValues, level, parentRaw, sum);
}

// Writes one SELECT with a value column for each level, numbered from 0, and one row for each
// combination of values. The condition is left as a slot, to be filled by completeGroupQuery.
std::wstring CKivSearchAPI::getGroup2SQLQuery(const std::vector<SortRule>& groupList,
                                              const std::vector<SortRule>& sortRules,
                                              const std::list<std::wstring>& parentValues, uint32_t limit) const
{
    const std::vector<SortRule> levels = groupableLevels(groupList);
    if (levels.empty()) return std::wstring();
    std::vector<int> kinds;
    for (const SortRule& entry : levels) kinds.push_back(classOf(entry.name));

    // Count has to stay the first column, since readGroup reads it by index 0; the groupCount sort
    // refers to it by its alias.
    CStdStr<wchar_t> sql = L"SELECT COUNT (*) as Count\n";
    for (std::size_t n = 0; n < levels.size(); ++n) {
        const int i = static_cast<int>(n);
        // The class decides which joined table holds the value. The number in aliases such as pv0
        // or nt1 is the level, the same one handed to getGroupJoin below, so the two have to
        // agree.
        switch (kinds[n]) {
        case 4:
        case 5:
            sql.AppendFormat(L", nt%d.Text as value%d\n", i, i);
            break;
        case 3:
            sql.AppendFormat(L", %ls AS value%d\n", getShareQualifiedColumn(levels[n].name).c_str(), i);
            break;
        case 2:
            sql.AppendFormat(L", m%d.MediumIdStr AS value%d, pv%d.Text AS display%d\n", i, i, i, i);
            break;
        default:
            sql.AppendFormat(L", pv%d.Text AS value%d\n", i, i);
            break;
        }
    }
    sql += L"FROM Mediums AS m\n";
    // The share tables are joined once under their one alias each, however
    // many share fields the list names.
    bool shareMap = false;
    bool shareUsers = false;
    for (std::size_t n = 0; n < levels.size(); ++n) {
        const int i = static_cast<int>(n);
        if (kinds[n] == 3) {
            if (!shareMap) sql += L"LEFT JOIN ShareMap AS sm ON (sm.MediumIDStr=m.MediumIDStr)\n";
            shareMap = true;
            const std::wstring column = getShareQualifiedColumn(levels[n].name);
            // ShareUsers is joined only when a column is taken from it, and after ShareMap,
            // because its ON clause refers to sm.
            if (!shareUsers && column.compare(0, 3, L"su.") == 0) {
                sql += L"LEFT JOIN ShareUsers AS su ON (su.ShareUserID=sm.ShareUserID)\n";
                shareUsers = true;
            }
            continue;
        }
        // Finished SQL with its literals quoted: concatenated, never formatted.
        sql += CSorting::getGroupJoin(levels[n].name, &i, n == 0 ? parentValues : std::list<std::wstring>());
    }
    // With a compiled query the media are limited to its sub-select; without one, every available
    // medium that has an id string is grouped.
    if (!m_compiledSql.empty())
        sql += std::wstring(L"WHERE m.Available!=0 AND m.MediumID IN (\n") + kGroupConditionSlot + L"\n)\n";
    else
        sql += L"WHERE m.Available!=0 AND m.MediumIDStr IS NOT NULL \n";
    sql += L"GROUP BY \n";
    for (std::size_t n = 0; n < levels.size(); ++n) {
        if (n > 0) sql += L", ";
        // NOCASE takes values that differ only in the case of ASCII letters as equal.
        sql.AppendFormat(L" value%d COLLATE NOCASE\n", static_cast<int>(n));
    }
    sql += L"ORDER BY \n";
    for (const SortRule& rule : sortRules) {
        // Of the sort rules only groupCount is used, with bit 2 of the flags for descending order.
        // Each text ends in a comma, which is right because at least one level column follows.
        if (rule.name == L"groupCount") sql += (rule.flags & 2) ? L" Count DESC, " : L" Count ASC, ";
    }
    for (std::size_t n = 0; n < levels.size(); ++n) {
        if (n > 0) sql += L", ";
        // Class 2 is sorted by the text shown, as its value column holds an id string.
        sql.AppendFormat(kinds[n] == 2 ? L" display%d\n" : L" value%d\n", static_cast<int>(n));
        sql += L"COLLATE NOCASE\n";
    }
    // A limit of 0 means none. Otherwise it counts rows, that is combinations of all levels, not
    // groups of the first level.
    if (limit != 0) sql.AppendFormat(L"LIMIT %u\n", limit);
    sql += L";";
    return sql;
}

std::wstring CKivSearchAPI::completeGroupQuery(const std::wstring& sqlTemplate, const std::wstring& subSelect)
{
    // The slot is taken only outside the literals, where request texts can
    // never stand.
    const std::wstring slot = kGroupConditionSlot;
    // Every quote flips the state, and a doubled quote inside a literal flips it twice, so the
    // scan is still inside afterwards. A literal 'a {condition}' is passed over and the slot
    // behind it is found.
    bool inLiteral = false;
    for (std::size_t i = 0; i < sqlTemplate.size(); ++i) {
        if (sqlTemplate[i] == L'\'') {
            inLiteral = !inLiteral;
            continue;
        }
        // Only the first slot is replaced, and the sub-select is inserted as plain text that is
        // not scanned again.
        if (!inLiteral && sqlTemplate.compare(i, slot.size(), slot) == 0)
            return sqlTemplate.substr(0, i) + subSelect + sqlTemplate.substr(i + slot.size());
    }
    // The normal way out when no query was compiled, as the template then has no slot.
    return sqlTemplate;
}

// Appends the groups of one run to list, which may already hold those of earlier runs. It returns
// 0 in every case: a failed statement is logged, and the groups read before it stay in the list.
int32_t CKivSearchAPI::searchGroup2(SearchGroupList& list, std::vector<SortRule> groupList,
                                    std::vector<SortRule> sortRules, std::list<std::wstring> parentValues,
                                    bool noFields)
{
    // The same shortened list goes to the SQL and to the record builder. If the builder got the
    // full list, it would ask for value columns that the statement does not have.
    const std::vector<SortRule> levels = groupableLevels(groupList);
    if (levels.empty() || !m_connection || !m_connection->connection) return 0;
    const std::wstring sql =
        completeGroupQuery(getGroup2SQLQuery(levels, sortRules, parentValues, 0), m_compiledSql);
    try {
        // The text embeds the query's own literals (a playlist's ids, for
        // one): those are bound, so that the cache keeps one statement for
        // every value.
        DBStatement statement = m_connection->connection->GetLiftedStatement(sql);
        bool rowReady = statement.Step();
        while (rowReady) {
            std::unique_ptr<SearchGroupRecord> record = buildGroupRecordFromRows(
                &rowReady, statement, levels, m_tree.get(), parentValues, 0, std::wstring());
            // Groups with an empty display have already been dropped by readGroup, so noFields
            // lets through only those with a text to show but an empty value.
            if (record && (noFields || !record->value.empty())) list.push_back(std::move(record));
        }
        statement.Reset();
    } catch (const SQLException&) {
        logError(L"CKivSearchAPI::searchGroup2: statement threw exception");
    }
    return 0;
}

// Delivers one page of the list and gives the size of the whole list as total. It empties the list
// in the end, so callers cannot use the records afterwards.
void CKivSearchAPI::pageGroups(SearchGroupList& list, int32_t start, int32_t count, VARIANT* groups,
                               int32_t* returned, int32_t* total)
{
    *total = static_cast<int32_t>(list.size());
    *returned = 0;
    if (start < 0) start = 0;
    // Signed 64-bit, so that a start beyond the end gives a negative number instead of wrapping
    // round.
    int64_t n = static_cast<int64_t>(list.size()) - start;
    // With 10 groups, start 8 and count 5, two are delivered. A count of 0 takes all that remain,
    // and a negative one takes none.
    if (count != 0 && count < n) n = count;
    if (n >= 1) {
        HeldVariant page;
        VUtil::CreateArray(page.v, VT_VARIANT, static_cast<LONG>(n));
        for (int64_t i = 0; i < n; ++i) {
            HeldVariant form;
            list[static_cast<std::size_t>(start + i)]->toVariant(&form.v);
            VUtil::PutElement_VARIANT(page.v, static_cast<LONG>(i), form.v);
        }
        // Frees the former content, so groups must come in as an initialised VARIANT. When the
        // page is empty this is not reached and groups keeps what it held.
        VariantClear(groups);
        *groups = page.v;
        // The array now belongs to groups. VariantInit resets the holder without freeing anything,
        // so that page does not release it as well.
        VariantInit(&page.v);
        *returned = static_cast<int32_t>(n);
    }
    list.clear();
}

int32_t CKivSearchAPI::searchGroups(VARIANT* groups, int32_t* returnedGroups, int32_t* groupTotal,
                                    std::vector<SortRule> groupList, std::vector<SortRule> sortRules, bool noFields)
{
    if (m_request.getGroupBy().empty() || groupList.empty()) {
        logWarn(L"CKivSearchAPI::searchGroups : groupBy is null !");
        VariantClear(groups);
        *returnedGroups = 0;
        *groupTotal = 0;
        return 0;
    }
    if (isDebugLogEnabled()) logDebug(L"--- Searching groups");
    SearchGroupList list;
    const std::wstring first = groupList.front().name;
    std::list<std::wstring> values = m_tree ? m_tree->extractPropertyValues(first, false) : std::list<std::wstring>();
    // If the query names no value for the first level, a single run covers all its groups.
    if (values.empty()) {
        searchGroup2(list, groupList, sortRules, std::list<std::wstring>(), noFields);
    } else {
        // One run per value the query names for the first level, the last first.
        while (!values.empty()) {
            const std::wstring value = values.back();
            values.pop_back();
            TextPieces parts;
            // The parts of the value become the parent values of the run: they narrow the first
            // join, and readGroup puts them in front of the values it reads.
            normalizePropertyValue(first, value, parts);
            searchGroup2(list, groupList, sortRules, std::list<std::wstring>(parts.begin(), parts.end()), noFields);
        }
    }
    // Paged after the last run, so that range and total apply to the groups of all runs together.
    pageGroups(list, m_request.getStart(), m_request.getCount(), groups, returnedGroups, groupTotal);
    return 0;
}

// Takes ownership of the restriction and rebuilds the request with a new key. All other settings
// are carried over from the current request, with start and count as they stand at the time of the
// call.
void CKivSearchAPI::restrictTo(std::unique_ptr<CBinaryTree> restriction, const std::wstring& key)
{
    m_restriction = std::move(restriction);
    m_request = SearchRequest(m_connection, m_request.getLogin(), m_request.getQuery(), m_request.getFields(),
                              m_request.getGroupBy(), m_request.getSortBy(), m_request.getStart(),
                              m_request.getCount(), key, m_request.getSharedTo());
}
