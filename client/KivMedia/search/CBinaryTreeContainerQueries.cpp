// The statements that answer a browse from the virtual-folder containers
// instead of the property tables: the conditions on a container, the ids of
// the matching containers, and the grouped queries that count the media
// below each child container and list those lying directly in it.
//
// Every text is put together by concatenation: request texts stand only
// inside quoted literals (quotes doubled) and are never read again as a
// format, so a '%' in a name or value stays a '%'.
#include "kiv/search/CBinaryTree.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/ContainerJoin.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <utility>

namespace {

// Both table lists are inserted into a statement and later cut out again by withoutTables, which
// searches for the exact text. Using the same constant for both steps keeps them in line.
const wchar_t* const kGroupPlaylistTable = L", PlaylistMap AS pm";
const wchar_t* const kMediaPlaylistTables = L", Mediums AS m2, PlaylistMap AS pm";

std::wstring quoted(const std::wstring& text) { return L"'" + std::wstring(escapeSqlQuotes(text)) + L"'"; }

/// column LIKE 'value%', the prefix match "==^" asks for: '%', '_' and '\' of the
/// value are escaped, so a folder named "50%_off" matches only itself.
std::wstring prefixMatch(const std::wstring& column, const std::wstring& value)
{
    // Quotes are doubled first, and the loop then puts a backslash before each LIKE wildcard and
    // each backslash. "50%_off" becomes LIKE '50\%\_off%' ESCAPE '\', where only the last '%' is
    // still a wildcard.
    std::wstring literal;
    for (wchar_t c : std::wstring(escapeSqlQuotes(value))) {
        if (c == L'\\' || c == L'%' || c == L'_') literal += L'\\';
        literal += c;
    }
    return column + L" LIKE '" + literal + L"%' ESCAPE '\\'";
}

/// One condition's values with their comparisons.
using ValueList = std::vector<std::pair<std::wstring, std::wstring>>;

/// The container conditions of one leaf (or of a merged pair of leaves).
int32_t writeLeafConditions(std::wstring& text, const std::wstring& property, int32_t maxWordCount,
                            const ValueList& values, const std::wstring& groupBy, bool withValues)
{
    // The result tells the callers whether the text can pick containers: 0 means that a condition
    // on pv.Text was written, 1 that there is only a media type filter or no text at all.
    // getContainerIdQuery builds its statement only on 0.
    std::wstring name = property;
    std::wstring sub;
    int level = 0;
    classifyProperty(name, sub, level);

    if (equalsNoCase(name, L"mediaType")) {
        // The filter brings in the alias pvMT without declaring it. Each statement that embeds
        // this text looks for "pvMT" in it and then adds PropValue AS pvMT to its table list, so
        // the alias must keep this spelling.
        text += L"c.MediatypeID=pvMT.PropValueID AND (\n";
        bool first = true;
        for (const auto& [comparison, value] : values) {
            if (!first) text += L" OR ";
            first = false;
            // A type holds its sub-types ("audio" holds "audio.file"), not a
            // longer type that begins with its text.
            if (comparison == L"<>")
                text += L"NOT " + CMediumProperty::valueOrBelowCondition(L"pvMT.Text", value, name) + L"\n";
            else if (comparison == L"==")
                text += L"pvMT.Text = " + quoted(value) + L"\n";
            else
                text += CMediumProperty::valueOrBelowCondition(L"pvMT.Text", value, name) + L"\n";
        }
        text += L")\n";
        return 1;
    }
    // Leaves text untouched, so that the caller sees an empty side and joins nothing to it. With
    // withValues false, only the media type filters of the whole expression remain.
    if (maxWordCount <= 0 || !withValues) return 1;

    // A hierarchical property that the grouping does not name matches the
    // containers at or below the value (a folder, not every name that
    // begins with its text); otherwise the value itself.
    const bool below = groupBy.find(name) == std::wstring::npos && isHierarchicalProperty(name);
    text += L" (\n";
    bool first = true;
    // The order of the tests matters: for a hierarchical property outside the grouping, the below
    // branch is reached before "=^" and "==^", so both of these also match the value and what lies
    // beneath it. Only "==" is exact there.
    for (const auto& [comparison, value] : values) {
        if (!first) text += L" OR ";
        first = false;
        if (comparison == L"<>") {
            text += L"pv.Text<>" + quoted(value) + L"\n";
        } else if (below) {
            text += comparison == L"==" ? L"pv.Text = " + quoted(value) + L"\n"
                                        : CMediumProperty::valueOrBelowCondition(L"pv.Text", value, name) + L"\n";
        } else if (comparison == L"=^") {
            // The word search yields property value ids, so it is compared with pv.PropValueID and
            // not with the text.
            text += L"pv.PropValueID IN (" +
                    CMediumProperty::getSearchSubquery(value, name, std::wstring(), comparison, 5, true, true) + L")\n";
        } else if (comparison == L"==^") {
            text += prefixMatch(L"pv.Text", value) + L"\n";
        } else {
            // Comparisons without a branch of their own, such as plain "=", need the whole text to
            // be equal: pv.Text='Rock'.
            text += L"pv.Text=" + quoted(value) + L"\n";
        }
    }
    text += L")\n";
    return 0;
}

// False for a null node too, so callers can pass a missing child.
bool isLeaf(const CBinaryTree* node) { return node && !node->m_left && !node->m_right && !node->m_properties.empty(); }

/// The share condition of the media of a share search (ShareMap's own column).
std::wstring shareCondition(const std::vector<int64_t>& shareUserIds)
{
    return buildShareUserCondition(shareUserIds, std::wstring());
}

/// The statement's table list without its first playlist tables (the direct member of a share search).
std::wstring withoutTables(std::wstring statement, const wchar_t* tables)
{
    // Only the first occurrence goes. The table list stands before the WHERE clause, so a quoted
    // request value that happens to hold the same text is not touched.
    const std::size_t at = statement.find(tables, 1);
    if (at != std::wstring::npos) statement.erase(at, std::wcslen(tables));
    return statement;
}

// A limit of 0 means no limit; 50 gives "LIMIT 50".
std::wstring limitClause(uint32_t limit)
{
    return limit == 0 ? std::wstring() : L"LIMIT " + std::to_wstring(limit) + L"\n";
}

/// The sub-select of the kivMediumIds shared with the users, directly or
/// through a shared playlist.
std::wstring sharedMediaQuery(const std::vector<int64_t>& shareUserIds)
{
    // The first half takes the shared media themselves. In the second half the shared medium is a
    // playlist (pl), and its entries (ms) are what is returned. UNION drops a medium that is
    // reached both ways.
    const std::wstring condition = shareCondition(shareUserIds);
    return L"SELECT sm.MediumIDStr FROM ShareMap AS sm WHERE (" + condition +
           L")\nUNION\nSELECT ms.MediumIDStr FROM ShareMap AS sm, Mediums AS pl, PlaylistMap AS pm, Mediums AS ms\n"
           L"WHERE sm.MediumIDStr=pl.MediumIDStr AND pm.PlaylistID=pl.MediumID AND ms.MediumID=pm.MediumID AND (" +
           condition + L")\n";
}

} // namespace

