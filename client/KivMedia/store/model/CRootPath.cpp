#include "kiv/store/CRootPath.h"

CRootPath::CRootPath(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"RootPath") {}

CRootPath::CRootPath(AutoReleaseConnection* holder, int64_t id, const std::wstring& text)
    : CTextTable(holder, id, text, L"RootPath")
{
}

CRootPath::~CRootPath() = default;

bool CRootPath::isLinked()
{
    return hasRows(L"SELECT RootPathID FROM `RootPathTypes` WHERE RootPathID=? ", 1, L"CRootPath::isLinked()");
}
