#include "kiv/store/CPropValue.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/store/CNode.h"
#include "kiv/store/CNodeName.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"

#include <locale>

namespace {

// Every column that refers to a value: the properties, the containers (as
// value or as media type) and the 19 sort tables. A value is in use while any
// of them names it; the link test and the clean-up of unused values both read
// this one list.
struct ValueReference {
    const wchar_t* table;
    const wchar_t* column;
};
constexpr ValueReference kValueReferences[] = {
    {L"Property", L"PropValueID"},           {L"Containers", L"PropValueID"},
    {L"Containers", L"MediaTypeID"},         {L"Medium_artist", L"PropValueID"},
    {L"Medium_album", L"PropValueID"},       {L"Medium_bitrate", L"PropValueID"},
    {L"Medium_country", L"PropValueID"},     {L"Medium_creationDate", L"PropValueID"},
    {L"Medium_duration", L"PropValueID"},    {L"Medium_durationType", L"PropValueID"},
    {L"Medium_genre", L"PropValueID"},       {L"Medium_importedDate", L"PropValueID"},
    {L"Medium_mediaType", L"PropValueID"},   {L"Medium_rating", L"PropValueID"},
    {L"Medium_sizeType", L"PropValueID"},    {L"Medium_title", L"PropValueID"},
    {L"Medium_trackNumber", L"PropValueID"}, {L"Medium_virtualPath", L"PropValueID"},
    {L"Medium_volumeNumber", L"PropValueID"}, {L"Medium_width", L"PropValueID"},
    {L"Medium_year", L"PropValueID"},        {L"Medium_yearDecade", L"PropValueID"},
};
constexpr int kLinkParameters = static_cast<int>(sizeof(kValueReferences) / sizeof(kValueReferences[0]));

/// One row when any reference names the value; every parameter is its key.
const std::wstring& linkQuery()
{
    static const std::wstring query = [] {
        std::wstring sql;
        for (const ValueReference& reference : kValueReferences) {
            sql += sql.empty() ? L"" : L" UNION ALL ";
            sql += std::wstring(L"SELECT 1 FROM `") + reference.table + L"` WHERE `" + reference.column + L"`=?";
        }
        return sql + L" LIMIT 1";
    }();
    return query;
}

constexpr const wchar_t* kLinkNode = L"INSERT OR REPLACE INTO `PropNodeMap`(`PropValueID`,`NodeID`) VALUES (?, ?)";
constexpr const wchar_t* kDeleteValue = L"DELETE FROM `PropValue` WHERE PropValueID=? ";
constexpr const wchar_t* kNodesOfValue = L"SELECT NodeID FROM `PropNodeMap` WHERE PropValueID=? ";
constexpr const wchar_t* kUnlinkNode = L"DELETE FROM `PropNodeMap` WHERE PropValueID=? AND NodeID=? ";

const wchar_t* const kDateNames[] = {L"year", L"month", L"day", L"hour", L"minute", L"second"};

std::wstring lowerClassic(const std::wstring& text)
{
    std::wstring out(text);
    const std::locale& classic = std::locale::classic();
    for (wchar_t& c : out)
        c = std::tolower(c, classic);
    return out;
}


} // namespace

CPropValue::CPropValue(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"PropValue")
{
}

CPropValue::CPropValue(AutoReleaseConnection* holder, int64_t id, const std::wstring& text)
    : CTextTable(holder, id, text, L"PropValue")
{
}

CPropValue::CPropValue(int64_t id, AutoReleaseConnection* holder) : CTextTable(id, holder, L"PropValue") {}

CPropValue::CPropValue(AutoReleaseConnection* holder, int64_t value) : CTextTable(holder, value, L"PropValue") {}

CPropValue::CPropValue(AutoReleaseConnection* holder, int32_t value) : CTextTable(holder, value, L"PropValue") {}

CPropValue::~CPropValue() = default;

bool CPropValue::isLinked() { return hasRows(linkQuery(), kLinkParameters, L"CPropValue::isLinked()"); }

std::wstring CPropValue::unusedValuesQuery()
{
    std::wstring used;
    for (const ValueReference& reference : kValueReferences) {
        used += used.empty() ? L"" : L" UNION ";
        used += std::wstring(L"SELECT `") + reference.column + L"` FROM `" + reference.table + L"` WHERE `" +
                reference.column + L"` IS NOT NULL";
    }
    return L"SELECT PropValueID FROM PropValue WHERE PropValueID NOT IN (" + used + L")";
}

