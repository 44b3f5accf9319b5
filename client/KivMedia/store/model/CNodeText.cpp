#include "kiv/store/CNodeText.h"

CNodeText::CNodeText() : CTextTable(L"NodeText") {}

CNodeText::CNodeText(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"NodeText") {}

CNodeText::~CNodeText() = default;

bool CNodeText::isLinked()
{
    return hasRows(L"SELECT NodeID FROM `Node` WHERE NodeTextID=? ", 1, L"CNodeText::isLinked()");
}
