// The media, search and property services of the library's satellite.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/SecretMasking.h"
#include "kiv/service/VekRequestChecker.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"

#include "kiv/contracts/GetMediumInfoFromId.h"
#include "kiv/contracts/GetMediumListInfoFromId.h"
#include "kiv/contracts/SearchMedia.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/ResultCodes.h"

#include <list>
#include <string>
#include <vector>

namespace {

/// The element at index copied whole; it must be an array of VARIANTs.
void variantArrayElement(const VARIANT& parameters, LONG index, VARIANT& out)
{
    VUtil::GetElement_VARIANT(parameters, index, out);
    VUtil::checkType(out, VT_ARRAY | VT_VARIANT, nullptr);
}

/// An optional element: read only when the list is long enough.
bool has(const VARIANT& parameters, LONG index) { return VUtil::GetArrayLength(parameters) > index; }

std::list<std::wstring> optionalKeys(const VARIANT& parameters, LONG index)
{
    return has(parameters, index) ? VUtil::GetElementStringList(parameters, index) : std::list<std::wstring>();
}

std::wstring joinedMaskedKeys(const std::vector<std::pair<std::wstring, int64_t>>& users)
{
    std::wstring text;
    for (const auto& user : users) text += maskSecret(user.first) + L" ";
    return text;
}

} // namespace

int CVekCtl::SearchMedia(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    if (isDebugLogEnabled())
        logDebug(L"CVekCtl::SearchMedia \n%ls", maskedDump(L"InParams", parameters, {7}).c_str());
    kiv::contracts::SearchMediaRequest request;
    kiv::contracts::decode(parameters, request);
    const std::vector<std::wstring> keys = request.shareKeys.value_or(std::vector<std::wstring>());
    const auto users =
        keys.empty() ? std::vector<std::pair<std::wstring, int64_t>>() : m_app->findShareUsers(request.login, keys);
    kiv::contracts::SearchMediaAnswer answer;
    answer.groupTotal = 0;
    answer.indexingState = IndexingProgress::snapshot().status;
    answer.monitoringOff = m_app->isMonitoringEnabled() ? 0 : 1;
    if (!keys.empty() && users.empty()) {
        // Logged under the shared-media service's name, as it always was.
        logInfo(L"CKivMediaApp::GetSharedMedia : public users not found");
        kiv::contracts::encode(std::move(answer), *result);
        return 0;
    }
    logInfo(L"Search q=%ls fields=%ls groupBy=%ls sortBy=%ls start=%d count=%d", request.query.c_str(),
            request.fields.c_str(), request.groupBy.c_str(), request.sortBy.c_str(), static_cast<int>(request.start),
            static_cast<int>(request.count));
    if (!users.empty()) logInfo(L" - media shared to %ls", joinedMaskedKeys(users).c_str());
    if (request.login.empty()) {
        logInfo(L"[CVekCtl::SearchMedia] Bad parameter: missing Login");
        return -1;
    }
    std::wstring sharedTo;
    std::vector<int64_t> ids;
    for (const auto& [name, id] : users) {
        sharedTo += name + L" ";
        ids.push_back(id);
    }
    HeldVariant groups;
    HeldVariant fieldNames;
    HeldVariant items;
    int itemTotal = 0;
    int groupTotal = 0;
    m_app->SearchMedia(request.login, sharedTo, request.query, request.fields, request.groupBy, request.sortBy,
                       request.start, request.count, &groups.v, &fieldNames.v, &items.v, &itemTotal, &groupTotal,
                       std::move(ids));
    answer.itemTotal = itemTotal;
    answer.groupTotal = groupTotal;
    answer.groups = kiv::contracts::WireValue::takeOver(groups.v);
    answer.fieldNames = kiv::contracts::WireValue::takeOver(fieldNames.v);
    answer.items = kiv::contracts::WireValue::takeOver(items.v);
    kiv::contracts::encode(std::move(answer), *result);
    return 0;
}

