// The browse of virtual folders answered from their containers level by
// level: the first level and the media lying in the container from one
// container statement, every deeper level from one statement over the
// property tables per parent group, then the page's media.

#include "kiv/search/CKivSearchAPI.h"


#include "kiv/search/CBinaryTree.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/ContainerJoin.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/foundation/StringCompareNoCase.h"

namespace {

/// A request text between single quotes of a template that is formatted again.
std::wstring literal(const std::wstring& text)
{
    // formatTemplate turns "%%" back into "%". Without this escaping a value that contains "%s"
    // would take the place meant for the search statement.
    return L"'" + std::wstring(escapePercent(escapeSqlQuotes(text))) + L"'";
}

/// The template with its one "%s" replaced by argument and "%%" by "%";
/// nothing of argument is read as a directive.
std::wstring formatTemplate(const std::wstring& form, const std::wstring& argument)
{
    // The form "x %s 5%%" with the argument "a%s" gives "x a%s 5%": the argument is copied and not
    // scanned again. A second "%s" in the form, or a single "%", stays as it is.
    std::wstring out;
    bool used = false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == L'%' && i + 1 < form.size()) {
            if (form[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            if (form[i + 1] == L's' && !used) {
                out += argument;
                used = true;
                ++i;
                continue;
            }
        }
        out += form[i];
    }
    return out;
}

// Changes only the letters A to Z, one character for one, so the length stays the same and
// searchGroup can compare prefixes by position.
std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    return text;
}

/// The full value of a node below the stored parts of its parent, joined as
/// the property stores its levels.
std::wstring joinedValue(const TextPieces& parts, const std::wstring& node, const std::wstring& property)
{
    std::wstring out;
    const bool date = isDateProperty(property);
    // The last round, with i equal to the number of parts, adds the node. Without parts the node
    // alone is the value.
    for (std::size_t i = 0; i <= parts.size(); ++i) {
        if (i > 0) {
            // The separator of a date depends on the position: the parts 2020, 05, 17, 10 and the
            // node 30 give "2020-05-17 10:30". A mediaType is joined with dots, anything else with
            // slashes.
            if (date)
                out += i <= 2 ? L"-" : i == 3 ? L" " : L":";
            else if (equalsNoCase(property, L"mediaType"))
                out += L".";
            else
                out += L"/";
        }
        out += i < parts.size() ? parts[i] : node;
    }
    return out;
}

/// The level statements embed the query's literals: those are bound, so
/// that the next folder's statement is the one kept prepared.
DBStatement prepared(DBConnection* connection, const std::wstring& sql) { return connection->GetLiftedStatement(sql); }

// The kind that classifyProperty assigns to a name. It works on a copy, and the sub-name is
// dropped.
int kindOf(const std::wstring& name)
{
    std::wstring cut = name;
    std::wstring sub;
    int kind = 0;
    classifyProperty(cut, sub, kind);
    return kind;
}

} // namespace

