// The compiler of the expression tree: one SQL statement whose rows are the
// ids of the matching media (column DBMediumID). Its leaves ask the store's
// property sub-selects, so it lives beside the store's model.
#include "kiv/search/CBinaryTree.h"

#include "kiv/store/CSorting.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/store/PropertyValueCondition.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CMediumProperty.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cwctype>
#include <iterator>

namespace {

using Text = CStdStr<wchar_t>;

// combinedValues looks for this exact text among the values and replaces it with a select that
// yields only -1, so the marker itself never reaches the property lookup.
const wchar_t* const kInvalidValue = L"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__";
const wchar_t* const kBrowseTotal = L"__kiv_BROWSE_TOTAL_kiv__";
// withoutPlaylistTables finds this piece by its exact text, so the share statements must append
// this constant and not a table list spelled in another way.
const wchar_t* const kPlaylistTables = L", PlaylistMap AS pm, Mediums as m2";
// Both halves go in as arguments of the format, so a percent sign inside a request text is not
// read as a directive. UNION drops duplicates: a medium shared both directly and through a
// playlist comes out once.
const wchar_t* const kUnionForm = L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n%ls\nUNION\n%ls\n)\n";

Text lowered(const std::wstring& text)
{
    Text out(text);
    out.MakeLower();
    return out;
}

/// The first member of a share search: without the playlist tables.
std::wstring withoutPlaylistTables(std::wstring statement)
{
    // Cuts the first occurrence only. The callers put the table list ahead of the conditions, so
    // the same words inside a searched value come later in the text and stay.
    const std::size_t at = statement.find(kPlaylistTables);
    if (at != std::wstring::npos && at > 0) statement.erase(at, std::wcslen(kPlaylistTables));
    return statement;
}

/// An id list of the IN forms: " 'value' " items separated by " , ".
std::wstring literalList(const std::list<std::wstring>& values)
{
    // The values a and b become " 'a'  ,  'b' "; an empty list gives an empty text.
    std::wstring out;
    std::size_t n = 0;
    for (const std::wstring& value : values) {
        if (n++) out += L" , ";
        out += L" '" + std::wstring(escapeSqlQuotes(value)) + L"' ";
    }
    return out;
}

/// The share fields' condition on one value; a prefix match treats '%' and
/// '_' of the value as the characters they are.
std::wstring shareValueCondition(const std::wstring& column, const std::wstring& comparison, const std::wstring& value,
                                 const std::wstring& property)
{
    // Only a prefix match whose value holds a wildcard needs its own LIKE with an escape
    // character; every other case goes to the common condition builder at the end.
    if (equalsNoCase(comparison, L"=^") && value.find_first_of(L"%_") != std::wstring::npos) {
        Text literal;
        // Escaping for SQL comes first, then each backslash, '%' and '_' gets a backslash in
        // front. A value 50% that escapeSqlValue leaves as it is becomes LIKE '50\%%' ESCAPE '\',
        // where only the last '%' is a wildcard.
        for (wchar_t c : escapeSqlValue(value)) {
            if (c == L'\\' || c == L'%' || c == L'_') literal += L'\\';
            literal += c;
        }
        Text out;
        out.Format(L"( %ls LIKE '%ls%%' ESCAPE '\\' )", column.c_str(), literal.c_str());
        return out;
    }
    return buildPropertyValueCondition(column, comparison, value, property);
}

/// Whether the statement's text holds the word outside its quoted literals
/// (a word inside a value only keeps the plain form, never a wrong one).
bool holdsKeyword(const std::wstring& sql, const wchar_t* word)
{
    const std::size_t length = std::wcslen(word);
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
    bool inLiteral = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        // A quote doubled inside a literal flips the flag twice, so the scan is still inside the
        // literal after it.
        if (sql[i] == L'\'') inLiteral = !inLiteral;
        // The length test keeps the comparison below from reading past the end of the text.
        if (inLiteral || sql.size() - i < length) continue;
        std::size_t n = 0;
        while (n < length && lower(sql[i + n]) == lower(word[n])) ++n;
        // There is no check for word borders: a longer name that contains the word counts as a hit
        // too. That costs only the faster form, because the caller then falls back to INTERSECT.
        if (n == length) return true;
    }
    return false;
}

