#include "kiv/store/SearchGroupRecord.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

SearchGroupRecord::SearchGroupRecord(const std::wstring& name, const std::wstring& value, const std::wstring& display,
                                     int32_t count)
    : name{name}, value{value}, display{display}, count{count}
{
}

VARIANT* SearchGroupRecord::toVariant(VARIANT* out) const
{
    // Built aside and handed over whole, so that a failed put leaves out untouched.
    HeldVariant form;
    VUtil::CreateArray(form.v, VT_VARIANT, 5);
    VUtil::PutElement_wstring(form.v, 0, name);
    VUtil::PutElement_wstring(form.v, 1, value);
    VUtil::PutElement_long(form.v, 2, count);
    if (children) {
        HeldVariant list;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(children->size()));
        for (std::size_t i = 0; i < children->size(); ++i) {
            HeldVariant child;
            (*children)[i]->toVariant(&child.v);
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), child.v);
        }
        VUtil::PutElement_VARIANT(form.v, 3, list.v);
    }
    VUtil::PutElement_wstring(form.v, 4, display);
    *out = form.v;
    VariantInit(&form.v);
    return out;
}
