#pragma once
// A property value (table PropValue, compared without case). A value stays while a property, a virtual-folder container
// (as value or media type) or a sort table uses it.

#include "kiv/store/CTextTable.h"

class CPropValue : public CTextTable {
public:
    /// A value, trimmed.
    CPropValue(AutoReleaseConnection* holder, const std::wstring& text);
    /// A value by key.
    CPropValue(int64_t id, AutoReleaseConnection* holder);
    /// A number in decimal.
    CPropValue(AutoReleaseConnection* holder, int64_t value);
    CPropValue(AutoReleaseConnection* holder, int32_t value);
    ~CPropValue() override;
    CPropValue(const CPropValue&) = default;
    CPropValue& operator=(const CPropValue&) = default;

    /// True while a property, a container or a sort table uses the value.
    bool isLinked() override;
};
