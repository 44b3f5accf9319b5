#include "kiv/store/CPropValue.h"

#include "kiv/search/PropertyKinds.h"
#include "kiv/store/AutoReleaseConnection.h"
#include "kiv/store/CNode.h"
#include "kiv/store/CNodeName.h"
#include "kiv/store/DBConnection.h"
#include "kiv/store/DBStatement.h"
#include "kiv/store/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"

#include <locale>

namespace {

// The properties, the containers (as value or as media type) and the 19 sort
// tables; every parameter is the value's key.
constexpr const wchar_t* kLinkQuery =
    L"SELECT PropValueID FROM `Property` WHERE PropValueID=? UNION SELECT PropValueID FROM `Containers` WHERE "
    L"PropValueID=? OR MediaTypeID=? UNION SELECT PropValueID FROM Medium_artist WHERE PropValueID=? UNION SELECT "
    L"PropValueID FROM Medium_album WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_bitrate WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_country WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_creationDate WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_duration WHERE PropValueID=? "
    L"UNION SELECT PropValueID FROM Medium_durationType WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_genre WHERE PropValueID=? UNION "
    L"SELECT PropValueID FROM Medium_importedDate WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_mediaType WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_rating WHERE PropValueID=? UNION "
    L"SELECT PropValueID FROM Medium_sizeType WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_title WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_trackNumber WHERE PropValueID=? UNION SELECT PropValueID "
    L"FROM Medium_virtualPath WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_volumeNumber WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_width WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_year WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_yearDecade WHERE PropValueID=? LIMIT 1";
constexpr int kLinkParameters = 22;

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

bool CPropValue::isLinked() { return hasRows(kLinkQuery, kLinkParameters, L"CPropValue::isLinked()"); }

int32_t CPropValue::addWithNodes(const std::wstring& propertyName)
{
    // An existing value (in any letter case) already has its node tree.
    if (getID() >= 0)
        return 0;
    insertMissing();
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