/// Whether a statement's first column is the DBMediumID of its media.
bool namesItsIds(const std::wstring& sql)
{
    // The leaf statements begin with a line break, so the head is looked for after the leading
    // blanks.
    const std::size_t start = sql.find_first_not_of(L" \t\n");
    if (start == std::wstring::npos) return false;
    for (const wchar_t* head : {L"SELECT m.MediumID AS DBMediumID", L"SELECT b.DBMediumID"}) {
        const std::size_t length = std::wcslen(head);
        // White space must follow the head. "SELECT m.MediumID AS DBMediumID\nFROM" passes, while
        // a comma with a second column, or a longer column name, does not.
        if (sql.compare(start, length, head) == 0 && start + length < sql.size() && std::iswspace(sql[start + length]))
            return true;
    }
    return false;
}

/// Whether one condition's statement can be asked medium by medium: one
/// select of media ids that SQLite narrows to the id it is given (no
/// compound, limit or grouping stands in the way). An AND then asks it only
/// for the media of its other side, instead of building all of its own each
/// time (the 2,000 songs of "mediaType=audio" beside every genre).
bool probesEachMedium(bool leaf, const std::vector<int64_t>& shareUserIds, const std::wstring& sql)
{
    // leaf tells only that the node's operator is neither AND nor OR. Such a node can still
    // compile to a joined statement when its values carry groups, which is why the text is
    // searched as well. The b.DBMediumID entry refuses a statement already in the form of
    // probedBy, whose alias b would otherwise be nested in itself.
    if (!leaf || !shareUserIds.empty() || !namesItsIds(sql)) return false;
    for (const wchar_t* word : {L"UNION", L"INTERSECT", L"EXCEPT", L"LIMIT", L"GROUP", L"OVER", L"b.DBMediumID"})
        if (holdsKeyword(sql, word)) return false;
    return true;
}

// probedBy recognises its own earlier output by this head, and namesItsIds lists the same select
// without the line break. A change here has to be made there too.
const wchar_t* const kProbedHead = L"\nSELECT b.DBMediumID FROM (\n";

/// The media of base that the probe also selects: the same set as
/// "base INTERSECT probe". A base that is already such a form takes one more
/// condition, so that a long AND stays one flat statement.
std::wstring probedBy(const std::wstring& base, const std::wstring& probe)
{
    const std::wstring condition =
        L"EXISTS (SELECT 1 FROM (\n" + probe + L"\n) AS a WHERE a.DBMediumID=b.DBMediumID)";
    const std::size_t headLength = std::wcslen(kProbedHead);
    // A base in the probed form ends with ")" and two line breaks. The breaks are cut, the new
    // condition is added with AND, and the same ending is written again, so the next call finds
    // the form once more. The size test keeps the ending from overlapping the head.
    if (base.compare(0, headLength, kProbedHead) == 0 && base.size() > headLength + 2 &&
        base.compare(base.size() - 3, 3, L")\n\n") == 0)
        return base.substr(0, base.size() - 2) + L"\n AND " + condition + L"\n\n";
    // The first probe wraps the base as the table b, whose rows the condition then tests one by
    // one.
    return kProbedHead + base + L"\n) AS b WHERE " + condition + L"\n\n";
}

std::wstring limitClause(uint32_t limit)
{
    // Zero stands for no limit and adds nothing to the statement.
    if (limit == 0) return std::wstring();
    Text out;
    out.Format(L"LIMIT %u", limit);
    return out;
}

} // namespace

// The comparison that belongs to the value at this position. m_valueOperators may be shorter than
// m_values: with three values and one entry, the first value takes the entry and the other two
// take m_operator.
std::wstring CBinaryTree::comparisonOf(std::size_t index) const
{
    if (index < m_valueOperators.size()) return *std::next(m_valueOperators.begin(), static_cast<long>(index));
    return m_operator;
}