// Writes the expression's conditions as bare SQL for a WHERE clause and returns 0 when they can
// pick containers. A leaf without values or properties returns E_FAIL and writes nothing.
int32_t CBinaryTree::getOptSubQuery(std::wstring& text, const std::wstring& groupBy, bool withValues) const
{
    const bool inner = m_left || m_right || equalsNoCase(m_operator, L"AND") || equalsNoCase(m_operator, L"OR");
    if (!inner) {
        if (m_values.empty() || m_properties.empty()) {
            logDebug(L"CBinaryTree::getOptSubQuery : values empty !!!");
            return E_FAIL;
        }
        // Each value is paired with its own comparison, since a merged condition may hold a
        // different one for each value.
        ValueList values;
        std::size_t index = 0;
        for (const std::wstring& value : m_values) values.emplace_back(comparisonOf(index++), value);
        return writeLeafConditions(text, m_properties.front(), m_maxWordCount, values, groupBy, withValues);
    }

    // An OR of two equal comparisons on the same properties is one condition
    // with the values of both.
    if (equalsNoCase(m_operator, L"OR") && isLeaf(m_left.get()) && isLeaf(m_right.get()) &&
        equalsNoCase(m_left->m_operator, m_right->m_operator) && m_left->m_properties == m_right->m_properties &&
        !m_left->m_values.empty() && !m_right->m_values.empty()) {
        // genre=Rock OR genre=Jazz becomes one bracket holding pv.Text='Rock' OR pv.Text='Jazz'.
        // The higher word count of the two sides is passed on, so a side with count 0 does not
        // suppress the text of the other. Unlike in mergeConditions, the property names must agree
        // in order and case here.
        ValueList values;
        for (const CBinaryTree* side : {m_left.get(), m_right.get()}) {
            std::size_t index = 0;
            for (const std::wstring& value : side->m_values) values.emplace_back(side->comparisonOf(index++), value);
        }
        return writeLeafConditions(text, m_left->m_properties.front(),
                                   std::max(m_left->m_maxWordCount, m_right->m_maxWordCount), values, groupBy,
                                   withValues);
    }

    if (!m_left) return 1;
    std::wstring left;
    std::wstring right;
    const int32_t leftResult = m_left->getOptSubQuery(left, groupBy, withValues);
    const int32_t rightResult = m_right ? m_right->getOptSubQuery(right, groupBy, withValues) : 1;
    // With one side empty, the other stands alone, because an operator without a second operand
    // would break the statement.
    if (left.empty() || right.empty())
        text += left + right;
    else
        text += L"\n" + left + L"\n " + m_operator + L" \n" + right + L"\n\n";
    // The bitwise AND gives 0 as soon as one side can pick containers: a media type filter (1)
    // beside an artist condition (0) gives 1 & 0 = 0, while two media type filters stay at 1.
    return leftResult & rightResult;
}

