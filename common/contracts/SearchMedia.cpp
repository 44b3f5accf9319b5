#include "kiv/contracts/SearchMedia.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/HeldVariant.h"

#include <utility>

namespace kiv::contracts {

namespace {

constexpr LONG kRequestSlots = 7;
constexpr LONG kAnswerSlots = 7;
/// The slots a reader needs: the totals and the three lists.
constexpr LONG kAnswerSlotsRead = 5;

/// Moves value into slot index of an array of VARIANTs (value is left empty).
void moveIntoSlot(VARIANT& array, LONG index, VARIANT& value)
{
    void* data = nullptr;
    if (!array.parray || SafeArrayAccessData(array.parray, &data) != S_OK || !data) {
        VUtil::PutElement_VARIANT(array, index, value);
        return;
    }
    VARIANT& slot = static_cast<VARIANT*>(data)[index];
    VariantClear(&slot);
    slot = value;
    VariantInit(&value);
    SafeArrayUnaccessData(array.parray);
}

LONG numberAt(const VARIANT& wire, LONG index, const wchar_t* error)
{
    HeldVariant value;
    VUtil::GetElement_VARIANT(wire, index, value.v);
    VUtil::checkType(value.v, VT_I4, error);
    return value.v.lVal;
}

/// The text of a slot read in place, which must be a text (message otherwise).
std::wstring textIn(const VARIANT& value, const wchar_t* message)
{
    VUtil::checkType(value, VT_BSTR, message);
    return value.bstrVal ? std::wstring(value.bstrVal) : std::wstring();
}

} // namespace

void encode(const SearchMediaRequest& request, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, request.shareKeys ? kRequestSlots + 1 : kRequestSlots);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_wstring(wire.v, 1, request.query);
    VUtil::PutElement_wstring(wire.v, 2, request.fields);
    VUtil::PutElement_wstring(wire.v, 3, request.groupBy);
    VUtil::PutElement_wstring(wire.v, 4, request.sortBy);
    VUtil::PutElement_long(wire.v, 5, request.start);
    VUtil::PutElement_long(wire.v, 6, request.count);
    if (request.shareKeys) {
        HeldVariant keys;
        VUtil::CreateVariantArray(keys.v, static_cast<LONG>(request.shareKeys->size()));
        for (std::size_t i = 0; i < request.shareKeys->size(); ++i)
            VUtil::PutElement_wstring(keys.v, static_cast<LONG>(i), (*request.shareKeys)[i]);
        VUtil::PutElement_VARIANT(wire.v, kRequestSlots, keys.v);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, SearchMediaRequest& request)
{
    request.login = VUtil::GetElementWString(wire, 0);
    request.query = VUtil::GetElementWString(wire, 1);
    request.fields = VUtil::GetElementWString(wire, 2);
    request.groupBy = VUtil::GetElementWString(wire, 3);
    request.sortBy = VUtil::GetElementWString(wire, 4);
    request.start = VUtil::GetElement_longOrZero(wire, 5);
    request.count = VUtil::GetElement_longOrZero(wire, 6);
    request.shareKeys.reset();
    if (VUtil::GetArrayLength(wire) > kRequestSlots) {
        HeldVariant keys;
        VUtil::GetElement_VARIANT(wire, kRequestSlots, keys.v);
        VUtil::checkType(keys.v, VT_ARRAY | VT_VARIANT, nullptr);
        std::vector<std::wstring> texts;
        const LONG n = VUtil::GetArrayLength(keys.v);
        for (LONG i = 0; i < n; ++i)
            texts.push_back(VUtil::GetElementWString(keys.v, i));
        request.shareKeys = std::move(texts);
    }
}

void relayWithFields(const VARIANT& wire, const std::function<std::wstring(const std::wstring&)>& complete,
                     VARIANT& out)
{
    HeldVariant relayed;
    VariantCopy(&relayed.v, &wire);
    VUtil::PutElement_wstring(relayed.v, 2, complete(VUtil::GetElementWString(relayed.v, 2)));
    VariantClear(&out);
    out = relayed.v;
    VariantInit(&relayed.v);
}

void encode(SearchMediaAnswer&& answer, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, kAnswerSlots);
    VUtil::PutElement_long(wire.v, 0, answer.itemTotal);
    if (answer.groupTotal)
        VUtil::PutElement_long(wire.v, 1, *answer.groupTotal);
    HeldVariant list;
    answer.groups.moveInto(list.v);
    moveIntoSlot(wire.v, 2, list.v);
    answer.fieldNames.moveInto(list.v);
    moveIntoSlot(wire.v, 3, list.v);
    answer.items.moveInto(list.v);
    moveIntoSlot(wire.v, 4, list.v);
    VUtil::PutElement_long(wire.v, 5, answer.indexingState);
    VUtil::PutElement_long(wire.v, 6, answer.monitoringOff);
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(VARIANT& wire, SearchMediaAnswer& answer)
{
    // The refusals' texts are the ones the callers always gave (they end
    // up in their logs and are matched there): they stay as they stand.
    VUtil::checkType(wire, VT_ARRAY | VT_VARIANT, L"SearchMedia: invalid response");
    const LONG slots = VUtil::checkArrayType(wire, VT_VARIANT, kAnswerSlotsRead, true, L"SearchMedia: invalid response");
    answer.itemTotal = numberAt(wire, 0, L"SearchMedia: invalid itemCount");
    HeldVariant groups;
    VUtil::GetElement_VARIANT(wire, 1, groups.v);
    answer.groupTotal = groups.v.vt == VT_I4 ? std::optional<LONG>(groups.v.lVal) : std::nullopt;
    answer.groups = WireValue::takeSlot(wire, 2);
    answer.fieldNames = WireValue::takeSlot(wire, 3);
    answer.items = WireValue::takeSlot(wire, 4);
    answer.indexingState = slots > 5 ? VUtil::GetElement_longOrZero(wire, 5) : 0;
    answer.monitoringOff = slots > 6 ? VUtil::GetElement_longOrZero(wire, 6) : 0;
}

void encode(SearchMediaGroup&& group, VARIANT& out)
{
    // Built aside and handed over whole, so that a failed put leaves out untouched.
    HeldVariant row;
    VUtil::CreateArray(row.v, VT_VARIANT, 5);
    VUtil::PutElement_wstring(row.v, 0, group.field);
    VUtil::PutElement_wstring(row.v, 1, group.value);
    VUtil::PutElement_long(row.v, 2, group.itemCount);
    if (group.subgroups.get().vt != VT_EMPTY) {
        HeldVariant list;
        group.subgroups.moveInto(list.v);
        moveIntoSlot(row.v, 3, list.v);
    }
    VUtil::PutElement_wstring(row.v, 4, group.title);
    VariantClear(&out);
    out = row.v;
    VariantInit(&row.v);
}

void decode(const VARIANT& row, bool fieldNeeded, SearchMediaGroup& group)
{
    // The media server logs these texts for a group it cannot read.
    VUtil::checkArrayType(row, VT_VARIANT, 5, true, L"SearchMedia: invalid group");
    if (row.parray->cDims != 1 || !row.parray->pvData)
        throw VekInvalidParameterException(L"SearchMedia: invalid group");
    const VARIANT* slots = static_cast<const VARIANT*>(row.parray->pvData);
    if (fieldNeeded)
        group.field = textIn(slots[0], L"SearchMedia: invalid groupField");
    else
        group.field = slots[0].vt == VT_BSTR && slots[0].bstrVal ? std::wstring(slots[0].bstrVal) : std::wstring();
    group.value = textIn(slots[1], L"SearchMedia: invalid groupValue");
    VUtil::checkType(slots[2], VT_I4, L"SearchMedia: invalid groupItemCount");
    group.itemCount = slots[2].lVal;
    group.subgroups = WireValue();
    group.title = textIn(slots[4], L"SearchMedia: invalid groupTitle");
}

} // namespace kiv::contracts
