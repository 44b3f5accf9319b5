#pragma once
// A node of the value index: a row of Node made of a node name (the piece's
// role), a node text (the piece) and the piece's position in its value (from
// 1), with the links NodeWordMap of the words of its text (positions from 0).
// Nodes are shared by every value with the same piece in the same role and
// place, words by every node text that contains them; rows go when their
// last user is gone.

#include "kiv/store/CNodeName.h"
#include "kiv/store/CNodeText.h"

#include <cstdint>
#include <string>

class AutoReleaseConnection;

class CNode {
public:
    /// A node for a piece of text at position; its name is empty until set.
    CNode(AutoReleaseConnection* holder, const std::wstring& pieceText, int32_t position);
    /// An existing node by key (for removal and the word refresh).
    CNode(AutoReleaseConnection* holder, int64_t nodeId, int32_t position);
    CNode(const CNode&) = default;
    CNode& operator=(const CNode&) = default;

    /// True while a value uses the node; a database error counts as used.
    virtual bool isLinked();
    virtual ~CNode();
    /// Finds or creates the Node row (a new row gets its word links). 0; 1 when
    /// a word could not be stored (it is left unlinked); E_FAIL when the node
    /// text or the node could not be stored.
    virtual int32_t addToDB();
    /// Unless a value still uses it: deletes the node, then its word links,
    /// the words and the node text that no other node uses. Stops when the
    /// Node row could not be deleted. Always 0.
    virtual int32_t removeFromDB();

    /// The NodeTextID of the stored node, or -1.
    int64_t getTextID();
    /// Rebuilds the word links of a stored node from its stored text, deleting
    /// the words no node contains any more. 0; 1 when a word could not be
    /// stored; E_FAIL on a database error.
    int32_t updateWordMap();

    /// Sets the node's role.
    void setNodeName(const CNodeName& name) { m_nodeName = name; }
    /// The key of the Node row (0: unknown).
    int64_t getNodeID() const { return m_nodeId; }
    /// The piece's position in its value.
    int32_t getPosition() const { return m_position; }
    /// The piece.
    CNodeText& getNodeText() { return m_nodeText; }

private:
    /// Links the words of text to the node from position 0. 0, or 1 when a word could not be stored.
    int32_t linkWords(const std::wstring& text);
    /// The key of the Node row of (name, text, position), or 0.
    int64_t findNode(int64_t nameId, int64_t textId);

    int64_t m_nodeId{0};
    AutoReleaseConnection* m_holder{nullptr};
    CNodeName m_nodeName;
    CNodeText m_nodeText;
    int32_t m_position{0};
};
