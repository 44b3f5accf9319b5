#include "kiv/store/CNodeName.h"

CNodeName::CNodeName() : CTextTable(L"NodeName") {}

CNodeName::CNodeName(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"NodeName") {}

CNodeName::~CNodeName() = default;

bool CNodeName::isLinked() { return true; }
