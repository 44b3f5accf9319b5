#pragma once
// The window over a list of groups and the bus form of a group, shared by
// the container browses.

#include "kiv/store/SearchGroupRecord.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/vek/VUtil.h"

#include <cstdint>

namespace group_paging {

/// [name, value, count, children (VT_EMPTY without a child list), display].
inline void toVariant(const SearchGroupRecord& record, VARIANT& out)
{
    VUtil::CreateArray(out, VT_VARIANT, 5);
    VUtil::PutElement_wstring(out, 0, record.name);
    VUtil::PutElement_wstring(out, 1, record.value);
    VUtil::PutElement_long(out, 2, record.count);
    HeldVariant children;
    if (record.children) {
        VUtil::CreateArray(children.v, VT_VARIANT, static_cast<LONG>(record.children->size()));
        LONG index = 0;
        for (const auto& child : *record.children) {
            HeldVariant form;
            toVariant(*child, form.v);
            VUtil::PutElement_VARIANT(children.v, index++, form.v);
        }
    }
    VUtil::PutElement_VARIANT(out, 3, children.v);
    VUtil::PutElement_wstring(out, 4, record.display);
}

/// Puts the records from start on (at most count of them, 0: all; a
/// negative count wants none) into out and releases the list. total gets
/// the number of records, returned the number delivered; without any to
/// deliver out stays as it was.
inline void pageGroups(SearchGroupList& list, VARIANT* out, int32_t start, int32_t count, int32_t* returned,
                       int32_t* total)
{
    *total = static_cast<int32_t>(list.size());
    *returned = 0;
    if (start < 0) start = 0;
    int32_t n = *total - start;
    if (count < 0) n = 0;
    if (count > 0 && count < n) n = count;
    if (n >= 1) {
        VUtil::CreateArray(*out, VT_VARIANT, n);
        for (int32_t i = 0; i < n; ++i) {
            HeldVariant form;
            toVariant(*list[static_cast<std::size_t>(start + i)], form.v);
            VUtil::PutElement_VARIANT(*out, i, form.v);
        }
        *returned = n;
    }
    list.clear();
}

} // namespace group_paging