// Appends the statement of this node to sqlOut, without clearing it. A condition is compiled by
// leafSubselect; AND and OR compile both children into texts of their own and join them.
// parentOperator decides whether the joined text must be wrapped before the node above can use it.
int32_t CBinaryTree::getSubselect(std::wstring& sqlOut, const std::vector<int64_t>& shareUserIds,
                                  const std::wstring& parentOperator, const std::wstring& groupBy, uint32_t limit,
                                  const std::wstring& browseProperty) const
{
    if (m_operator != L"AND" && m_operator != L"OR") {
        // Groups count only when there is exactly one number per value; otherwise the node is
        // compiled as one plain condition.
        if (m_valueGroups.empty() || m_values.size() != m_valueGroups.size()) {
            sqlOut += leafSubselect(shareUserIds, groupBy, limit, browseProperty);
            return 0;
        }
        // The groups of an AND merge intersect on the media: one condition
        // per group, joined as the AND they came from.
        std::unique_ptr<CBinaryTree> chain;
        // The walk starts at the last value's group and only goes down, so the last value has to
        // carry the highest number. Groups 0, 0, 1 give a part with the third value first, then a
        // part with the first two, joined as AND.
        int32_t group = m_valueGroups.back();
        for (;;) {
            // The part gets no groups of its own, so compiling it goes straight to leafSubselect
            // and the recursion ends there.
            auto part = std::make_unique<CBinaryTree>(std::wstring(), nullptr, nullptr);
            part->m_properties = m_properties;
            part->m_maxWordCount = m_maxWordCount;
            std::size_t index = 0;
            for (const std::wstring& value : m_values) {
                if (m_valueGroups[index] == group) {
                    // The part has no m_valueOperators, so comparisonOf falls back to this
                    // operator for all of its values. With several values in a group the last
                    // one's comparison stays.
                    part->m_operator = comparisonOf(index);
                    part->m_values.push_back(value);
                }
                ++index;
            }
            chain = chain ? std::make_unique<CBinaryTree>(L"AND", std::move(part), std::move(chain)) : std::move(part);
            // Looks for the largest group number below the current one. It stays at -1 when there
            // is none, which ends the loop, so group numbers count from 0 upwards.
            int32_t previous = -1;
            for (int32_t g : m_valueGroups)
                if (g < group && g > previous) previous = g;
            if (previous < 0) break;
            group = previous;
        }
        // The chain stands in for this node and gets the same parent operator, so it is wrapped
        // under an OR like any other AND.
        return chain->getSubselect(sqlOut, shareUserIds, parentOperator, groupBy, limit, browseProperty);
    }

    // A node without children adds no text and still reports success. The node above then drops
    // this side, and for the root getOptQuery selects all media.
    if (!m_left && !m_right) {
        logWarn(L"CBinaryTree::getSubselect : AND / OR operator but without child");
        return 0;
    }
    // A missing child is logged and left out; it does not count as a side that matches nothing.
    if (!m_left) {
        logWarn(L"CBinaryTree::getSubselect : AND / OR operator but without left child");
        return m_right->getSubselect(sqlOut, shareUserIds, m_operator, groupBy, limit, browseProperty);
    }
    if (!m_right) {
        logWarn(L"CBinaryTree::getSubselect : AND / OR operator but without right child");
        return m_left->getSubselect(sqlOut, shareUserIds, m_operator, groupBy, limit, browseProperty);
    }
    std::wstring left, right;
    m_left->getSubselect(left, shareUserIds, m_operator, groupBy, limit, browseProperty);
    m_right->getSubselect(right, shareUserIds, m_operator, groupBy, limit, browseProperty);
    const bool isOr = equalsNoCase(m_operator, L"OR");
    const bool both = !left.empty() && !right.empty();
    // SQLite reads UNION and INTERSECT from left to right with equal rank and takes no brackets
    // around their members. For A AND (B OR C) the plain text "A INTERSECT B UNION C" would mean
    // (A and B) or C, so the inner pair becomes one select with an IN list. Equal operators need
    // no wrapping.
    const bool wrapped = isOr ? parentOperator == L"AND" : parentOperator == L"OR";
    // An AND that needs no wrapping turns its left side into a condition on the rows of the right
    // side when the left can be probed. In A AND (B AND C) with such sides, C is the base, B its
    // first condition and A the second. Failing that, both sides are built and intersected.
    Text out;
    if (wrapped && both)
        out = isOr ? L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n" + left + L"\n UNION \n" +
                         right + L"\n)\n"
                   : L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n" + left +
                         L"\n INTERSECT \n" + right + L"\n)\n";
    else if (wrapped)
        out = L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (" + left + right + L")\n";
    else if (both && !isOr && probesEachMedium(m_left->m_operator != L"AND" && m_left->m_operator != L"OR",
                                               shareUserIds, left) && namesItsIds(right))
        out = probedBy(right, left);
    else if (both)
        out = L"\n" + left + (isOr ? L"\n UNION \n" : L"\n INTERSECT \n") + right + L"\n\n";
    else
        out = left + right;
    // Pieces are joined by concatenation: the statements hold request texts
    // and are never used as a format.
    sqlOut += out;
    return 0;
}

