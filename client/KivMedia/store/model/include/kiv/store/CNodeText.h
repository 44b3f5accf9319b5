#pragma once
// A node text (table NodeText, compared without case): the piece of a value that a node holds.

#include "kiv/store/CTextTable.h"

class CNodeText : public CTextTable {
public:
    /// No holder, no text.
    CNodeText();
    /// A text, trimmed.
    CNodeText(AutoReleaseConnection* holder, const std::wstring& text);
    ~CNodeText() override;
    CNodeText(const CNodeText&) = default;
    CNodeText& operator=(const CNodeText&) = default;

    /// True while a node has this text.
    bool isLinked() override;
};
