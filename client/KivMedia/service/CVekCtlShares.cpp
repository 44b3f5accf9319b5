// The sharing services of the library's satellite: share users, shared
// media and the shared playlist. Public keys give access to the library:
// dumps show only their heads.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/SecretMasking.h"
#include "kiv/service/VekRequestChecker.h"

#include "kiv/store/CKivMediaApp.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <list>
#include <set>
#include <string>

namespace {

bool has(const VARIANT& parameters, LONG index) { return VUtil::GetArrayLength(parameters) > index; }

/// The element at index copied whole; it must be an array of VARIANTs.
void arrayElement(const VARIANT& parameters, LONG index, VARIANT& out)
{
    VUtil::GetElement_VARIANT(parameters, index, out);
    VUtil::checkType(out, VT_ARRAY | VT_VARIANT, nullptr);
}

/// The texts of an array of VARIANTs at index, in order.
std::list<std::wstring> keyList(const VARIANT& parameters, LONG index)
{
    HeldVariant array;
    arrayElement(parameters, index, array.v);
    std::list<std::wstring> out;
    const LONG n = VUtil::GetArrayLength(array.v);
    for (LONG i = 0; i < n; ++i) out.push_back(VUtil::GetElementWString(array.v, i));
    return out;
}

void dumpMasked(const wchar_t* service, const VARIANT& parameters, std::initializer_list<LONG> secrets)
{
    if (isDebugLogEnabled())
        logDebug(L"CVekCtl::%ls \n%ls", service, maskedDump(L"InParams", parameters, secrets).c_str());
}

} // namespace

int CVekCtl::AddShareUser(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"AddShareUser", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring key = VUtil::GetElementWString(parameters, 1);
    const std::wstring email = VUtil::GetElementWString(parameters, 2);
    return m_app->AddShareUser(login, key, email);
}

int CVekCtl::RemoveShareUser(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    return m_app->RemoveShareUser(login, keyList(parameters, 1));
}

int CVekCtl::UpdateShareUser(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring key = VUtil::GetElementWString(parameters, 1);
    const std::list<std::wstring> oldKeys = has(parameters, 2) ? keyList(parameters, 2) : std::list<std::wstring>();
    return m_app->UpdateShareUser(login, key, oldKeys, result);
}

int CVekCtl::ListShareUsers(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    return CKivMediaApp::ListShareUsers(VUtil::GetElementWString(parameters, 0), result);
}

int CVekCtl::AddSharedMedia(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"AddSharedMedia", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant users, ids;
    arrayElement(parameters, 1, users.v);
    arrayElement(parameters, 2, ids.v);
    return m_app->AddSharedMedia(login, users.v, ids.v, result);
}

int CVekCtl::RemoveSharedMedia(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    // Anything but an array of keys unshares the media from everybody.
    HeldVariant keys;
    VUtil::GetElement_VARIANT(parameters, 1, keys.v);
    const std::list<std::wstring> keyTexts =
        keys.v.vt == (VT_ARRAY | VT_VARIANT) ? keyList(parameters, 1) : std::list<std::wstring>();
    HeldVariant ids;
    arrayElement(parameters, 2, ids.v);
    return CKivMediaApp::RemoveSharedMedia(login, keyTexts, ids.v, result);
}

int CVekCtl::IsMediumShared(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring keys = VUtil::GetElementWString(parameters, 1);
    const std::wstring id = VUtil::GetElementWString(parameters, 2);
    const bool count = has(parameters, 3) ? VUtil::GetElement_bool(parameters, 3) : false;
    return m_app->IsMediumShared(login, keys, id, count, result);
}

int CVekCtl::GetSharedMedia(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"GetSharedMedia", parameters, {2});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::list<std::wstring> fields = keyList(parameters, 1);
    std::list<std::wstring> keys;
    if (has(parameters, 2)) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(parameters, 2, element.v);
        if (element.v.vt != VT_EMPTY) keys = keyList(parameters, 2);
    }
    const std::wstring query = has(parameters, 3) ? VUtil::GetElementWString(parameters, 3) : std::wstring();
    const LONG start = has(parameters, 4) ? VUtil::GetElement_longOrZero(parameters, 4) : 0;
    const LONG count = has(parameters, 5) ? VUtil::GetElement_longOrZero(parameters, 5) : 0;
    return m_app->GetSharedMedia(login, keys, query, fields, start, count, result);
}

int CVekCtl::CreateSharedPlaylist(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    dumpMasked(L"CreateSharedPlaylist", parameters, {1});
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant users;
    arrayElement(parameters, 1, users.v);
    std::set<std::wstring> keys;
    const LONG n = VUtil::GetArrayLength(users.v);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(users.v, i, pair.v);
        const std::wstring key = VUtil::GetElementWString(pair.v, 0);
        if (!key.empty()) keys.insert(key);
    }
    const std::wstring title = VUtil::GetElementWString(parameters, 2);
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 3);
    HeldVariant items, further;
    arrayElement(parameters, 4, items.v);
    const bool overwrite = VUtil::GetElement_bool(parameters, 5);
    if (has(parameters, 6)) VUtil::GetElement_VARIANT(parameters, 6, further.v);
    std::wstring playlistId = has(parameters, 7) ? VUtil::GetElementWString(parameters, 7) : std::wstring();
    return m_app->CreateSharedPlaylist(login, users.v, keys, title, mediaType, items.v, overwrite, further.v,
                                       playlistId, result);
}