// Joins one lookup per value into a compound select for an IN list. valueIds is handed on to the
// lookup; leafSubselect sets it when the list is compared with PropValueID and clears it for
// PropID.
std::wstring CBinaryTree::combinedValues(const std::wstring& property, const std::wstring& sub, int32_t mode,
                                         bool valueIds) const
{
    std::wstring out;
    std::wstring previous;
    std::size_t index = 0;
    for (const std::wstring& value : m_values) {
        const std::wstring comparison = comparisonOf(index);
        const std::wstring member =
            value == kInvalidValue
                ? std::wstring(L"SELECT -1")
                : CMediumProperty::getSearchSubquery(value, property, sub, comparison, mode, valueIds, true);
        // Values with the same comparison as the one before are alternatives, and a change of
        // comparison narrows the result. With "=" a, "=" b and "=~" c the text reads a UNION b
        // INTERSECT c, which SQLite evaluates as (a or b) and c.
        if (index == 0)
            out += member;
        else
            out += (equalsNoCase(comparison, previous) ? L" UNION " : L" INTERSECT ") + member + L" ";
        previous = comparison;
        ++index;
    }
    return out;
}

// Chooses the tables and conditions by the kind of the property, always with m as the medium
// looked for. Without share users that is the whole statement; with them it is written twice, once
// for shared media and once for media in shared playlists.
std::wstring CBinaryTree::leafSubselect(const std::vector<int64_t>& shareUserIds, const std::wstring& groupBy,
                                        uint32_t limit, const std::wstring& browseProperty) const
{
    const bool share = !shareUserIds.empty();
    const std::wstring condition = buildShareUserCondition(shareUserIds, L"");
    // A condition without a value or a property restricts nothing: it selects every medium, or
    // with share users those shared with them.
    if (m_values.empty() || m_properties.empty()) {
        std::wstring out = L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m\n";
        if (share) out += L", ShareMap AS sm\nWHERE sm.MediumIDStr=m.MediumIDStr AND (" + condition + L") \n";
        return out;
    }

    std::wstring property = m_properties.front();
    std::wstring sub;
    int level = 0;
    classifyProperty(property, sub, level);
    if (level == 3) return shareSubselect(property, shareUserIds, limit);

    std::wstring from, where;
    // A medium table that carries MediumIDStr for the share conditions.
    std::wstring shareTable = L"m";
    // One usable value can be joined in directly without an IN list. The invalid marker must take
    // the other way, since only combinedValues knows it.
    const bool single = m_values.size() == 1 && m_values.front() != kInvalidValue;
    if (level == 1 || level == 2) {
        const bool excluded = m_operator == L"<>";
        if (level == 1) {
            from = L"FROM Mediums AS m\n";
            where = excluded ? L"WHERE m.MediumIdStr NOT IN (" : L"WHERE m.MediumIdStr IN (";
            where += literalList(m_values) + L" )\n";
        } else {
            // mS is the playlist named by the value and pmS links it to its media. These aliases
            // differ from the pm and m2 of the share tables, so both can stand in one statement.
            from = L"FROM Mediums AS m, PlaylistMap AS pmS, Mediums AS mS\n";
            where = excluded ? L"WHERE mS.MediumIdStr NOT IN (" : L"WHERE mS.MediumIdStr IN (";
            where += literalList(m_values) + L" )\n";
            where += L"AND pmS.PlaylistId=mS.MediumID AND m.MediumID=pmS.MediumID ";
        }
    } else {
        int32_t mode = level;
        // The mode depends on what is browsed: 6 for the browsed property itself, 7 for the browse
        // total or when the grouping names other properties, 5 when there is no grouping or it
        // contains this property. All three are at least 5, so even a single value then goes
        // through combinedValues.
        if (level == 5) {
            if (equalsNoCase(browseProperty, property))
                mode = 6;
            else if (equalsNoCase(browseProperty, kBrowseTotal))
                mode = 7;
            else if (groupBy.empty() || groupBy.find(property) != std::wstring::npos)
                mode = 5;
            else
                mode = 7;
        }
        // A sorted property has a table of its own with the value id beside the medium id, which
        // saves the way through Property and MediumPropMap.
        if (level != 5 && CSorting::isSortedProperty(property)) {
            from = L"FROM Medium_" + property + L" AS m\n";
            if (share) {
                // The sort table has no MediumIDStr: the share conditions
                // read it from the medium's own row.
                from = L"FROM Medium_" + property + L" AS m JOIN Mediums AS mm ON mm.MediumID=m.mediumId\n";
                shareTable = L"mm";
            }
            // With false as its last argument the lookup has to bring the pv table and the WHERE
            // itself, since the text goes on with AND. With true, as in combinedValues, it is a
            // complete select.
            if (single && mode < 5)
                where = L"\n" +
                        CMediumProperty::getSearchSubquery(m_values.front(), property, sub, m_operator, mode, true,
                                                           false) +
                        L"\n AND m.PropValueID=pv.PropvalueID\n";
            else
                where = L"WHERE m.PropValueID IN (\n" + combinedValues(property, sub, mode, true) + L") \n";
        } else {
            from = L"FROM Property AS p, MediumPropMap AS mpm, Mediums AS m\n";
            if (single && mode < 5)
                where = L"\n" +
                        CMediumProperty::getSearchSubquery(m_values.front(), property, sub, m_operator, mode, false,
                                                           false) +
                        L"\n";
            else
                where = L"WHERE p.PropID IN (\n" + combinedValues(property, sub, mode, false) + L") \n";
            where += L"AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND m.Available!=0\n";
        }
    }

    // namesItsIds compares this head literally, so another spelling or a second column would stop
    // the statement from being probed.
    std::wstring statement = L"\nSELECT m.MediumID AS DBMediumID\n" + from;
    if (!share) return statement + where + limitClause(limit);
    // The extra tables have to come before the conditions, since where may open the WHERE clause.
    statement += L", ShareMap AS sm" + std::wstring(kPlaylistTables) + L"\n" + where;
    // This half finds the medium through a playlist: pm links m to the playlist m2, and the share
    // is looked up for m2 instead of m.
    std::wstring second = statement + L"AND pm.MediumID=m.MediumID AND m2.MediumID=pm.PlaylistID ";
    std::wstring first = withoutPlaylistTables(statement);
    first += L"AND sm.MediumIDStr=" + shareTable + L".MediumIDStr AND (" + condition + L")\n";
    second += L"AND sm.MediumIDStr=m2.MediumIDStr AND (" + condition + L")\n";
    // In SQLite a limit behind the last member of a compound holds for the whole UNION, so it is
    // written once.
    second += limitClause(limit);
    Text out;
    out.Format(kUnionForm, first.c_str(), second.c_str());
    return out;
}

