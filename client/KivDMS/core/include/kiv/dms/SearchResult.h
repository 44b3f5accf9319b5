#pragma once
// The answer of a search back-end: the groups and ungrouped items of one
// page, with the totals the source reports.

#include "kiv/dms/SearchProperties.h"

#include <cstdint>
#include <string>
#include <vector>

struct SearchGroup {
    std::wstring field;
    std::wstring value;
    int32_t itemCount{0};
    std::wstring title;
};

struct SearchItem {
    SearchProperties properties;
    std::vector<std::wstring> tags;
};

struct SearchResult {
    int32_t groupCount{0};
    int32_t itemCount{0};
    std::vector<SearchGroup> groups;
    std::vector<SearchItem> items;
};
