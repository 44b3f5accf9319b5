#pragma once
// A node name (table NodeName: the role of a piece). Names are never deleted.

#include "kiv/store/CTextTable.h"

class CNodeName : public CTextTable {
public:
    /// No holder, no text.
    CNodeName();
    /// A name, trimmed.
    CNodeName(AutoReleaseConnection* holder, const std::wstring& text);
    ~CNodeName() override;
    CNodeName(const CNodeName&) = default;
    CNodeName& operator=(const CNodeName&) = default;

    /// Always true: node names stay.
    bool isLinked() override;
};