// Tests the values against a column of the share tables, then builds the same two halves as
// leafSubselect: the medium shared itself, or a playlist that contains it.
std::wstring CBinaryTree::shareSubselect(const std::wstring& property, const std::vector<int64_t>& shareUserIds,
                                         uint32_t limit) const
{
    const bool share = !shareUserIds.empty();
    const Text name = lowered(property);
    std::wstring statement = L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\n";
    bool usersColumn = false;
    if (name == L"sharedates" || name == L"sharelastaccesstimes" || name == L"shareaccesscounts") {
        statement += L", ShareMap AS sm\n";
        // These columns lie in ShareMap, so the users' table is joined only when the result is
        // restricted to certain users.
        if (share) statement += L", ShareUsers AS su\n";
    } else if (name == L"shareemails" || name == L"sharepersonkeys") {
        statement += L", ShareUsers AS su, ShareMap AS sm\n";
        usersColumn = true;
    } else {
        return L"\nSELECT MediumID FROM Mediums WHERE MediumIDStr IS NOT NULL\n";
    }
    const std::wstring column = (usersColumn ? L"su." : L"sm.") + getShareColumn(property);
    statement += std::wstring(kPlaylistTables) + L"\nWHERE\n(\n";
    std::wstring previous;
    std::size_t index = 0;
    // Equal comparisons in a row are joined by OR inside one bracket, and a change closes it and
    // opens the next. Two "=" values followed by one "=~" give ( a OR b ) AND ( c ).
    for (const std::wstring& value : m_values) {
        const std::wstring comparison = comparisonOf(index);
        const std::wstring test = shareValueCondition(column, comparison, value, property);
        if (index == 0)
            statement += L"\t" + test + L"\n";
        else if (equalsNoCase(comparison, previous))
            statement += L"\t OR " + test + L"\n";
        else
            statement += L" )\n AND ( " + test + L"\n";
        previous = comparison;
        ++index;
    }
    statement += L")\n";
    if (usersColumn) statement += L"AND sm.ShareUserID=su.ShareUserID\n";
    std::wstring second =
        statement + L" AND sm.MediumIDStr=m2.MediumIDStr AND pm.MediumID=m.MediumID AND m2.MediumID=pm.PlaylistID \n";
    std::wstring first = withoutPlaylistTables(statement) + L"AND sm.MediumIDStr=m.MediumIDStr ";
    if (share) {
        // ShareMap and ShareUsers both have a ShareUserID and both are in the table list here, so
        // the condition needs the su prefix to be unambiguous.
        const std::wstring condition = buildShareUserCondition(shareUserIds, L"su.");
        first += L"AND sm.MediumIDStr=m.MediumIDStr AND sm.ShareUserID=su.ShareUserID AND (" + condition + L")\n";
        second += L"AND sm.MediumIDStr=m2.MediumIDStr AND sm.ShareUserID=su.ShareUserID AND (" + condition + L")\n";
    }
    second += limitClause(limit);
    Text out;
    out.Format(kUnionForm, first.c_str(), second.c_str());
    return out;
}

