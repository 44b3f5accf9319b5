#include "kiv/store/CMediumProperty.h"

#include "kiv/store/TextCuts.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/store/PropertyValueCondition.h"
#include "kiv/store/MediaTextHelpers.h"

#include "kiv/foundation/CStdStr.h"

#include <vector>

namespace {

using Text = CStdStr<wchar_t>;

bool isRangeComparison(const std::wstring& comparison)
{
    return comparison == L"<" || comparison == L"<=" || comparison == L">" || comparison == L">=";
}

/// The comparison builder's condition; never empty, so that the lines
/// around it stay valid SQL (an empty comparison compares nothing).
Text valueCondition(const Text& column, const std::wstring& comparison, const std::wstring& value,
                    const std::wstring& property)
{
    // A '%' or '_' in a prefix would widen the match: such a value is
    // matched as the literal text it is.
    if (comparison == L"=^" && value.find_first_of(L"%_") != std::wstring::npos) {
        Text out;
        Text escaped = escapeSqlValue(value);
        Text literal;
        for (wchar_t c : escaped) {
            if (c == L'\\' || c == L'%' || c == L'_') literal += L'\\';
            literal += c;
        }
        out.Format(L"( %ls LIKE '%ls%%' ESCAPE '\\' )", column.c_str(), literal.c_str());
        return out;
    }
    Text condition = buildPropertyValueCondition(column, comparison, value, property);
    return condition.empty() ? Text(L"( 0 )") : condition;
}

/// The content of a LIKE literal that matches the text itself as a prefix,
/// and the ESCAPE clause it then needs (none for a text without '%' or '_',
/// which keeps the common form).
struct PrefixLiteral {
    Text text;
    const wchar_t* escape{L""};
};

PrefixLiteral prefixLiteral(const std::wstring& value)
{
    PrefixLiteral out;
    const Text quoted = escapeSqlQuotes(value);
    if (value.find_first_of(L"%_") == std::wstring::npos) {
        out.text = quoted;
        return out;
    }
    for (wchar_t c : quoted) {
        if (c == L'\\' || c == L'%' || c == L'_') out.text += L'\\';
        out.text += c;
    }
    out.escape = L" ESCAPE '\\'";
    return out;
}

/// The content of a quoted LIKE literal (ESCAPE '\') that stands for the
/// text itself: '%', '_' and '\' match only themselves.
Text likeLiteral(const std::wstring& value)
{
    Text out;
    for (wchar_t c : escapeSqlQuotes(value)) {
        if (c == L'\\' || c == L'%' || c == L'_') out += L'\\';
        out += c;
    }
    return out;
}

/// The pieces of a value as the store cuts it for the property.
TextPieces piecesOf(const std::wstring& property, const std::wstring& value)
{
    TextPieces pieces;
    normalizePropertyValue(property, value, pieces);
    return pieces;
}

const wchar_t* const kNodeTables = L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\n";
const wchar_t* const kNodeLink = L" AND n0.NodeID=pnm0.NodeID AND pv.PropValueID = pnm0.PropValueID\n";

/// "==" and "==^": the whole value, or the node text under a node name, without case.
void appendCaselessMatch(Text& sql, const std::wstring& value, const std::wstring& nodeName, bool prefix)
{
    if (!nodeName.empty()) {
        sql += L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0, NodeText AS nt0\n";
        sql += L"WHERE\n";
        if (prefix) {
            const PrefixLiteral literal = prefixLiteral(value);
            sql.AppendFormat(L"(nt0.Text LIKE '%ls%%'%ls COLLATE NOCASE) AND n0.NodeTextID=nt0.NodeTextID\n",
                             literal.text.c_str(), literal.escape);
        } else {
            sql.AppendFormat(L"(nt0.Text = '%ls' COLLATE NOCASE) AND n0.NodeTextID=nt0.NodeTextID\n",
                             escapeSqlQuotes(value).c_str());
        }
        sql.AppendFormat(L"AND nn0.Text = '%ls' AND n0.NodeNameID=nn0.NodeNameID\n", escapeSqlQuotes(nodeName).c_str());
        sql += L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n";
        return;
    }
    sql += L"WHERE\n";
    if (prefix) {
        const PrefixLiteral literal = prefixLiteral(value);
        sql.AppendFormat(L" ( pv.Text LIKE '%ls%%'%ls COLLATE NOCASE )\n", literal.text.c_str(), literal.escape);
    } else {
        sql.AppendFormat(L" ( pv.Text = '%ls' COLLATE NOCASE )\n", escapeSqlQuotes(value).c_str());
    }
}

/// "=~": the text anywhere in the whole value (or the node's text), without
/// case; never cut into words or folder levels.
void appendContainsMatch(Text& sql, const std::wstring& value, const std::wstring& nodeName)
{
    if (nodeName.empty()) {
        sql += L"WHERE\n";
        sql.AppendFormat(L" %ls\n", containsCondition(L"pv.Text", value).c_str());
        return;
    }
    sql += L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0, NodeText AS nt0\n";
    sql += L"WHERE\n";
    sql.AppendFormat(L" %ls AND n0.NodeTextID=nt0.NodeTextID\n", containsCondition(L"nt0.Text", value).c_str());
    sql.AppendFormat(L"AND nn0.Text = '%ls' AND n0.NodeNameID=nn0.NodeNameID\n", escapeSqlQuotes(nodeName).c_str());
    sql += L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n";
}

/// Mode 6: the whole value through the comparison builder.
void appendWholeValue(Text& sql, const std::wstring& value, const std::wstring& property, const std::wstring& comparison)
{
    sql += L"WHERE\n";
    sql.AppendFormat(L"\t %ls\n", valueCondition(L"pv.Text", comparison, value, property).c_str());
}

/// Modes 5 and above: the hierarchy of a folder value. A folder holds its
/// own value and the levels below it, never a longer value that merely
/// begins with its text.
void appendFolderMatch(Text& sql, const std::wstring& value, const std::wstring& property,
                       const std::wstring& comparison, int32_t mode)
{
    const int pieces = static_cast<int>(piecesOf(property, value).size());
    const std::wstring below = CMediumProperty::belowValueCondition(L"pv.Text", value, property);
    const std::wstring excluded = L" ( NOT " + CMediumProperty::valueOrBelowCondition(L"pv.Text", value, property) + L" )\n";
    if (mode == 5) {
        if (!value.empty() && comparison == L"<>") {
            sql += L"WHERE\n";
            sql += excluded;
        } else if (!value.empty()) {
            sql += kNodeTables;
            sql += L"WHERE\n";
            sql.AppendFormat(L" ( %ls AND n0.Position = %d )\n", below.c_str(), pieces + 1);
            sql += kNodeLink;
        } else {
            sql += kNodeTables;
            sql += L"WHERE\n";
            sql.AppendFormat(L" ( pv.Text IS NOT NULL AND n0.Position = %d )\n", 1);
            sql += kNodeLink;
        }
    } else if (mode == 6) {
        appendWholeValue(sql, value, property, comparison);
    } else if (mode == 7) {
        // A date with every field is one value, not a folder.
        if (value.empty() || (isDateProperty(property) && pieces >= 6)) {
            appendWholeValue(sql, value, property, comparison);
        } else if (comparison == L"<>") {
            sql += L"WHERE\n";
            sql += excluded;
        } else {
            sql += kNodeTables;
            sql += L"WHERE\n";
            sql.AppendFormat(L" ( (%ls AND n0.Position>%d) OR  (pv.Text = '%ls' AND n0.Position=%d) )\n", below.c_str(),
                             pieces, escapeSqlQuotes(value).c_str(), pieces);
            sql += kNodeLink;
        }
    } else {
        // Above 7 the leaf sets no condition: every value of the property.
        sql += L"WHERE\n 1\n";
    }
}

/// A value without index words (punctuation only: "%", "_", a quote): the
/// word index has nothing to look up, so the value is looked for as the
/// literal text it is inside the stored value (or the node's text).
void appendLiteralMatch(Text& sql, const std::wstring& value, const std::wstring& nodeName,
                        const std::wstring& comparison)
{
    const wchar_t* like = comparison == L"<>" ? L"NOT LIKE" : L"LIKE";
    if (nodeName.empty()) {
        sql += L" WHERE\n";
        sql.AppendFormat(L" ( pv.Text %ls '%%%ls%%' ESCAPE '\\' )\n", like, likeLiteral(value).c_str());
        return;
    }
    sql += L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0, NodeText AS nt0\n";
    sql += L" WHERE\n";
    sql.AppendFormat(L" ( nt0.Text %ls '%%%ls%%' ESCAPE '\\' ) AND n0.NodeTextID=nt0.NodeTextID\n", like,
                     likeLiteral(value).c_str());
    sql.AppendFormat(L"AND nn0.Text = '%ls' AND n0.NodeNameID=nn0.NodeNameID\n", escapeSqlQuotes(nodeName).c_str());
    sql += L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n";
}

/// The word match: every word of every piece against the word index, the
/// words of a piece at consecutive positions of one node.
void appendWordMatch(Text& sql, const std::wstring& value, const std::wstring& property, const std::wstring& nodeName,
                     const std::wstring& comparison)
{
    TextPieces pieces;
    if (!nodeName.empty())
        pieces.push_back(value);
    else
        pieces = piecesOf(property, value);
    std::vector<TextPieces> words(pieces.size());
    int wordCount = 0;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        splitIntoWords(pieces[j], words[j]);
        wordCount += static_cast<int>(words[j].size());
    }
    // Without a single word, the wordless pieces' "any node" condition
    // below would hold for every value of the property; a value of
    // separators alone ("\\", "/") has not even a piece.
    if (!value.empty() && wordCount == 0) {
        appendLiteralMatch(sql, value, nodeName, comparison);
        return;
    }
    if (!nodeName.empty())
        sql += kNodeTables;
    else
        for (std::size_t i = 0; i < pieces.size(); ++i) sql.AppendFormat(L", Node AS n%d, PropNodeMap AS pnm%d\n", int(i), int(i));
    for (int w = 0; w < wordCount; ++w) sql.AppendFormat(L", Word AS w%d, NodeWordMap AS nwm%d\n", w, w);
    sql += L" WHERE\n";
    // No piece, nothing to find: a condition that holds for no row keeps the
    // caller's "AND" lines valid.
    if (pieces.empty()) {
        sql += L"0\n";
        return;
    }

