#include "kiv/store/CNode.h"

#include "kiv/store/CWord.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"

#include <vector>

CNode::CNode(AutoReleaseConnection* holder, const std::wstring& pieceText, int32_t position)
    : m_holder(holder), m_nodeText(holder, pieceText), m_position(position)
{
}

CNode::CNode(AutoReleaseConnection* holder, int64_t nodeId, int32_t position)
    : m_nodeId(nodeId), m_holder(holder), m_position(position)
{
}

CNode::~CNode() = default;

int64_t CNode::findNode(int64_t nameId, int64_t textId)
{
    DBKeyCache* keys = m_holder->connection->keyCache();
    if (keys) {
        if (const int64_t known = keys->tuple(DBKeyCache::kNode, nameId, textId, m_position); known > 0)
            return known;
    }
    DBStatement statement = m_holder->connection->GetStatement(
        L"SELECT NodeID FROM `Node` WHERE `NodeNameID`=? AND `NodeTextID`=? AND `Position`=?");
    statement.BindInt64(1, nameId);
    statement.BindInt64(2, textId);
    statement.BindInt(3, m_position);
    const int64_t id = statement.Step() ? statement.ColumnInt64(0) : 0;
    statement.Reset();
    if (keys)
        keys->putTuple(DBKeyCache::kNode, nameId, textId, m_position, id);
    return id;
}

int32_t CNode::linkWords(const std::wstring& text)
{
    TextPieces words;
    splitIntoWords(text, words);
    int32_t result = 0;
    int32_t position = 0;
    for (const std::wstring& piece : words) {
        CWord word(m_holder, piece);
        if (word.addToDB() != 0)
            result = 1;
        const int64_t wordId = word.getID();
        // A word that could not be stored has no key to link: a link to -1
        // would match nothing and never be cleaned up.
        if (wordId > 0) {
            DBStatement statement = m_holder->connection->GetStatement(
                L"INSERT OR REPLACE INTO `NodeWordMap`(`WordID`,`Position`,`NodeID`) VALUES (?, ?, ?)");
            statement.BindInt64(1, wordId);
            statement.BindInt(2, position);
            statement.BindInt64(3, m_nodeId);
            statement.Step();
            statement.Reset();
        } else {
            result = 1;
        }
        ++position;
    }
    return result;
}

