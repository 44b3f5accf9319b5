#pragma once
// A property value (table PropValue, compared without case). A value stays while a property, a virtual-folder container
// (as value or media type) or a sort table uses it. A stored value carries its node tree: one named node per piece
// of the value, linked in PropNodeMap, which the search reads.

#include "kiv/store/CTextTable.h"

#include <string>
#include <vector>

class CNode;

class CPropValue : public CTextTable {
public:
    /// A value, trimmed.
    CPropValue(AutoReleaseConnection* holder, const std::wstring& text);
    /// A value by key.
    CPropValue(int64_t id, AutoReleaseConnection* holder);
    /// A value whose key (0: unknown) and text are known.
    CPropValue(AutoReleaseConnection* holder, int64_t id, const std::wstring& text);
    /// A number in decimal.
    CPropValue(AutoReleaseConnection* holder, int64_t value);
    CPropValue(AutoReleaseConnection* holder, int32_t value);
    ~CPropValue() override;
    CPropValue(const CPropValue&) = default;
    CPropValue& operator=(const CPropValue&) = default;

    /// True while a property, a container or a sort table uses the value.
    bool isLinked() override;
    /// The keys of the values that nothing uses, by the same references as isLinked.
    static std::wstring unusedValuesQuery();
    /// Deletes the value and then its node tree, unless it is used. Always 0.
    int32_t removeFromDB() override;
    /// Stores a new value with the node tree of its form for propertyName; an
    /// existing value (in any letter case) is left as it is. 0, or 1 when a node failed.
    virtual int32_t addWithNodes(const std::wstring& propertyName);

    /// Stores node under nodeName (a preset; otherwise the node has no name) and links it. 0, or E_FAIL.
    int32_t addNode(CNode& node, const std::wstring& nodeName);
    /// Unlinks the value's nodes and removes those no other value uses. Always 0.
    int32_t removeNodes();

    /// The forms: each takes the pieces in text order, adds them last piece
    /// first with 1-based positions, and empties the list. 0, or 1 when a node failed.
    int32_t addDateNodes(std::vector<std::wstring>& pieces);
    int32_t addFileNameNodes(std::vector<std::wstring>& pieces);
    int32_t addPathNodes(std::vector<std::wstring>& pieces);
    int32_t addVirtualPathNodes(std::vector<std::wstring>& pieces);
    int32_t addMediaTypeNodes(std::vector<std::wstring>& pieces);
    int32_t addPlainNodes(std::vector<std::wstring>& pieces);

private:
    /// Adds the pieces last first, each under the name nameOf(i, n) gives for its 0-based index i of n.
    template <typename NameOf>
    int32_t addPieces(std::vector<std::wstring>& pieces, NameOf nameOf);
};
