#include "kiv/vekclient/CVekCtl.h"

#include "kiv/vekclient/Sha1Hex.h"
#include "kiv/vekclient/VekClient.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <cwchar>

namespace kiv::vekclient {

namespace {

/// Element index of the in-parameters, which must be an array of VARIANTs
/// with at least count elements.
void requireElements(const VARIANT& in, LONG count, const wchar_t* context)
{
    VUtil::checkArrayType(in, VT_VARIANT, count, true, context);
}

void giveOut(VARIANT* out, HeldVariant& answer)
{
    if (!out)
        return;
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
}

} // namespace

CVekCtl::~CVekCtl()
{
    if (isConnected())
        Disconnect();
}

int CVekCtl::performanceClass(double index)
{
    if (index < 5)
        return 0;
    if (index < 9)
        return 1;
    if (index < 12)
        return 2;
    return 3;
}

void CVekCtl::DeclareServices()
{
    using Handler = int (CVekCtl::*)(const wchar_t*, const VARIANT&, VARIANT*);
    struct Entry {
        const wchar_t* name;
        const wchar_t* help;
        Handler method;
    };
    static const Entry kServices[] = {
        {L"CheckLoginPassword",
         L"Checks if a login/password couple are valid. InParams(0) = login, InParams(1) = password",
         &CVekCtl::CheckLoginPassword},
        {L"AddUserAccount", L"Add a new user account login/password", &CVekCtl::AddUserAccount},
        {L"ChangePassword", L"Change password for a user", &CVekCtl::ChangePassword},
        {L"RemoveUser", L"Remove a user", &CVekCtl::RemoveUser},
        {L"SetUploadSpeed", L"Change the default upload speed in kbps. InParams(0) = Speed in kbps, OutParams empty",
         &CVekCtl::SetUploadSpeed},
        {L"GetUploadSpeed", L"OutParams(0) = kbps upload speed set by user, 0 if automatic or not set",
         &CVekCtl::GetUploadSpeed},
        {L"GetAvgSpeed",
         L"OutParams(0) = current streaming speed in kbps (1) current number of streams, (2) current avg vek speed "
         L"in kbps",
         &CVekCtl::GetAvgSpeed},
        {L"TestUploadSpeed",
         L"Measures the upload speed. InParams(0) = bytes to send (131072 when missing), OutParams(0) = kbps",
         &CVekCtl::TestUploadSpeed},
        {L"GetPerformanceIndex",
         L"OutParams(0) = performance index of the machine, OutParams(1) = its class (0 to 3)",
         &CVekCtl::GetPerformanceIndex},
        {L"SetPerformanceIndex", L"Change the performance index of the machine. InParams(0) = index (double)",
         &CVekCtl::SetPerformanceIndex},
    };
    for (const Entry& service : kServices)
        AddService(service.name, service.help, new VekSatelliteDelegateMember<CVekCtl>(this, service.method));
}

int CVekCtl::CheckLoginPassword(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 2, L"CheckLoginPassword");
    const std::wstring login = VUtil::GetElementWString(in, 0);
    std::wstring password = VUtil::GetElementWString(in, 1);
    ServiceLink* link = m_module.link();
    const int result = link ? link->checkLoginPassword(login, password) : 2;
    wipeSecret(password);
    return result;
}

int CVekCtl::AddUserAccount(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 2, L"AddUserAccount");
    const std::wstring login = VUtil::GetElementWString(in, 0);
    std::wstring password = VUtil::GetElementWString(in, 1);
    logInfo(L"Adding user %.256ls", login.c_str());
    ServiceLink* link = m_module.link();
    int result = 0;
    if (!link)
        result = 1;
    else if (!link->hasAccountLink(login))
        result = link->startUserLink(login, password) ? 0 : 1;
    wipeSecret(password);
    return result;
}

int CVekCtl::ChangePassword(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 3, L"ChangePassword");
    const std::wstring login = VUtil::GetElementWString(in, 0);
    std::wstring password = VUtil::GetElementWString(in, 2);
    if (ServiceLink* link = m_module.link())
        link->setPendingPassword(login, password);
    wipeSecret(password);
    logInfo(L"change password for user %.256ls", login.c_str());
    return 0;
}