// Selects every medium, or those shared with the given users directly or through a playlist.
// Unlike getSubselect it replaces sqlOut.
int32_t CBinaryTree::getAllMediaQuery(AutoReleaseConnection*, std::wstring& sqlOut,
                                      const std::vector<int64_t>& shareUserIds, uint32_t limit)
{
    std::wstring statement = L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\n";
    if (shareUserIds.empty()) {
        sqlOut = statement + limitClause(limit);
        return 0;
    }
    const std::wstring condition = buildShareUserCondition(shareUserIds, L"");
    statement += L", ShareMap AS sm" + std::wstring(kPlaylistTables) + L"\n";
    std::wstring second = statement + L"WHERE pm.MediumID=m.MediumID AND m2.MediumID=pm.PlaylistID " +
                          L"AND sm.MediumIDStr=m2.MediumIDStr AND (" + condition + L")\n";
    // The common text has no WHERE yet, so each half opens its own.
    std::wstring first =
        withoutPlaylistTables(statement) + L"WHERE sm.MediumIDStr=m.MediumIDStr AND (" + condition + L") \n";
    second += limitClause(limit);
    Text out;
    out.Format(kUnionForm, first.c_str(), second.c_str());
    sqlOut = out;
    return 0;
}

// The entry to the compiler. sqlOut should come in empty: getSubselect appends to it, and an empty
// text afterwards is taken as a query without conditions.
int32_t CBinaryTree::getOptQuery(const CBinaryTree* root, AutoReleaseConnection* holder, std::wstring& sqlOut,
                                 const std::vector<int64_t>& shareUserIds, const std::wstring& parentOperator,
                                 const std::wstring& groupBy, uint32_t limit, const std::wstring& browseProperty)
{
    int32_t result = 0;
    // The container form of the statement comes with the container queries;
    // until then every tree takes the property form, which selects the same media.
    if (root) result = root->getSubselect(sqlOut, shareUserIds, parentOperator, groupBy, limit, browseProperty);
    // Reached with no tree at all, or with one that produced no text; a negative result skips it
    // and is returned.
    if (result >= 0 && sqlOut.empty()) result = getAllMediaQuery(holder, sqlOut, shareUserIds, limit);
    return result;
}
