#pragma once
// One entry of a parsed sortBy or groupBy list.

#include <cstdint>
#include <string>

struct SortRule {
    /// The property the entry names.
    std::wstring name;
    /// Sort flags for sortBy, the group field's kind for groupBy.
    int32_t flags{0};
};
