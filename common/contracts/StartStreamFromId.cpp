#include "kiv/contracts/StartStreamFromId.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/HeldVariant.h"

#include <algorithm>

namespace kiv::contracts {

namespace {

constexpr LONG kRequestSlots = 19;
constexpr LONG kAnswerSlots = 9;

/// The slot where it lies, or null when wire has no such slot.
const VARIANT* slotInPlace(const VARIANT& wire, LONG index)
{
    if (wire.vt != (VT_ARRAY | VT_VARIANT) || !wire.parray || wire.parray->cDims != 1 ||
        index >= static_cast<LONG>(wire.parray->rgsabound[0].cElements))
        return nullptr;
    return static_cast<const VARIANT*>(wire.parray->pvData) + index;
}

void handOver(HeldVariant& wire, VARIANT& out)
{
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

} // namespace

void encode(const StartStreamFromIdRequest& request, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, kRequestSlots);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_long(wire.v, 1, request.streamId);
    VUtil::PutElement_wstring(wire.v, 2, request.sessionKey);
    VUtil::PutElement_wstring(wire.v, 3, request.mediumId);
    VUtil::PutElement_long(wire.v, 4, request.startIndex);
    VUtil::PutElement_long(wire.v, 5, request.startOffset);
    VUtil::PutElement_VARIANT(wire.v, 6, request.deviceInfo.get());
    VUtil::PutElement_wstring(wire.v, 7, request.sharer);
    VUtil::PutElement_bool(wire.v, 8, request.audioOnly);
    VUtil::PutElement_VARIANT(wire.v, 9, request.bitrates.get());
    if (request.recordingSeconds != 0)
        VUtil::PutElement_long(wire.v, 10, request.recordingSeconds);
    if (!request.destination.empty())
        VUtil::PutElement_wstring(wire.v, 11, request.destination);
    if (!request.date.empty())
        VUtil::PutElement_wstring(wire.v, 12, request.date);
    if (request.overlayMs != 0)
        VUtil::PutElement_long(wire.v, 13, request.overlayMs);
    if (!request.overlayText1.empty())
        VUtil::PutElement_wstring(wire.v, 14, request.overlayText1);
    if (!request.overlayText2.empty())
        VUtil::PutElement_wstring(wire.v, 15, request.overlayText2);
    if (!request.overlayPicture.empty())
        VUtil::PutElement_wstring(wire.v, 16, request.overlayPicture);
    VUtil::PutElement_bool(wire.v, 17, request.keepOtherSessions);
    VUtil::PutElement_VARIANT(wire.v, 18, request.streamSettings.get());
    handOver(wire, out);
}

void decode(const VARIANT& wire, StartStreamFromIdRequest& request)
{
    request.login = VUtil::GetElementWString(wire, 0);
    request.streamId = VUtil::GetElement_long(wire, 1);
    request.sessionKey = VUtil::GetElementWString(wire, 2);
    request.mediumId = VUtil::GetElementWString(wire, 3);
    request.startIndex = VUtil::GetElement_longOrZero(wire, 4);
    request.startOffset = VUtil::GetElement_longOrZero(wire, 5);
    VUtil::GetElement_VARIANT(wire, 6, request.deviceInfo.edit());
    request.sharer = VUtil::GetElementWString(wire, 7);
    request.audioOnly = VUtil::GetElement_boolLenient(wire, 8);
    VUtil::GetElement_VARIANT(wire, 9, request.bitrates.edit());
    const LONG count = VUtil::GetArrayLength(wire);
    request.recordingSeconds = count > 10 ? VUtil::GetElement_longOrZero(wire, 10) : 0;
    request.destination = count > 11 ? VUtil::GetElementWString(wire, 11) : std::wstring();
    request.date = count > 12 ? VUtil::GetElementWString(wire, 12) : std::wstring();
    request.overlayMs = count > 13 ? VUtil::GetElement_longOrZero(wire, 13) : 0;
    request.overlayText1 = count > 14 ? VUtil::GetElementWString(wire, 14) : std::wstring();
    request.overlayText2 = count > 15 ? VUtil::GetElementWString(wire, 15) : std::wstring();
    request.overlayPicture = count > 16 ? VUtil::GetElementWString(wire, 16) : std::wstring();
    request.keepOtherSessions = count > 17 && VUtil::GetElement_boolLenient(wire, 17);
    request.streamSettings = WireValue();
    if (count > 18)
        VUtil::GetElement_VARIANT(wire, 18, request.streamSettings.edit());
}

void encode(const StartStreamFromIdAnswer& answer, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, kAnswerSlots);
    VUtil::PutElement_wstring(wire.v, 0, answer.host);
    VUtil::PutElement_long(wire.v, 1, answer.port);
    VUtil::PutElement_long(wire.v, 2, answer.engineNumber);
    VUtil::PutElement_long(wire.v, 3, answer.durationMs);
    VUtil::PutElement_long(wire.v, 4, answer.seekable ? 1 : 0);
    VUtil::PutElement_bool(wire.v, 5, answer.singleInstance);
    VUtil::PutElement_bool(wire.v, 6, answer.skipsDecoding);
    VUtil::PutElement_wstring(wire.v, 7, answer.extraQuery);
    VUtil::PutElement_VARIANT(wire.v, 8, answer.streamSettings.get());
    handOver(wire, out);
}

void decode(const VARIANT& wire, StartStreamFromIdAnswer& answer)
{
    answer.host = VUtil::GetElementWString(wire, 0);
    answer.port = VUtil::GetElement_long(wire, 1);
    const VARIANT* number = slotInPlace(wire, 2);
    answer.engineNumber = number && number->vt == VT_I4 ? number->lVal : 0;
    answer.durationMs = VUtil::GetElement_long(wire, 3);
    answer.seekable = VUtil::GetElement_long(wire, 4) > 0;
    const VARIANT* single = slotInPlace(wire, 5);
    answer.singleInstance = single && single->vt == VT_BOOL && single->boolVal != VARIANT_FALSE;
    answer.skipsDecoding = false;
    try {
        answer.skipsDecoding = VUtil::GetElement_bool(wire, 6);
    } catch (const VekInvalidParameterException&) {
    }
    answer.extraQuery.clear();
    try {
        answer.extraQuery = VUtil::GetElementWString(wire, 7);
    } catch (const VekInvalidParameterException&) {
    }
    VUtil::GetElement_VARIANT(wire, 8, answer.streamSettings.edit());
}

void relayEngineAnswer(const VARIANT& engineAnswer, const VARIANT& streamSettings, VARIANT& out)
{
    // The stream settings take the last slot, so the answer has at least one.
    const LONG n = std::max<LONG>(VUtil::GetArrayLength(engineAnswer), 1);
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, n);
    for (LONG i = 0; i + 1 < n; ++i) {
        HeldVariant value;
        VUtil::GetElement_VARIANT(engineAnswer, i, value.v);
        VUtil::PutElement_VARIANT(wire.v, i, value.v);
    }
    VUtil::PutElement_VARIANT(wire.v, n - 1, streamSettings);
    handOver(wire, out);
}

void encode(const StartStreamFromIdRefusal& refusal, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(wire.v, 0, refusal.reason);
    handOver(wire, out);
}

void decode(const VARIANT& wire, StartStreamFromIdRefusal& refusal)
{
    refusal.reason.clear();
    try {
        refusal.reason = VUtil::GetElementWString(wire, 0);
    } catch (const VekException&) {
    }
}

} // namespace kiv::contracts