// Appends a SELECT of the ids of the containers that the expression names. When the conditions
// pick none, it returns 1 and leaves text as it was, which the group queries take as a browse from
// the top.
int32_t CBinaryTree::getContainerIdQuery(std::wstring& text, const std::wstring& groupBy, const std::wstring& name,
                                         const std::vector<SortRule>& groupFields) const
{
    std::wstring conditions;
    if (getOptSubQuery(conditions, groupBy, true) != 0) return 1;
    text += L"SELECT c.ContainerID FROM Containers AS c, PropName AS pn, PropValue AS pv\n";
    // The second PropValue table is listed only when a condition ties it to the container; without
    // one, every container would be paired with every property value.
    if (conditions.find(L"pvMT") != std::wstring::npos) text += L", PropValue AS pvMT\n";
    text += L"WHERE pv.PropValueID=c.PropValueID AND c.PropNameID=pn.PropNameID\n";
    // The first grouping field decides which property's containers are searched; name serves only
    // when there is no grouping field.
    text += L"AND pn.Text = " + quoted(groupFields.empty() ? name : groupFields.front().name);
    text += L" AND \n" + conditions;
    return 0;
}

// Builds up to two SELECTs joined by UNION: one row per child container with its media count, and
// one row per medium lying directly in the selected containers. With idsOnly, the groups are left
// out and only medium ids are selected. Sorting and limit come last and apply to the whole union.
int32_t CBinaryTree::getGroupQuery(std::wstring& text, const std::vector<int64_t>& shareUserIds,
                                   const std::wstring& groupBy, const std::vector<SortRule>& groupFields,
                                   const std::vector<SortRule>& sortRules, const std::wstring& containerProperty,
                                   uint32_t limit, bool idsOnly) const
{
    const bool shared = !shareUserIds.empty();
    std::wstring containerIds;
    // From here on, an empty containerIds means that no container was selected: the groups then
    // come from the root containers (ParentID -1), and the media part is written only if there is
    // no grouping either.
    if (getContainerIdQuery(containerIds, groupBy, containerProperty, groupFields) != 0) containerIds.clear();

    std::wstring groups;
    if (!idsOnly && !groupBy.empty()) {
        std::wstring restriction;
        // The values are left out because they describe the selected parent container, which
        // containerIds already covers. Applied to the child containers listed here, they would
        // compare the child's name with the parent's value.
        getOptSubQuery(restriction, groupBy, false);
        groups = L"SELECT pn.Text AS name, pv.Text AS value, COUNT(DISTINCT cm.MediumID) AS count\n"
                 L"FROM Containers AS c, ContainerMap AS cm, PropValue AS pv, PropName AS pn\n"
                 L", Mediums as m0\n";
        if (restriction.find(L"pvMT") != std::wstring::npos) groups += L", PropValue AS pvMT\n";
        if (shared) groups += L", ShareMap AS sm, Mediums as m" + std::wstring(kGroupPlaylistTable) + L"\n";
        groups += L"WHERE m0.MediumID=cm.mediumID AND m0.Available!=0\n"
                  L"AND pv.PropValueID=c.PropValueID AND c.PropNameID=pn.PropNameID\n";
        if (!groupFields.empty()) {
            groups += L"AND (";
            // A container of any of the grouping properties is accepted, hence the OR in brackets.
            for (std::size_t i = 0; i < groupFields.size(); ++i) {
                if (i) groups += L" OR ";
                groups += L"pn.Text = " + quoted(groupFields[i].name);
            }
            groups += L")\n";
        }
        if (!restriction.empty()) groups += L"AND " + restriction + L"\n";
        groups += containerIds.empty() ? L"AND c.ParentID=-1\n" : L"AND c.ParentID IN (\n" + containerIds + L"\n)\n";
        std::wstring viaPlaylists;
        if (shared) {
            // The playlist variant is copied while the statement still lists PlaylistMap; the
            // direct variant then loses that table. Left in without a join condition, it would
            // multiply the rows of the direct variant.
            viaPlaylists = groups + L"AND cm.ContainerID=c.ContainerID AND pm.MediumID=cm.MediumID AND "
                                    L"m.MediumID=pm.PlaylistID ";
            groups = withoutTables(groups, kGroupPlaylistTable);
        }
        groups += L"AND cm.ContainerID=c.ContainerID ";
        if (shared) {
            // The alias m has two roles: here it is the counted medium itself, while in
            // viaPlaylists it is the shared playlist that holds the medium. The share test on
            // m.MediumIDStr is therefore the same text in both.
            groups += L"AND m.MediumID=cm.MediumID AND sm.MediumIDStr=m.MediumIDStr AND (" +
                      shareCondition(shareUserIds) + L")\n";
            viaPlaylists += L"AND sm.MediumIDStr=m.MediumIDStr AND (" + shareCondition(shareUserIds) + L")\n";
        }
        // Groups count the map rows with Flatten=1 and the media part below lists those with
        // Flatten=0, so both parts must keep their own value. Grouping ignores case, so "Rock" and
        // "ROCK" form one row.
        groups += L"AND cm.Flatten=1 GROUP BY value COLLATE NOCASE\n";
        if (shared) groups += L" UNION\n" + viaPlaylists + L"AND cm.Flatten=1 GROUP BY value COLLATE NOCASE\n";
    }

    std::wstring media;
    // Grouping without a selected container shows the top groups alone; listing media there would
    // return the directly mapped media of every container.
    if (!containerIds.empty() || groupBy.empty()) {
        // A UNION needs the same columns in each member, so a medium row copies the group row's
        // shape: name, value, count. The ids form can differ because no groups are written with
        // it.
        media = idsOnly ? L"SELECT m.MediumID AS DBMediumID\n"
                        : L"SELECT 'kivMediumID' AS name, m.MediumIDStr AS value, 1 AS count\n";
        media += L"FROM ContainerMap AS cm, Mediums AS m\n";
        if (shared) media += L", ShareMap AS sm" + std::wstring(kMediaPlaylistTables) + L"\n";
        media += L"WHERE \n";
        if (!containerIds.empty()) media += L"cm.ContainerID IN (\n" + containerIds + L"\n)\n AND ";
        media += L"m.MediumID=cm.MediumID AND m.Available!=0\n";
        std::wstring viaPlaylists;
        if (shared) {
            // As with the groups, the copy is taken before the playlist tables are removed. Here m
            // stays the listed medium and m2 is the shared playlist.
            viaPlaylists = media + L"AND pm.MediumID=cm.MediumID AND m2.MediumID=pm.PlaylistID ";
            media = withoutTables(media, kMediaPlaylistTables);
            media += L"AND m.MediumID=cm.MediumID AND sm.MediumIDStr=m.MediumIDStr AND (" +
                     shareCondition(shareUserIds) + L")\n";
            viaPlaylists += L"AND sm.MediumIDStr=m2.MediumIDStr AND (" + shareCondition(shareUserIds) + L")\n";
        }
        media += L"AND cm.Flatten=0\n";
        if (shared) {
            viaPlaylists += L"AND cm.Flatten=0\n";
            // GROUP BY belongs to a single SELECT and not to the union, so the direct member gets
            // its own here and the playlist member gets the one appended at the end.
            if (!idsOnly) media += L"GROUP BY value\n";
            media += L" UNION\n" + viaPlaylists;
        }
        if (!idsOnly) media += L"GROUP BY value\n";
    }

    // If either part is empty, plain concatenation yields the other one without a stray UNION.
    text += groups.empty() || media.empty() ? groups + media : groups + L"\nUNION\n" + media;
    if (!idsOnly) {
        text += L"ORDER BY\n";
        // Only a groupCount rule has an effect, and bit 2 of its flags makes it descending: flags
        // 2 gives ORDER BY Count DESC, value. The value always comes last, which settles equal
        // counts and ends the list after the trailing comma. The ids form has no such columns and
        // stays unsorted.
        for (const SortRule& rule : sortRules)
            if (rule.name == L"groupCount") text += (rule.flags & 2) ? L" Count DESC, " : L" Count ASC, ";
        text += L" value COLLATE NOCASE\n";
    }
    text += limitClause(limit);
    return 0;
}

