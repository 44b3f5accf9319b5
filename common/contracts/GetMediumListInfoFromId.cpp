#include "kiv/contracts/GetMediumListInfoFromId.h"

#include "kiv/contracts/GetMediumInfoFromId.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

namespace {

constexpr LONG kCountAccessSlot = 2;
constexpr LONG kShareKeysSlot = 3;

} // namespace

void encode(const GetMediumListInfoFromIdRequest& request, VARIANT& out)
{
    HeldVariant wire;
    const bool keys = !request.shareKeys.empty();
    const LONG slots = keys ? kShareKeysSlot + 1 : request.countAccess ? kCountAccessSlot + 1 : 2;
    VUtil::CreateVariantArray(wire.v, slots);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_VARIANT(wire.v, 1, request.mediumIds.get());
    if (request.countAccess || keys)
        VUtil::PutElement_long(wire.v, kCountAccessSlot, request.countAccess.value_or(1));
    if (keys) {
        std::wstring text;
        for (const std::wstring& key : request.shareKeys)
            text += (text.empty() ? L"" : L",") + key;
        VUtil::PutElement_wstring(wire.v, kShareKeysSlot, text);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, GetMediumListInfoFromIdRequest& request)
{
    request.login = VUtil::GetElementWString(wire, 0);
    HeldVariant ids;
    VUtil::GetElement_VARIANT(wire, 1, ids.v);
    request.mediumIds = WireValue::takeOver(ids.v);
    const LONG slots = VUtil::GetArrayLength(wire);
    request.countAccess.reset();
    if (slots > kCountAccessSlot)
        request.countAccess = VUtil::GetElement_long(wire, kCountAccessSlot);
    request.shareKeys =
        slots > kShareKeysSlot ? VUtil::GetElementStringList(wire, kShareKeysSlot) : std::list<std::wstring>();
}

void encode(const GetMediumListInfoFromIdAnswer& answer, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, static_cast<LONG>(answer.media.size()));
    for (std::size_t i = 0; i < answer.media.size(); ++i) {
        if (!answer.media[i])
            continue;
        HeldVariant pairs;
        encodePairs(*answer.media[i], pairs.v);
        VUtil::PutElement_VARIANT(wire.v, static_cast<LONG>(i), pairs.v);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, GetMediumListInfoFromIdAnswer& answer)
{
    answer.media.clear();
    const LONG n = VUtil::GetArrayLength(wire);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant one;
        VUtil::GetElement_VARIANT(wire, i, one.v);
        if (one.v.vt == VT_EMPTY) {
            answer.media.emplace_back();
            continue;
        }
        const MediumInfoAnswer read = MediumInfoAnswer::fromPairs(one.v);
        read.check();
        answer.media.emplace_back(read.pairs());
    }
}

} // namespace kiv::contracts
