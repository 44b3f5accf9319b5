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

} // namespace kiv::contracts
