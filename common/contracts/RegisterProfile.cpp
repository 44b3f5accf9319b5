#include "kiv/contracts/RegisterProfile.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

namespace {

constexpr LONG kRequestSlots = 10;

} // namespace

void encode(const RegisterProfileRequest& request, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, kRequestSlots);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_wstring(wire.v, 1, request.sessionName);
    VUtil::PutElement_wstring(wire.v, 2, request.guest);
    VUtil::PutElement_wstring(wire.v, 3, request.deviceAddress);
    VUtil::PutElement_VARIANT(wire.v, 4, request.profile.get());
    VUtil::PutElement_wstring(wire.v, 5, request.text);
    VUtil::PutElement_long(wire.v, 6, request.timeoutSeconds);
    VUtil::PutElement_long(wire.v, 7, request.flags);
    VUtil::PutElement_VARIANT(wire.v, 8, request.alternatives.get());
    // Sent as a number, as the media server always has; the service takes a
    // number or a boolean.
    VUtil::PutElement_long(wire.v, 9, request.keepOtherSessions ? 1 : 0);
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, RegisterProfileRequest& request)
{
    request.login = VUtil::GetElementWString(wire, 0);
    request.sessionName = VUtil::GetElementWString(wire, 1);
    request.guest = VUtil::GetElementWString(wire, 2);
    request.deviceAddress = VUtil::GetElementWString(wire, 3);
    VUtil::GetElement_VARIANT(wire, 4, request.profile.edit());
    request.text = VUtil::GetElementWString(wire, 5);
    request.timeoutSeconds = VUtil::GetElement_long(wire, 6);
    request.flags = VUtil::GetElement_long(wire, 7);
    VUtil::GetElement_VARIANT(wire, 8, request.alternatives.edit());
    request.keepOtherSessions = VUtil::GetBoolElementLoose(wire, 9);
}

} // namespace kiv::contracts