    const std::wstring conditionName = nodeName.empty() ? property : property + L"." + nodeName;
    int k = 0;
    for (const TextPieces& pieceWords : words) {
        for (const std::wstring& word : pieceWords) {
            Text column;
            column.Format(L"w%d.Text", k);
            sql.AppendFormat(k == 0 ? L"\t %ls\n" : L" AND \t %ls\n",
                             valueCondition(column, comparison, word, conditionName).c_str());
            ++k;
        }
    }

    bool wordlessNoted = false;
    k = 0;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        const int piece = static_cast<int>(j);
        if (words[j].empty()) {
            if (!wordlessNoted) sql += wordCount > 0 ? L"AND n0.NodeID IS NOT NULL\n" : L"n0.NodeID IS NOT NULL\n";
            wordlessNoted = true;
        }
        for (std::size_t w = 0; w < words[j].size(); ++w, ++k) {
            if (w == 0)
                sql.AppendFormat(L"AND nwm%d.WordID = w%d.WordID AND n%d.NodeID=nwm%d.NodeID\n", k, k, piece, k);
            else
                sql.AppendFormat(L"AND nwm%d.WordID = w%d.WordID AND nwm%d.Position = nwm%d.Position+1 AND "
                                 L"n%d.NodeID=nwm%d.NodeID\n",
                                 k, k, k, k - 1, piece, k);
        }
        if (!nodeName.empty())
            sql.AppendFormat(L"AND nn0.Text = '%ls' AND n0.NodeNameID=nn0.NodeNameID\n", escapeSqlQuotes(nodeName).c_str());
        sql.AppendFormat(L"AND pnm%d.NodeID=n%d.NodeID AND pv.PropValueID=pnm%d.PropValueID\n", piece, piece, piece);
    }
}

} // namespace

