#pragma once
// A property name (table PropName, compared with case). Names are never deleted.

#include "kiv/store/CTextTable.h"

class CPropName : public CTextTable {
public:
    /// A name, trimmed.
    CPropName(AutoReleaseConnection* holder, const std::wstring& text);
    /// A name by key.
    CPropName(int64_t id, AutoReleaseConnection* holder);
    ~CPropName() override;
    CPropName(const CPropName&) = default;
    CPropName& operator=(const CPropName&) = default;

    /// Always true: property names stay.
    bool isLinked() override;
};
