#include "kiv/contracts/GetMediumInfoFromId.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

namespace {

constexpr LONG kSharerSlot = 2;
constexpr LONG kShareKeysSlot = 3;

std::wstring joined(const std::list<std::wstring>& keys)
{
    std::wstring text;
    for (const std::wstring& key : keys) {
        if (!text.empty())
            text += L',';
        text += key;
    }
    return text;
}

} // namespace

void encode(const GetMediumInfoFromIdRequest& request, VARIANT& out)
{
    HeldVariant wire;
    const LONG slots = !request.shareKeys.empty() ? kShareKeysSlot + 1 : request.sharer ? kSharerSlot + 1 : 2;
    VUtil::CreateVariantArray(wire.v, slots);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_wstring(wire.v, 1, request.mediumId);
    if (request.sharer)
        VUtil::PutElement_wstring(wire.v, kSharerSlot, *request.sharer);
    if (!request.shareKeys.empty())
        VUtil::PutElement_wstring(wire.v, kShareKeysSlot, joined(request.shareKeys));
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, GetMediumInfoFromIdRequest& request)
{
    request.login = VUtil::GetElementWString(wire, 0);
    request.mediumId = VUtil::GetElementWString(wire, 1);
    request.sharer.reset();
    request.shareKeys = VUtil::GetArrayLength(wire) > kShareKeysSlot ? VUtil::GetElementStringList(wire, kShareKeysSlot)
                                                                     : std::list<std::wstring>();
}

void encodePairs(const MediumInfoAnswer::Pairs& pairs, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        HeldVariant pair;
        VUtil::CreateVariantArray(pair.v, 2);
        VUtil::PutElement_wstring(pair.v, 0, pairs[i].first);
        VUtil::PutElement_wstring(pair.v, 1, pairs[i].second);
        VUtil::PutElement_VARIANT(wire.v, static_cast<LONG>(i), pair.v);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void encode(const GetMediumInfoFromIdAnswer& answer, VARIANT& out) { encodePairs(answer.pairs, out); }

void decode(const VARIANT& wire, GetMediumInfoFromIdAnswer& answer)
{
    const MediumInfoAnswer read = MediumInfoAnswer::fromPairs(wire);
    read.check();
    answer.pairs = read.pairs();
}

} // namespace kiv::contracts