int CVekCtl::RemoveUser(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 1, L"RemoveUser");
    const std::wstring login = VUtil::GetElementWString(in, 0);
    logInfo(L"Removing user: %.256ls", login.c_str());
    if (ServiceLink* link = m_module.link())
        link->removeUser(login);
    return 0;
}

int CVekCtl::SetUploadSpeed(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 1, L"SetUploadSpeed");
    HeldVariant speed;
    VUtil::GetElement_VARIANT(in, 0, speed.v);
    VUtil::checkType(speed.v, VT_I4, L"SetUploadSpeed");
    const LONG kbps = speed.v.lVal;
    logInfo(L"Set Upload Speed to %dkbps", static_cast<int>(kbps));
    HeldVariant notice;
    VUtil::CreateVariantArray(notice.v, 2);
    VUtil::PutElement_VARIANT(notice.v, 0, speed.v);
    VUtil::PutElement_bool(notice.v, 1, true);
    ServiceLink* link = m_module.link();
    if (link)
        link->notify(L"ALL", L"UploadSpeedChanged", notice.v);
    CRegistry::getInstance()->setDWORD(VekClient::kKey, L"Speed", static_cast<DWORD>(kbps));
    if (link)
        link->sendUploadSpeed(kbps);
    return 0;
}

int CVekCtl::GetUploadSpeed(const wchar_t*, const VARIANT&, VARIANT* out)
{
    DWORD stored = 0;
    int32_t kbps = 0;
    if (CRegistry::getInstance()->getDWORD(VekClient::kKey, L"Speed", stored))
        kbps = static_cast<int32_t>(stored);
    if (kbps < 0)
        kbps = 0;
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 1);
    VUtil::PutElement_long(answer.v, 0, kbps);
    giveOut(out, answer);
    logDebug(L"GetUploadSpeed: %dkbps", kbps);
    return 0;
}

int CVekCtl::GetAvgSpeed(const wchar_t*, const VARIANT&, VARIANT*)
{
    logError(L"GetAvgSpeed NOT IMPLEMENTED");
    return 0;
}

int CVekCtl::TestUploadSpeed(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    int32_t bytes = kDefaultTestBytes;
    if ((in.vt & VT_ARRAY) && VUtil::GetArrayLengthEmpty(in) >= 1) {
        HeldVariant count;
        try {
            VUtil::GetElement_VARIANT(in, 0, count.v);
        } catch (const VekException&) {
            VariantClear(&count.v);
        }
        if (count.v.vt == VT_I4 && count.v.lVal > 0)
            bytes = count.v.lVal;
    }
    logInfo(L"Test Upload Speed by sending %d bytes", bytes);
    ServiceLink* link = m_module.link();
    int32_t kbps = 0;
    if (!link || !link->runUploadSpeedTest(bytes, kbps))
        return 1;
    logDebug(L"TestUploadSpeed final average (answer): %dkbps", kbps);
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 1);
    VUtil::PutElement_long(answer.v, 0, kbps);
    giveOut(out, answer);
    return 0;
}

int CVekCtl::GetPerformanceIndex(const wchar_t*, const VARIANT&, VARIANT* out)
{
    const double index = m_module.performanceIndex();
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 2);
    VUtil::PutElement_double(answer.v, 0, index);
    VUtil::PutElement_long(answer.v, 1, performanceClass(index));
    giveOut(out, answer);
    logDebug(L"GetPerformanceIndex: %f", index);
    return 0;
}

int CVekCtl::SetPerformanceIndex(const wchar_t*, const VARIANT& in, VARIANT*)
{
    requireElements(in, 1, L"SetPerformanceIndex");
    HeldVariant value;
    VUtil::GetElement_VARIANT(in, 0, value.v);
    VUtil::checkType(value.v, VT_R8, L"SetPerformanceIndex");
    const double index = value.v.dblVal;
    logInfo(L"Set Performance Index to %f", index);
    CRegistry::getInstance()->setString(VekClient::kConfigKey, L"kiv.streaming.performanceIndex",
                                        VekClient::formatPerformanceIndex(index));
    m_module.setPerformanceIndex(index);
    return 0;
}

} // namespace kiv::vekclient
