#include "kiv/store/SearchGroupRecord.h"

#include "kiv/contracts/SearchMedia.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <utility>

SearchGroupRecord::SearchGroupRecord(const std::wstring& name, const std::wstring& value, const std::wstring& display,
                                     int32_t count)
    : name{name}, value{value}, display{display}, count{count}
{
}

VARIANT* SearchGroupRecord::toVariant(VARIANT* out) const
{
    kiv::contracts::SearchMediaGroup group;
    group.field = name;
    group.value = value;
    group.itemCount = count;
    group.title = display;
    if (children) {
        HeldVariant list;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(children->size()));
        for (std::size_t i = 0; i < children->size(); ++i) {
            HeldVariant child;
            (*children)[i]->toVariant(&child.v);
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), child.v);
        }
        group.subgroups = kiv::contracts::WireValue::takeOver(list.v);
    }
    // Built aside and handed over whole, so that a failed put leaves out untouched.
    HeldVariant form;
    kiv::contracts::encode(std::move(group), form.v);
    *out = form.v;
    VariantInit(&form.v);
    return out;
}
