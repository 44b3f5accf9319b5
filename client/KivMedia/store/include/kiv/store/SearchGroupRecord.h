#pragma once
// One group of a grouped search's result, with the groups of the next level
// below it.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SearchGroupRecord;
/// The groups of one level, in order; the list owns them.
using SearchGroupList = std::vector<std::unique_ptr<SearchGroupRecord>>;

class SearchGroupRecord {
public:
    /// Copies the texts and the count; no child list.
    SearchGroupRecord(const std::wstring& name, const std::wstring& value, const std::wstring& display, int32_t count);

    /// The group property as the group-by list names it.
    std::wstring name;
    /// The group's value.
    std::wstring value;
    /// The text shown for the group.
    std::wstring display;
    /// Media in the group.
    int32_t count{0};
    /// The groups of the next level, owned; null while the record has none.
    std::unique_ptr<SearchGroupList> children;

    // --- grouped search ---
    /// out (its old content not released) becomes [name, value, count (VT_I4),
    /// children, display]: children an array of the child forms in order (0
    /// elements for an empty list), VT_EMPTY without a list. Returns out.
    VARIANT* toVariant(VARIANT* out) const;
};