int32_t CNode::addToDB()
{
    if (!m_holder || !m_holder->connection)
        return E_FAIL;
    try {
        int64_t nameId = m_nodeName.getID();
        if (nameId < 0)
            nameId = 0;
        if (m_nodeText.storeRow() < 0) {
            logError(L"*** CNode::addToDB :failed to add node text !!!");
            return E_FAIL;
        }
        const int64_t textId = m_nodeText.getID();
        // A batch's keys know every node the transaction has met: one they do
        // not know is most likely new, so the insert comes first.
        const DBKeyCache* batch = m_holder->connection->keyCache();
        if (const int64_t found = batch ? batch->tuple(DBKeyCache::kNode, nameId, textId, m_position)
                                        : findNode(nameId, textId);
            found > 0)
            m_nodeId = found;
        if (m_nodeId > 0)
            return 0;
        // Replacing an equal row would give the node a new key under the
        // values that link to it: keep it and look the key up.
        DBStatement insert = m_holder->connection->GetStatement(
            L"INSERT OR IGNORE INTO `Node`(`NodeNameID`,`NodeTextID`,`Position`) VALUES (?, ?, ?)");
        insert.BindInt64(1, nameId);
        insert.BindInt64(2, textId);
        insert.BindInt(3, m_position);
        insert.Step();
        insert.Reset();
        DBConnection* connection = m_holder->connection;
        if (connection->Changes() == 1) {
            m_nodeId = connection->LastInsertRowId();
            if (DBKeyCache* keys = connection->keyCache())
                keys->putTuple(DBKeyCache::kNode, nameId, textId, m_position, m_nodeId);
        } else {
            m_nodeId = findNode(nameId, textId);
            // The node was there before the batch's insert: it has its words.
            if (batch && m_nodeId > 0)
                return 0;
        }
        if (m_nodeId <= 0) {
            logError(L"*** CNode::addToDB : node not stored");
            return E_FAIL;
        }
        return linkWords(m_nodeText.getText());
    } catch (const SQLException& e) {
        logError(L"*** CNode::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CNode::updateWordMap()
{
    if (m_nodeId <= 0 || !m_holder || !m_holder->connection)
        return 0;
    try {
        DBConnection* connection = m_holder->connection;
        std::wstring text;
        {
            DBStatement statement =
                connection->GetStatement(L"SELECT Text FROM Node NATURAL JOIN NodeText WHERE NodeID=?");
            statement.BindInt64(1, m_nodeId);
            if (statement.Step())
                text = statement.ColumnText(0);
            statement.Reset();
        }
        std::vector<int64_t> wordIds;
        {
            DBStatement statement = connection->GetStatement(L"SELECT WordID FROM NodeWordMap WHERE NodeID=?");
            statement.BindInt64(1, m_nodeId);
            while (statement.Step())
                wordIds.push_back(statement.ColumnInt64(0));
            statement.Reset();
        }
        {
            DBStatement statement = connection->GetStatement(L"DELETE FROM NodeWordMap WHERE NodeID=?");
            statement.BindInt64(1, m_nodeId);
            statement.Step();
            statement.Reset();
        }
        for (int64_t id : wordIds)
            CWord(m_holder, id).removeFromDB();
        return linkWords(text);
    } catch (const SQLException& e) {
        logError(L"*** CNode::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CNode::removeFromDB()
{
    if (m_nodeId <= 0 || !m_holder || !m_holder->connection || isLinked())
        return 0;
    DBConnection* connection = m_holder->connection;
    m_nodeText.setID(getTextID());
    m_nodeText.setHolder(m_holder);
    try {
        DBStatement statement = connection->GetStatement(L"DELETE FROM `Node` WHERE NodeID=? ");
        statement.BindInt64(1, m_nodeId);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CNode::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
        // The node is still there: its word links and text stay with it.
        return 0;
    }
    std::vector<CWord> words;
    try {
        DBStatement statement = connection->GetStatement(L"SELECT WordID FROM NodeWordMap WHERE NodeID=? ");
        statement.BindInt64(1, m_nodeId);
        while (statement.Step())
            words.emplace_back(m_holder, statement.ColumnInt64(0));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CNode::removeFromDB : statement 2 threw exception : %ls", e.getMessage().c_str());
    }
    try {
        for (CWord& word : words) {
            DBStatement statement = connection->GetStatement(L"DELETE FROM `NodeWordMap` WHERE NodeID=? AND WordID=? ");
            statement.BindInt64(1, m_nodeId);
            statement.BindInt64(2, word.getID());
            statement.Step();
            statement.Reset();
            word.removeFromDB();
        }
    } catch (const SQLException& e) {
        logError(L"*** CNode::removeFromDB : statement 3 threw exception : %ls", e.getMessage().c_str());
    }
    m_nodeText.removeFromDB();
    return 0;
}

bool CNode::isLinked()
{
    if (m_nodeId <= 0 || !m_holder || !m_holder->connection)
        return false;
    try {
        DBStatement statement =
            m_holder->connection->GetStatement(L"SELECT PropValueID FROM `PropNodeMap` WHERE NodeID=? ");
        statement.BindInt64(1, m_nodeId);
        const bool found = statement.Step();
        statement.Reset();
        return found;
    } catch (const SQLException& e) {
        logError(L"*** CNode::isLinked : statement threw exception : %ls", e.getMessage().c_str());
        // Unknown is not unused: a node that a value may still use stays.
        return true;
    }
}

int64_t CNode::getTextID()
{
    if (m_nodeId <= 0 || !m_holder || !m_holder->connection)
        return -1;
    try {
        DBStatement statement = m_holder->connection->GetStatement(L"SELECT NodeTextID FROM `Node` WHERE NodeID=? ");
        statement.BindInt64(1, m_nodeId);
        const int64_t id = statement.Step() ? statement.ColumnInt64(0) : -1;
        statement.Reset();
        return id;
    } catch (const SQLException& e) {
        logError(L"CNode::getTextID() : statement threw exception : %ls", e.getMessage().c_str());
        return -1;
    }
}