// Answers the browse in one pass. The container statement yields the first level's groups and the
// ids of the media in the container, searchGroupRec fills the levels below each group, and
// pageGroups and listContainerItems then write the requested page. itemTotal and groupTotal must
// point to valid numbers.
int32_t CKivSearchAPI::searchGroupByOpt(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                                        int32_t* groupTotal, std::vector<int64_t> shareUserIds,
                                        const std::wstring& containerProperty)
{
    logDebug(L"--- Entering optimized search request");
    int32_t result = prepareBrowse();
    if (result != 0) return result;
    const std::wstring groupBy = m_request.getGroupBy();
    std::wstring sql;
    std::wstring containerIds;
    if (m_tree) {
        // The call with false gives the statement read below, whose rows are groups and media ids.
        // The call with true gives the text that listContainerItems receives. A failure is only
        // logged, and an empty statement then simply yields no rows.
        const int32_t code = m_tree->getGroupQuery(sql, shareUserIds, groupBy, m_groupList, m_request.getSortRules(),
                                                   containerProperty, 0, false);
        if (code != 0)
            logError(L"CKivSearchAPI::searchGroupByOpt : getOptSearchRequest failed %X", static_cast<unsigned>(code));
        m_tree->getGroupQuery(containerIds, shareUserIds, groupBy, m_groupList, {}, containerProperty, 0, true);
        // The deeper levels count every medium at or below the browsed
        // value: a sub-folder's media are not those lying in the folder itself.
        m_compiledSql.clear();
        // getOptQuery appends to its output and takes an empty text as a query without conditions,
        // so the member has to be cleared before this call.
        result = CBinaryTree::getOptQuery(m_tree.get(), m_connection, m_compiledSql, shareUserIds, std::wstring(),
                                          groupBy, 0, std::wstring());
        if (result < 0) {
            logError(L"***** Failed to get SQL search query, error %X", static_cast<unsigned>(result));
            return result;
        }
    }

    std::wstring first;
    // The first level is answered by the container statement, so it leaves the list and only the
    // deeper levels remain. This has to follow the getGroupQuery calls, which are given the full
    // list.
    if (!m_groupList.empty()) {
        first = m_groupList.front().name;
        m_groupList.erase(m_groupList.begin());
    }
    SearchGroupList list;
    std::vector<std::wstring> ids;
    if (!sql.empty()) {
        try {
            DBStatement statement = prepared(m_connection->connection, sql);
            while (statement.Step()) {
                const std::wstring name = statement.ColumnText(0);
                const std::wstring value = statement.ColumnText(1);
                const int32_t count = statement.ColumnInt(2);
                // Such a row is no group: its value is the id of a medium lying in the container,
                // kept for the item page.
                if (equalsNoCase(name, L"kivMediumId")) {
                    ids.push_back(value);
                    continue;
                }
                // Drops rows of another property than the first level's. Without any grouping
                // first is empty, so no row becomes a group and only media ids are collected.
                if (name.empty() || value.empty() || !equalsNoCase(name, first)) continue;
                const std::wstring display = isVirtualPathName(first) ? getRootFolderDisplayName(value) : value;
                auto record = std::make_unique<SearchGroupRecord>(name, value, display, count);
                if (!m_groupList.empty()) {
                    record->children = std::make_unique<SearchGroupList>();
                    // The sum of the deeper levels is not used here: a first-level record keeps
                    // the count that the container statement gave it.
                    int32_t total = 0;
                    searchGroupRec(*record->children, m_groupList, first, value, &total);
                }
                list.push_back(std::move(record));
            }
            statement.Reset();
        } catch (const SQLException& e) {
            // The records and ids read before the error are kept and paged as usual.
            logError(L"CKivSearchAPI::searchGroupByOpt : statement threw exception %ls", e.getMessage().c_str());
        }
    }

    int32_t returned = 0;
    pageGroups(list, m_request.getStart(), m_request.getCount(), groups, &returned, groupTotal);
    // The request's range is moved past the groups just returned, so this has to happen before its
    // count is read again for the media.
    m_request.advanceRange(returned, *groupTotal);
    *itemTotal = static_cast<int32_t>(ids.size());
    // With a negative count no media are listed, yet itemTotal still tells how many the container
    // holds.
    if (*itemTotal != 0 && m_request.getCount() >= 0) {
        const int32_t code = listContainerItems(fieldNames, items, itemTotal, ids, shareUserIds, containerIds);
        if (code != 0) return code;
    }
    return result;
}

// Opens the next grouping level below one parent value. It chooses between a plain level, one that
// goes deeper into a hierarchical value, and the top of a hierarchy, then leaves the statement to
// searchGroup. Since searchGroup calls back with the rest of the list, each round is one entry
// shorter and the recursion ends at an empty list.
int32_t CKivSearchAPI::searchGroupRec(SearchGroupList& children, std::vector<SortRule> remaining,
                                      const std::wstring& parentProperty, const std::wstring& parentValue,
                                      int32_t* total)
{
    if (remaining.empty()) return 0;
    const SortRule entry = remaining.front();
    const std::vector<SortRule> rest(remaining.begin() + 1, remaining.end());
    // Media ids and playlists have no value rows to group a deeper level by.
    const int kind = kindOf(entry.name);
    // Neither caller looks at this code; the parent record just keeps an empty list of children.
    if (kind == 1 || kind == 2) return 1;

    if (!isHierarchicalProperty(entry.name)) {
        // searchGroup overwrites the kind it is given, so it gets a copy of the entry's flags.
        int level = entry.flags;
        searchGroup(children, entry.name, level, rest, parentProperty, parentValue, total, std::wstring());
        return 0;
    }
    std::list<std::wstring> values;
    std::wstring pp = parentProperty;
    std::wstring pv = parentValue;
    // Below the virtualPath value "Music/Rock", another virtualPath level lists the nodes one step
    // deeper. The value becomes the drill value, and the parent is cleared so that it does not
    // also act as an equality condition.
    if (pp == entry.name) {
        // The level drills into its parent's value instead of being restricted by it.
        values.push_back(pv);
        pp.clear();
        pv.clear();
    } else if (m_tree) {
        // Under a different parent, the values the query itself names for this property are the
        // ones to open. The parent's restriction stays in force.
        values = m_tree->extractPropertyValues(entry.name, false);
    }
    // With nothing to open, the level lists the top nodes of the hierarchy.
    if (values.empty()) {
        int level = 5;
        searchGroup(children, entry.name, level, rest, pp, pv, total, std::wstring());
        return 0;
    }
    // Each value runs a statement of its own, and all of them add to the same children and the
    // same total.
    for (const std::wstring& drill : values) {
        int level = entry.flags;
        searchGroup(children, entry.name, level, rest, pp, pv, total, drill);
    }
    return 0;
}