// Returns several grouping levels in a single result. Rows of type 0 are groups and rows of type 1
// are media; both carry type followed by a count and a value column per level. The caller's sort
// rules are not used, since the order is fixed at the end.
int32_t CBinaryTree::getMultiGroupQuery(std::wstring& text, const std::vector<int64_t>& shareUserIds,
                                        const std::wstring& groupBy, const std::vector<SortRule>& groupFields,
                                        const std::vector<SortRule>& sortRules, const std::wstring& containerProperty,
                                        uint32_t limit, bool idsOnly) const
{
    (void)sortRules;
    const bool shared = !shareUserIds.empty();
    const int levels = static_cast<int>(groupFields.size());
    std::wstring containerIds;
    if (getContainerIdQuery(containerIds, groupBy, containerProperty, groupFields) != 0) containerIds.clear();

    // One member per level k: the groups of level k with the values of the
    // levels above, each level joined only through its containers, so that
    // a level costs the members of its own containers and no product of the
    // members of several levels.
    std::wstring groups;
    if (!idsOnly && !groupBy.empty() && levels > 0) {
        std::wstring restriction;
        getOptSubQuery(restriction, groupBy, false);
        // Limits c0 to the containers where the listing starts: children of the selected
        // containers, or roots when none is selected, and only those of the first grouping
        // property. Deeper levels are reached from c0 through the joins, so each member can use
        // the same clause.
        std::wstring topLevel = L"WHERE c0.ContainerId IN ( \nSELECT c.ContainerID \n"
                                L"FROM Containers AS c , PropValue AS pv, PropName AS pn";
        if (restriction.find(L"pvMT") != std::wstring::npos) topLevel += L", PropValue AS pvMT";
        topLevel += L" \nWHERE pv.PropValueID=c.PropValueID AND c.PropNameID=pn.PropNameID \n"
                    L"AND pn.Text = " + quoted(groupFields.front().name) + L" \n";
        if (!restriction.empty()) topLevel += L"AND " + restriction + L"\n";
        topLevel += containerIds.empty() ? L"AND c.ParentID=-1\n" : L"AND c.ParentID IN (\n" + containerIds + L"\n)\n";
        topLevel += L")\n";

        for (int k = 0; k < levels; ++k) {
            std::wstring member = L"SELECT 0 AS type \n";
            // For two levels, k=0 selects count0 and value0 with NULL for count1 and value1; k=1
            // selects NULL for count0, the parent's value0, then count1 and value1. The one count
            // that is not NULL therefore tells the level of a group row.
            for (int i = 0; i < levels; ++i) {
                const std::wstring n = std::to_wstring(i);
                if (i < k)
                    member += L", NULL AS count" + n + L", pv" + n + L".Text AS value" + n + L" \n";
                else if (i == k)
                    member += L", COUNT(DISTINCT(m" + n + L".MediumId)) AS count" + n + L", pv" + n + L".Text AS value" +
                              n + L" \n";
                else
                    member += L", NULL AS count" + n + L", NULL AS value" + n + L" \n";
            }
            member += L"FROM \n";
            // Joins only the levels above k. For k=0 nothing is written here, so c0 has to come
            // from the join clause below, as do the value and medium aliases of level k.
            for (int i = 0; i < k; ++i) {
                const std::wstring n = std::to_wstring(i);
                const std::wstring p = std::to_wstring(i - 1);
                if (i == 0)
                    member += L"Containers AS c0 \n";
                else
                    member += L"JOIN Containers AS c" + n + L" ON (c" + n + L".ParentID=c" + p + L".ContainerID AND c" +
                              n + L".PropNameID=c" + p + L".PropNameID AND c" + n + L".MediatypeID=c" + p +
                              L".MediatypeID ) \n";
                member += L"JOIN PropValue AS pv" + n + L" ON (pv" + n + L".PropValueID=c" + n + L".PropValueID) \n";
            }
            std::wstring join;
            // The call receives the address of the loop counter, so it must leave k unchanged: the
            // lines below still number their aliases by it.
            buildContainerJoinClause(join, &k, true);
            member += join;
            // topLevel opens the WHERE clause. All joins have to stand before it, and the share
            // condition after it can only continue with AND.
            member += topLevel;
            if (shared)
                member += L"AND m" + std::to_wstring(k) + L".MediumIDStr IN (\n" + sharedMediaQuery(shareUserIds) +
                          L")\n";
            member += L"GROUP BY \n";
            // Grouping covers the whole path and not just the last value: "Greatest Hits" below
            // two artists stays two rows.
            for (int i = 0; i <= k; ++i)
                member += std::wstring(i ? L", " : L"") + L" value" + std::to_wstring(i) + L" COLLATE NOCASE\n";
            member += L" HAVING count" + std::to_wstring(k) + L" > 0\n";
            // UNION ALL is enough, because rows of different levels have their count in different
            // columns and can never be equal.
            groups += (groups.empty() ? L"" : L" UNION ALL\n") + member;
        }
    }

    std::wstring media;
    if (!containerIds.empty() || groupBy.empty()) {
        media = idsOnly ? L"SELECT m.MediumID AS DBMediumID\n" : L"SELECT 1 AS type, 1 AS count0, m.MediumIDStr AS value0\n";
        // Pads the medium row to the columns of the group rows. With three levels it adds count1,
        // value1, count2 and value2 as NULL; with one level or none it adds nothing.
        if (!idsOnly)
            for (int i = 1; i < levels; ++i)
                media += L", NULL AS count" + std::to_wstring(i) + L", NULL AS value" + std::to_wstring(i) + L" \n";
        media += L"FROM ContainerMap AS cm, Mediums AS m\nWHERE \n";
        if (!containerIds.empty()) media += L"cm.ContainerID IN (\n" + containerIds + L"\n) \n AND ";
        media += L"m.MediumID=cm.MediumID AND m.Available!=0\n";
        if (shared) media += L"AND m.MediumIDStr IN (\n" + sharedMediaQuery(shareUserIds) + L")\n";
        media += L"AND cm.Flatten=0\n";
        // A medium that lies directly in several of the selected containers is listed once. The
        // ids form is not grouped.
        if (!idsOnly) media += L"GROUP BY m.MediumID\n";
    }

    text += groups.empty() || media.empty() ? groups + media : groups + L"\nUNION ALL\n" + media;
    if (!idsOnly) {
        // Sorting by type first puts all groups before the media. At least value0 is named,
        // because the media part has that column even without grouping fields. SQLite sorts NULL
        // first, so a group row comes right before the rows of its subgroups.
        text += L"ORDER BY type, \n";
        for (int i = 0; i < std::max(levels, 1); ++i)
            text += std::wstring(i ? L", " : L"") + L" value" + std::to_wstring(i) + L"\nCOLLATE NOCASE\n";
    }
    text += limitClause(limit);
    return 0;
}