std::wstring CMediumProperty::getSearchSubquery(const std::wstring& value, const std::wstring& property,
                                                const std::wstring& nodeName, const std::wstring& comparison,
                                                int32_t mode, bool selectValueIds, bool standalone)
{
    Text sql;
    if (standalone) {
        sql += selectValueIds ? L"SELECT p.PropValueID\n" : L"SELECT p.PropID\n";
        sql += L"FROM Property AS p, PropValue AS pv, PropName AS pn\n";
    } else {
        sql += selectValueIds ? L", Property AS p, PropValue AS pv, PropName AS pn\n" : L", PropValue AS pv, PropName AS pn\n";
    }

    if (comparison == L"==" || comparison == L"==^")
        appendCaselessMatch(sql, value, nodeName, comparison == L"==^");
    else if (comparison == L"=~")
        appendContainsMatch(sql, value, nodeName);
    else if (mode >= 5)
        appendFolderMatch(sql, value, property, comparison, mode);
    else if (nodeName.empty() && (value.empty() || isRangeComparison(comparison)))
        appendWholeValue(sql, value, property, comparison);
    else
        appendWordMatch(sql, value, property, nodeName, comparison);

    sql += L"AND p.PropValueID=pv.PropValueID\n";
    sql.AppendFormat(L"AND pn.Text = '%ls' AND p.PropNameID=pn.PropNameID\n", escapeSqlQuotes(property).c_str());
    return sql;
}

std::wstring CMediumProperty::belowValueCondition(const std::wstring& column, const std::wstring& value,
                                                  const std::wstring& property)
{
    const Text literal = likeLiteral(value);
    std::wstring out = L"(";
    for (const wchar_t* separator = levelSeparatorsOf(property); *separator; ++separator) {
        if (out.size() > 1) out += L" OR ";
        // The separator itself may be one of the escaped characters.
        const Text next = likeLiteral(std::wstring(1, *separator));
        out += column + L" LIKE '" + std::wstring(literal) + std::wstring(next) + L"%' ESCAPE '\\'";
    }
    return out + L")";
}

std::wstring CMediumProperty::valueOrBelowCondition(const std::wstring& column, const std::wstring& value,
                                                    const std::wstring& property)
{
    return L"(" + column + L" = '" + std::wstring(escapeSqlQuotes(value)) + L"' OR " +
           belowValueCondition(column, value, property) + L")";
}
