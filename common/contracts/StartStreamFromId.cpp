#include "kiv/contracts/StartStreamFromId.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <algorithm>

namespace {

constexpr LONG kRequestSlots = 19;
constexpr LONG kAnswerSlots = 9;

void copySlot(const VARIANT& in, LONG index, HeldVariant& out)
{
    VariantClear(&out.v);
    VUtil::GetElement_VARIANT(in, index, out.v);
}

/// The slot where it lies, or null when in has no such slot.
const VARIANT* slotInPlace(const VARIANT& in, LONG index)
{
    if (in.vt != (VT_ARRAY | VT_VARIANT) || !in.parray || in.parray->cDims != 1 ||
        index >= static_cast<LONG>(in.parray->rgsabound[0].cElements))
        return nullptr;
    return static_cast<const VARIANT*>(in.parray->pvData) + index;
}

} // namespace

void StartStreamFromIdRequest::encode(VARIANT& in) const
{
    VariantClear(&in);
    VUtil::CreateArray(in, VT_VARIANT, kRequestSlots);
    VUtil::PutElement_wstring(in, 0, login);
    VUtil::PutElement_long(in, 1, streamId);
    VUtil::PutElement_wstring(in, 2, sessionKey);
    VUtil::PutElement_wstring(in, 3, mediumId);
    VUtil::PutElement_long(in, 4, startIndex);
    VUtil::PutElement_long(in, 5, startOffset);
    VUtil::PutElement_VARIANT(in, 6, deviceInfo.v);
    VUtil::PutElement_wstring(in, 7, sharer);
    VUtil::PutElement_bool(in, 8, audioOnly);
    VUtil::PutElement_VARIANT(in, 9, bitrates.v);
    if (recordingSeconds != 0)
        VUtil::PutElement_long(in, 10, recordingSeconds);
    if (!destination.empty())
        VUtil::PutElement_wstring(in, 11, destination);
    if (!date.empty())
        VUtil::PutElement_wstring(in, 12, date);
    if (overlayMs != 0)
        VUtil::PutElement_long(in, 13, overlayMs);
    if (!overlayText1.empty())
        VUtil::PutElement_wstring(in, 14, overlayText1);
    if (!overlayText2.empty())
        VUtil::PutElement_wstring(in, 15, overlayText2);
    if (!overlayPicture.empty())
        VUtil::PutElement_wstring(in, 16, overlayPicture);
    VUtil::PutElement_bool(in, 17, keepOtherSessions);
    VUtil::PutElement_VARIANT(in, 18, streamSpecifications.v);
}

void StartStreamFromIdRequest::decode(const VARIANT& in)
{
    login = VUtil::GetElementWString(in, 0);
    streamId = VUtil::GetElement_long(in, 1);
    sessionKey = VUtil::GetElementWString(in, 2);
    mediumId = VUtil::GetElementWString(in, 3);
    startIndex = VUtil::GetElement_longOrZero(in, 4);
    startOffset = VUtil::GetElement_longOrZero(in, 5);
    copySlot(in, 6, deviceInfo);
    sharer = VUtil::GetElementWString(in, 7);
    audioOnly = VUtil::GetElement_boolLenient(in, 8);
    copySlot(in, 9, bitrates);
    const LONG count = VUtil::GetArrayLength(in);
    recordingSeconds = count > 10 ? VUtil::GetElement_longOrZero(in, 10) : 0;
    destination = count > 11 ? VUtil::GetElementWString(in, 11) : std::wstring();
    date = count > 12 ? VUtil::GetElementWString(in, 12) : std::wstring();
    overlayMs = count > 13 ? VUtil::GetElement_longOrZero(in, 13) : 0;
    overlayText1 = count > 14 ? VUtil::GetElementWString(in, 14) : std::wstring();
    overlayText2 = count > 15 ? VUtil::GetElementWString(in, 15) : std::wstring();
    overlayPicture = count > 16 ? VUtil::GetElementWString(in, 16) : std::wstring();
    keepOtherSessions = count > 17 && VUtil::GetElement_boolLenient(in, 17);
    VariantClear(&streamSpecifications.v);
    if (count > 18)
        VUtil::GetElement_VARIANT(in, 18, streamSpecifications.v);
}

void StartStreamFromIdAnswer::encode(VARIANT& out) const
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, kAnswerSlots);
    VUtil::PutElement_wstring(out, 0, host);
    VUtil::PutElement_long(out, 1, port);
    VUtil::PutElement_long(out, 2, engineNumber);
    VUtil::PutElement_long(out, 3, durationMs);
    VUtil::PutElement_long(out, 4, seekable ? 1 : 0);
    VUtil::PutElement_bool(out, 5, singleInstance);
    VUtil::PutElement_bool(out, 6, skipsDecoding);
    VUtil::PutElement_wstring(out, 7, extraQuery);
    VUtil::PutElement_VARIANT(out, 8, specification.v);
}

void StartStreamFromIdAnswer::relay(const VARIANT& engineAnswer, const VARIANT& specification, VARIANT& out)
{
    // The specification takes the last slot, so the answer has at least one.
    const LONG n = std::max<LONG>(VUtil::GetArrayLength(engineAnswer), 1);
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, n);
    for (LONG i = 0; i + 1 < n; ++i) {
        HeldVariant value;
        VUtil::GetElement_VARIANT(engineAnswer, i, value.v);
        VUtil::PutElement_VARIANT(answer.v, i, value.v);
    }
    VUtil::PutElement_VARIANT(answer.v, n - 1, specification);
    VariantClear(&out);
    out = answer.v;
    VariantInit(&answer.v);
}

void StartStreamFromIdAnswer::decode(const VARIANT& answer)
{
    host = VUtil::GetElementWString(answer, 0);
    port = VUtil::GetElement_long(answer, 1);
    const VARIANT* number = slotInPlace(answer, 2);
    engineNumber = number && number->vt == VT_I4 ? number->lVal : 0;
    durationMs = VUtil::GetElement_long(answer, 3);
    seekable = VUtil::GetElement_long(answer, 4) > 0;
    const VARIANT* single = slotInPlace(answer, 5);
    singleInstance = single && single->vt == VT_BOOL && single->boolVal != VARIANT_FALSE;
    skipsDecoding = false;
    try {
        skipsDecoding = VUtil::GetBoolElement(answer, 6);
    } catch (const VekInvalidParameterException&) {
    }
    extraQuery.clear();
    try {
        extraQuery = VUtil::GetElementWString(answer, 7);
    } catch (const VekInvalidParameterException&) {
    }
    copySlot(answer, 8, specification);
}

void StartStreamFromIdRefusal::encode(VARIANT& out) const
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, 1);
    VUtil::PutElement_wstring(out, 0, reason);
}

void StartStreamFromIdRefusal::decode(const VARIANT& answer)
{
    reason.clear();
    try {
        reason = VUtil::GetElementWString(answer, 0);
    } catch (const VekException&) {
    }
}
