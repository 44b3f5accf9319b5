// The account and user-setting services of the library's satellite. The
// passwords these requests carry are masked in every dump and never logged.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/SecretMasking.h"
#include "kiv/service/VekRequestChecker.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"

#include "kiv/contracts/ListAccountInfo.h"

#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <memory>
#include <string>
#include <vector>

namespace {

/// The texts of an array element, in order.
std::vector<std::wstring> textsOf(const VARIANT& parameters, LONG index)
{
    HeldVariant array;
    VUtil::GetElement_VARIANT(parameters, index, array.v);
    std::vector<std::wstring> out;
    const LONG n = VUtil::GetArrayLength(array.v);
    for (LONG i = 0; i < n; ++i) out.push_back(VUtil::GetElementWString(array.v, i));
    return out;
}

/// The in-parameters with the passwords (or digests) at secrets shown as "…" alone.
void dumpMasked(const wchar_t* service, const VARIANT& parameters, std::initializer_list<LONG> secrets)
{
    if (isDebugLogEnabled())
        logDebug(L"CVekCtl::%ls \n%ls", service,
                 maskedDump(L"InParams", parameters, secrets, MaskedHead::kNone).c_str());
}

/// The accounts of the library, owned.
std::vector<std::unique_ptr<CUser>> accounts()
{
    std::vector<CUser*> raw;
    CKivMediaApp::getUsers(raw);
    std::vector<std::unique_ptr<CUser>> out;
    for (CUser* user : raw) out.emplace_back(user);
    return out;
}

void answerTexts(VARIANT* result, std::initializer_list<std::wstring> values)
{
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, static_cast<LONG>(values.size()));
    LONG i = 0;
    for (const std::wstring& value : values) VUtil::PutElement_wstring(answer.v, i++, value);
    VariantClear(result);
    *result = answer.v;
    VariantInit(&answer.v);
}

} // namespace

int CVekCtl::SetUserSetting(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring name = VUtil::GetElementWString(parameters, 1);
    const std::wstring value = VUtil::GetElementWString(parameters, 2);
    return m_app->SetUserSettings(login, {name}, {value});
}

int CVekCtl::SetUserSettings(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant names, values;
    VUtil::GetElement_VARIANT(parameters, 1, names.v);
    VUtil::GetElement_VARIANT(parameters, 2, values.v);
    const LONG n = VUtil::GetArrayLength(names.v);
    if (n != VUtil::GetArrayLength(values.v)) throw VekInvalidParameterException(L"");
    std::vector<std::wstring> nameList, valueList;
    for (LONG i = 0; i < n; ++i) {
        nameList.push_back(VUtil::GetElementWString(names.v, i));
        valueList.push_back(VUtil::GetElementWString(values.v, i));
    }
    return m_app->SetUserSettings(login, nameList, valueList);
}

int CVekCtl::GetUserSetting(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring name = VUtil::GetElementWString(parameters, 1);
    HeldVariant answer;
    const int code = m_app->GetUserSettings(login, {name}, &answer.v);
    if (code != 0) return code;
    HeldVariant values, first;
    VUtil::GetElement_VARIANT(answer.v, 0, values.v);
    VUtil::GetElement_VARIANT(values.v, 0, first.v);
    VariantClear(result);
    *result = first.v;
    VariantInit(&first.v);
    return 0;
}

int CVekCtl::GetUserSettings(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->GetUserSettings(login, textsOf(parameters, 1), result);
}

int CVekCtl::DeleteUserSetting(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->DeleteUserSettings(login, {VUtil::GetElementWString(parameters, 1)});
}

int CVekCtl::DeleteUserSettings(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->DeleteUserSettings(login, textsOf(parameters, 1));
}

int CVekCtl::AddUserAccount(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"AddUserAccount", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring password = VUtil::GetElementWString(parameters, 1);
    return m_app->AddUserAccount(login, password);
}

int CVekCtl::RemoveUserAccount(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->RemoveUserAccount(VUtil::GetElementWString(parameters, 0));
}

int CVekCtl::ChangePassword(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"ChangePassword", parameters, {1, 2});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    // [login, old, new] carries the old password; it must match when given.
    if (VUtil::GetArrayLength(parameters) >= 3)
        return m_app->ChangePassword(login, VUtil::GetElementWString(parameters, 2),
                                     VUtil::GetElementWString(parameters, 1));
    return m_app->ChangePassword(login, VUtil::GetElementWString(parameters, 1));
}

int CVekCtl::ChangeSHA1Password(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"ChangeSHA1Password", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->ChangeSHA1Password(login, VUtil::GetElementWString(parameters, 1));
}

int CVekCtl::ListUsers(const wchar_t*, const VARIANT&, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    const std::shared_ptr<CKivMediaDBManager> manager = m_app->getDBManager();
    const std::vector<std::wstring> logins = manager ? manager->getUsers() : std::vector<std::wstring>();
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, static_cast<LONG>(logins.size()));
    for (std::size_t i = 0; i < logins.size(); ++i) {
        CUser user(logins[i], L"", L"", L"", L"");
        VUtil::PutPair(answer.v, static_cast<LONG>(i), logins[i], user.getWinLogin(true));
    }
    VariantClear(result);
    *result = answer.v;
    VariantInit(&answer.v);
    return 0;
}

int CVekCtl::ListAccountInfo(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, false, false);
    kiv::contracts::ListAccountInfoRequest request;
    kiv::contracts::decode(parameters, request);
    // The launcher's client reads the third element; this answer is never dumped.
    kiv::contracts::ListAccountInfoAnswer answer;
    for (const auto& user : accounts())
        answer.accounts.emplace_back(user->getLogin(), user->getDecryptPassword(), user->getWinLogin(true));
    kiv::contracts::encode(answer, *result);
    return 0;
}

int CVekCtl::GetUserLogin(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    for (const auto& user : accounts())
        if (user->getLogin() == login) {
            answerTexts(result, {user->getWinLogin(true)});
            break;
        }
    return 0;
}

int CVekCtl::UserLogin(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"UserLogin", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring password = VUtil::GetElementWString(parameters, 1);
    for (const auto& user : accounts()) {
        if (user->getLogin() != login) continue;
        const std::wstring stored = user->getDecryptPassword();
        if (stored.empty() || stored != password) return VEK_R_ACCESSDENIED;
        answerTexts(result, {GetLocalMacAddress()});
        return 0;
    }
    return VEK_R_ACCESSDENIED;
}
