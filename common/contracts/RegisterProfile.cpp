#include "kiv/contracts/RegisterProfile.h"

#include "kiv/vek/VUtil.h"

void RegisterProfileRequest::encode(VARIANT& in) const
{
    VariantClear(&in);
    VUtil::CreateVariantArray(in, 10);
    VUtil::PutElement_wstring(in, 0, login);
    VUtil::PutElement_wstring(in, 1, sessionName);
    VUtil::PutElement_wstring(in, 2, guest);
    VUtil::PutElement_wstring(in, 3, deviceAddress);
    VUtil::PutElement_VARIANT(in, 4, profile.v);
    VUtil::PutElement_wstring(in, 5, text);
    VUtil::PutElement_long(in, 6, timeoutSeconds);
    VUtil::PutElement_long(in, 7, flags);
    VUtil::PutElement_VARIANT(in, 8, alternatives.v);
    // Sent as a number, as the media server always has; the service takes a
    // number or a boolean.
    VUtil::PutElement_long(in, 9, keepOtherSessions ? 1 : 0);
}

void RegisterProfileRequest::decode(const VARIANT& in)
{
    login = VUtil::GetElementWString(in, 0);
    sessionName = VUtil::GetElementWString(in, 1);
    guest = VUtil::GetElementWString(in, 2);
    deviceAddress = VUtil::GetElementWString(in, 3);
    VariantClear(&profile.v);
    VUtil::GetElement_VARIANT(in, 4, profile.v);
    text = VUtil::GetElementWString(in, 5);
    timeoutSeconds = VUtil::GetElement_long(in, 6);
    flags = VUtil::GetElement_long(in, 7);
    VariantClear(&alternatives.v);
    VUtil::GetElement_VARIANT(in, 8, alternatives.v);
    keepOtherSessions = VUtil::GetBoolElementLoose(in, 9);
}
