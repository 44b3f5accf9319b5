#pragma once
// An indexed root folder (table RootPath, compared without case, so two folders that differ only in letter case share
// one row).

#include "kiv/store/CTextTable.h"

class CRootPath : public CTextTable {
public:
    /// A folder, trimmed.
    CRootPath(AutoReleaseConnection* holder, const std::wstring& text);
    /// A folder with its key.
    CRootPath(AutoReleaseConnection* holder, int64_t id, const std::wstring& text);
    ~CRootPath() override;
    CRootPath(const CRootPath&) = default;
    CRootPath& operator=(const CRootPath&) = default;

    /// True while the folder still has a media type.
    bool isLinked() override;
};