int CVekCtl::GetMediumFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    const bool countAccess = has(parameters, 2) ? VUtil::GetElement_long(parameters, 2) != 0 : true;
    const std::list<std::wstring> keys = optionalKeys(parameters, 3);
    return m_app->getMediumFromId(login, id, keys, countAccess, result);
}

int CVekCtl::GetMediumInfoFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    kiv::contracts::GetMediumInfoFromIdRequest request;
    kiv::contracts::decode(parameters, request);
    return m_app->getMediumInfoFromId(request.login, request.mediumId, request.shareKeys, true, result);
}

int CVekCtl::GetMediumListInfoFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    kiv::contracts::GetMediumListInfoFromIdRequest request;
    kiv::contracts::decode(parameters, request);
    return m_app->getMediumListInfoFromId(request.login, request.mediumIds.get(), request.shareKeys,
                                          request.countAccess.value_or(1) != 0, result);
}

namespace {

/// Every login of the library for an empty login, else that login.
std::vector<std::wstring> loginsFor(const std::wstring& login)
{
    if (!login.empty()) return {login};
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

} // namespace

int CVekCtl::SetMediaAttributes(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant ids, attributes;
    variantArrayElement(parameters, 1, ids.v);
    variantArrayElement(parameters, 2, attributes.v);
    if (has(parameters, 3)) VUtil::GetElement_boolLenient(parameters, 3);
    const std::wstring requester = source ? source : L"";
    int outcome = 0;
    for (const std::wstring& each : loginsFor(login)) {
        outcome = m_app->setMediaAttributes(requester, each, ids.v, attributes.v);
        if (outcome != 0) break;
    }
    return outcome;
}

int CVekCtl::SetMediaAttributeList(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant list;
    variantArrayElement(parameters, 1, list.v);
    if (has(parameters, 3)) VUtil::GetElement_boolLenient(parameters, 3);
    const std::wstring requester = source ? source : L"";
    int outcome = 0;
    for (const std::wstring& each : loginsFor(login)) {
        outcome = m_app->setMediaAttributeList(requester, each, list.v);
        if (outcome != 0) break;
    }
    return outcome;
}

int CVekCtl::SetPlayPosition(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    const LONG position = VUtil::GetElement_long(parameters, 2);
    return m_app->SetPlayPosition(login, id, position);
}

int CVekCtl::EditProperties(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring name = VUtil::GetElementWString(parameters, 1);
    const std::wstring oldValue = VUtil::GetElementWString(parameters, 2);
    const std::wstring newValue = VUtil::GetElementWString(parameters, 3);
    return m_app->EditProperties(login, name, oldValue, newValue);
}

int CVekCtl::RemoveProperties(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring name = VUtil::GetElementWString(parameters, 1);
    const std::wstring value = VUtil::GetElementWString(parameters, 2);
    return m_app->RemoveProperties(login, name, value);
}

int CVekCtl::AddSinglePropertyValue(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    const std::wstring name = VUtil::GetElementWString(parameters, 2);
    const std::wstring value = VUtil::GetElementWString(parameters, 3);
    return CKivMediaApp::AddSinglePropertyValue(login, id, name, value);
}

int CVekCtl::ClearTags(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->ClearTags(VUtil::GetElementWString(parameters, 0));
}

int CVekCtl::GenerateAutoTags(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->GenerateAutoTags(VUtil::GetElementWString(parameters, 0));
}

int CVekCtl::EnableTagWriting(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    // A value of another type would be read through the wrong member of the union.
    VUtil::checkType(parameters, VT_BOOL, L"EnableTagWriting");
    const bool enabled = parameters.boolVal != 0;
    m_app->setTagWritingEnabled(enabled);
    if (!writeRegistryDWORD(L"Software\\Dorvane\\Kiv", L"writeTags", enabled ? 1 : 0)) {
        logWarn(L"CVekCtl::EnableTagWriting : writeTags could not be stored");
        return E_FAIL;
    }
    return 0;
}