// Runs one level's statement and makes a record of each usable row, with its deeper levels filled
// in before the next row is read. kind goes in as a hint and comes back as the kind found, which
// decides the columns to read. Counts are added to total, which must not be null.
int32_t CKivSearchAPI::searchGroup(SearchGroupList& out, const std::wstring& property, int& kind,
                                   std::vector<SortRule> remaining, const std::wstring& parentProperty,
                                   const std::wstring& parentValue, int32_t* total, const std::wstring& drillValue)
{
    TextPieces parts;
    // The number of parts tells how deep the drill value lies, and so which node position the
    // statement reads. Without a drill value there are no parts.
    if (!drillValue.empty()) normalizePropertyValue(property, drillValue, parts);
    const std::wstring form =
        getGroupSQLQuery(property, &kind, !remaining.empty(), parentProperty, parentValue, parts.size(), 0);
    // This step is needed even when m_compiledSql is empty: the template then has no "%s", but its
    // escaped percent signs still have to be turned back.
    const std::wstring sql = formatTemplate(form, m_compiledSql);
    const std::wstring drill = lowered(drillValue);
    try {
        DBStatement statement = prepared(m_connection->connection, sql);
        bool ready = statement.Step();
        while (ready) {
            std::wstring name;
            std::wstring value;
            std::wstring display;
            bool take = true;
            if (kind >= 5) {
                // The statement picks nodes by position only, so rows from other branches come
                // back too. With the drill value "music/rock" the row "Music/Rock/Live" stays and
                // "Music/Jazz/Blue" is dropped.
                const std::wstring raw = lowered(statement.ColumnTextByName(L"value"));
                if (!drill.empty() && raw.compare(0, drill.size(), drill) != 0) take = false;
                name = statement.ColumnTextByName(L"name");
                const std::wstring node = statement.ColumnTextByName(L"nodeValue");
                display = node;
                // A node of a virtual path can itself contain slashes, and only its last part is
                // displayed: "a/b" shows as "b". A slash at the very start is not cut at, so "/b"
                // stays whole.
                const std::size_t slash = node.rfind(L'/');
                if (isVirtualPathName(property) && slash != std::wstring::npos && slash > 0)
                    display = node.substr(slash + 1);
                // The record carries the full value, not just the node, so that a deeper level of
                // the same property can use it as its drill value.
                value = joinedValue(parts, node, property);
            } else if (kind == 4) {
                // Kind 4 is grouped by node, so name and value come from the node columns. Display
                // is set only for kinds from 5 on and stays empty here and in the case below.
                name = statement.ColumnTextByName(L"nodeName");
                value = statement.ColumnTextByName(L"nodeValue");
            } else {
                name = statement.ColumnTextByName(L"name");
                value = statement.ColumnTextByName(L"value");
            }
            if (take && !name.empty() && !value.empty()) {
                auto record = std::make_unique<SearchGroupRecord>(name, value, display, 0);
                // With deeper levels the statement has no count column, and the record's count is
                // the sum of its children's counts.
                if (!remaining.empty()) {
                    record->children = std::make_unique<SearchGroupList>();
                    int32_t own = 0;
                    searchGroupRec(*record->children, remaining, property, value, &own);
                    record->count = own;
                } else {
                    // The column exists only because the template was built with moreLevels false;
                    // both places test the same remaining list.
                    record->count = statement.ColumnIntByName(L"count");
                }
                *total += record->count;
                out.push_back(std::move(record));
            }
            try {
                ready = statement.Step();
            } catch (const SQLException&) {
                // The level ends with the records made so far.
                ready = false;
            }
        }
        statement.Reset();
    } catch (const SQLException&) {
        // The error ends this level but not the browse: records already added stay, and the call
        // still returns 0.
        logError(L"CKivSearchAPI::searchGroup: statement threw exception");
    }
    return 0;
}