int32_t CPropValue::addWithNodes(const std::wstring& propertyName)
{
    // An existing value (in any letter case) already has its node tree.
    // Without a connection the value is neither stored nor looked up.
    if (!canRun() || storeRow() != 1)
        return 0;
    const std::wstring name = lowerClassic(propertyName);
    TextPieces pieces;
    if (isDateProperty(name)) {
        splitFieldsBySeparators(m_text, pieces);
        return addDateNodes(pieces);
    }
    if (name == L"filename") {
        splitFileName(m_text, pieces);
        return addFileNameNodes(pieces);
    }
    if (name == L"path" || name == L"url") {
        splitPathLevels(m_text, pieces);
        return addPathNodes(pieces);
    }
    if (name == L"virtualpath") {
        splitVirtualPath(m_text, pieces);
        return addVirtualPathNodes(pieces);
    }
    if (name == L"mediatype") {
        splitMediaType(m_text, pieces);
        return addMediaTypeNodes(pieces);
    }
    normalizePropertyValue(propertyName, m_text, pieces);
    return addPlainNodes(pieces);
}

int32_t CPropValue::addNode(CNode& node, const std::wstring& nodeName)
{
    // Node names are the presets of the schema: a missing one is reported
    // and the node keeps no name.
    CNodeName name(m_holder, nodeName);
    if (name.getID() > 0)
        node.setNodeName(name);
    else
        logWarn(L"****** Node name not found !!!\n\t\t%ls", nodeName.c_str());
    if (node.addToDB() < 0) {
        logError(L"*** CPropValue::addNode : can't add node !!!\n\t\t%ls", node.getNodeText().getText().c_str());
        return E_FAIL;
    }
    if (!canRun())
        return E_FAIL;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kLinkNode);
        statement.BindInt64(1, m_id);
        statement.BindInt64(2, node.getNodeID() > 0 ? node.getNodeID() : -1);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CPropValue::addNode : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

template <typename NameOf>
int32_t CPropValue::addPieces(std::vector<std::wstring>& pieces, NameOf nameOf)
{
    const size_t count = pieces.size();
    int32_t result = 0;
    while (!pieces.empty()) {
        const size_t index = pieces.size() - 1;
        CNode node(m_holder, pieces.back(), static_cast<int32_t>(index + 1));
        pieces.pop_back();
        if (addNode(node, nameOf(index, count)) != 0)
            result = 1;
    }
    return result;
}

int32_t CPropValue::addDateNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t i, size_t) { return std::wstring(i < 6 ? kDateNames[i] : L""); });
}

int32_t CPropValue::addFileNameNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t i, size_t n) {
        const size_t k = n - 1 - i;
        return std::wstring(k == 0 ? L"extension" : k == 1 ? L"filename" : L"");
    });
}

int32_t CPropValue::addPathNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t i, size_t n) {
        const size_t k = n - 1 - i;
        if (i == 0)
            return std::wstring(L"root");
        return std::wstring(k == 0 ? L"extension" : k == 1 ? L"filename" : k == 2 ? L"directory" : L"");
    });
}

int32_t CPropValue::addVirtualPathNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t i, size_t n) {
        return std::wstring(i == 0 ? L"root" : i == n - 1 ? L"directory" : L"folder");
    });
}

int32_t CPropValue::addMediaTypeNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t i, size_t) { return std::wstring(i == 0 ? L"root" : L""); });
}

int32_t CPropValue::addPlainNodes(std::vector<std::wstring>& pieces)
{
    return addPieces(pieces, [](size_t, size_t) { return std::wstring(); });
}

int32_t CPropValue::removeFromDB()
{
    if (getID() <= 0 || isLinked() || !canRun())
        return 0;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kDeleteValue);
        statement.BindInt64(1, m_id);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CPropValue::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
        // The value stays: it keeps its node tree, or the search could no
        // longer find it.
        return 0;
    }
    removeNodes();
    return 0;
}

int32_t CPropValue::removeNodes()
{
    if (m_id <= 0 || !canRun())
        return 0;
    std::vector<CNode> nodes;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kNodesOfValue);
        statement.BindInt64(1, m_id);
        while (statement.Step())
            nodes.emplace_back(m_holder, statement.ColumnInt64(0), 0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CPropValue::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
    }
    for (CNode& node : nodes) {
        try {
            DBStatement statement = m_holder->connection->GetStatement(kUnlinkNode);
            statement.BindInt64(1, m_id);
            statement.BindInt64(2, node.getNodeID() > 0 ? node.getNodeID() : -1);
            statement.Step();
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"CPropValue::removeFromDB : statement 2 threw exception : %ls", e.getMessage().c_str());
            return 0;
        }
        node.removeFromDB();
    }
    return 0;
}