// Builds the template of one level's statement, with at most one "%s" where the search statement
// goes. The kind decides the tables: share tables for 3, named nodes for 4, node positions from 5
// on, and the plain property value otherwise. The column aliases are the names searchGroup reads.
std::wstring CKivSearchAPI::getGroupSQLQuery(const std::wstring& property, int* kind, bool moreLevels,
                                             const std::wstring& parentProperty, const std::wstring& parentValue,
                                             std::size_t drillParts, uint32_t limit)
{
    std::wstring name = property;
    std::wstring sub;
    // The kind passed in is the starting value for classifyProperty, and the result is written
    // back. A null pointer starts at 0 and gets no result.
    int level = kind ? *kind : 0;
    classifyProperty(name, sub, level);
    if (kind) *kind = level;
    // Both texts are needed for a restriction; searchGroupRec clears them to switch it off.
    const bool withParent = !parentProperty.empty() && !parentValue.empty();
    std::wstring parentName = parentProperty;
    std::wstring parentSub;
    int parentLevel = 0;
    if (withParent) classifyProperty(parentName, parentSub, parentLevel);
    // These two properties lie in ShareUsers; the other share columns need only ShareMap.
    const bool shareTables = level == 3 && (name == L"shareEmails" || name == L"sharePersonKeys" ||
                                            equalsNoCase(name, L"shareEmails") || equalsNoCase(name, L"sharePersonKeys"));

    std::wstring sql;
    if (level == 3) {
        sql += L"SELECT " + literal(property) + L" AS name, " + getShareQualifiedColumn(name) + L" AS value\n";
    } else {
        sql += L"SELECT pn.Text AS name, pv.Text AS value\n";
        if (level == 4) sql += L", nn.Text AS nodeName, nt.Text AS nodeValue, n.Position AS nodePosition\n";
        if (level >= 5) sql += L", '' AS nodeName, nt.Text AS nodeValue, n.Position AS nodePosition\n";
    }
    if (!moreLevels) sql += L", COUNT(*) AS count\n";
    sql += L"FROM Mediums as m\n";
    if (level == 3) {
        sql += L", ShareMap AS sm\n";
        if (shareTables) sql += L", ShareUsers AS su\n";
    } else {
        sql += L", PropValue AS pv, PropName AS pn, Property AS p, MediumPropMap as mpm\n";
        if (level == 4) sql += L", NodeText AS nt , NodeName AS nn , Node AS n , PropNodeMap AS pnm\n";
        if (level >= 5) sql += L", NodeText AS nt , Node AS n , PropNodeMap AS pnm\n";
    }
    // The parent's value is looked up through a second set of tables with names in Par, because
    // one medium holds the parent's property and the level's in different rows. A share parent is
    // tested by a sub-select further down and needs no tables here.
    if (withParent && parentLevel != 3) {
        sql += L", PropValue AS pvPar, PropName AS pnPar, Property AS pPar, MediumPropMap as mpmPar\n";
        if (parentLevel == 4) sql += L", NodeText AS ntPar , NodeName AS nnPar , Node AS nPar , PropNodeMap AS pnmPar\n";
    }
    // An empty m_compiledSql means no restriction by the search, so the template then has no "%s"
    // at all.
    sql += m_compiledSql.empty() ? L"WHERE m.Available!=0 AND m.MediumIDStr IS NOT NULL \n"
                                 : L"WHERE m.Available!=0 AND m.MediumID IN (\n%s\n)\n";

    if (level == 4) {
        // The condition built here can contain percent signs, which have to survive formatTemplate
        // just like those in literal.
        sql += L"AND " + std::wstring(escapePercent(buildPropertyNameCondition(name, 4, sub, 0, -1))) + L"\n";
        sql += L"AND n.NodeNameID=nn.NodeNameID AND nt.NodeTextID=n.NodeTextID AND pnm.NodeID=n.NodeID AND "
               L"pv.PropValueID=pnm.PropValueID\n"
               L"AND p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND "
               L"pv.PropValueID=p.PropValueID\n";
    } else if (level == 3) {
        sql += L"AND sm.MediumIDStr=m.MediumIDStr\n";
        if (shareTables) sql += L"AND sm.ShareUserID=su.ShareUserID\n";
    } else if (level >= 5) {
        // Positions count from 1: without a drill value the first node of each path is read, and
        // below "Music/Rock" with its two parts the third.
        sql += L"AND pn.Text=" + literal(name) + L" AND n.Position=" + std::to_wstring(drillParts + 1) + L"\n";
        sql += L"AND nt.NodeTextID=n.NodeTextID AND pnm.NodeID=n.NodeID AND pv.PropValueID=pnm.PropValueID\n"
               L"AND p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND "
               L"pv.PropValueID=p.PropValueID\n";
    } else {
        sql += L"AND " + std::wstring(escapePercent(buildPropertyNameCondition(name, 0, std::wstring(), 0, -1))) +
               L"\n";
        sql += L"AND p.PropNameID=pn.PropNameID AND p.PropValueID=pv.PropValueID AND mpm.PropID=p.PropID AND "
               L"m.MediumID=mpm.MediumID\n";
    }

    if (withParent) {
        if (parentLevel == 4) {
            // A parent of kind 4 is one named node within the property, so the property name, the
            // node name and the node text must all match.
            sql += L"AND pnPar.Text=" + literal(parentName) + L" AND nnPar.Text=" + literal(parentSub) +
                   L" AND ntPar.Text=" + literal(parentValue) + L"\n";
            sql += L"AND nPar.NodeNameID=nnPar.NodeNameID AND ntPar.NodeTextID=nPar.NodeTextID AND "
                   L"pnmPar.NodeID=nPar.NodeID AND pvPar.PropValueID=pnmPar.PropValueID\n"
                   L"AND pPar.PropNameID=pnPar.PropNameID AND mpmPar.PropID=pPar.PropID AND "
                   L"m.MediumID=mpmPar.MediumID AND pvPar.PropValueID=pPar.PropValueID\n";
        } else if (parentLevel == 3) {
            // A share parent restricts the level to the media shared with that value.
            std::wstring column = getShareQualifiedColumn(parentName);
            // Moves the column to the sub-select's own aliases: "sm.X" becomes "smPar.X", and
            // anything else is taken as "su.X" and becomes "suPar.X". Both prefixes are three
            // characters long, which is what substr(3) relies on.
            column = (column.compare(0, 3, L"sm.") == 0 ? L"smPar." : L"suPar.") + column.substr(3);
            sql += L"AND m.MediumIDStr IN (SELECT smPar.MediumIDStr FROM ShareMap AS smPar LEFT JOIN ShareUsers AS "
                   L"suPar ON (suPar.ShareUserID=smPar.ShareUserID) WHERE " +
                   column + L"=" + literal(parentValue) + L")\n";
        } else {
            // Any other parent, hierarchical ones included, is matched by its complete stored
            // text.
            sql += L"AND pnPar.Text=" + literal(parentName) + L" AND pvPar.Text=" + literal(parentValue) + L"\n";
            // The parent's medium is the level's medium itself, whatever
            // table the level reads its value from.
            sql += L"AND pPar.PropNameID=pnPar.PropNameID AND pPar.PropValueID=pvPar.PropValueID  AND "
                   L"mpmPar.PropID=pPar.PropID AND m.MediumID=mpmPar.MediumID\n";
        }
    }
    // nodeValue is selected only from kind 4 on, hence the two forms. Values that differ only in
    // ASCII case, such as Rock and rock, fall into one group.
    sql += level >= 4 ? L"GROUP BY nodeValue COLLATE NOCASE\n" : L"GROUP BY value COLLATE NOCASE\n";
    // Zero means no limit.
    if (limit != 0) sql += L"LIMIT " + std::to_wstring(limit) + L"\n";
    sql += L";";
    return sql;
}
