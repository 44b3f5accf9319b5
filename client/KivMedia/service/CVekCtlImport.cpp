// The import services of the library's satellite (other satellites add and
// remove the media of their source), medium deletion and the database
// maintenance pushes. Parameters are read by position; a wrong type ends the
// request with the invalid-parameter code.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/VekRequestChecker.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <list>
#include <string>
#include <vector>

namespace {

/// The answer while the library has no account yet: nothing to look in.
constexpr int kNoAccountYet = 404;

bool has(const VARIANT& parameters, LONG index) { return VUtil::GetArrayLength(parameters) > index; }

/// The element at index copied whole (VT_EMPTY when absent).
void element(const VARIANT& parameters, LONG index, VARIANT& out)
{
    if (has(parameters, index)) VUtil::GetElement_VARIANT(parameters, index, out);
}

/// An optional flag: absent or VT_EMPTY is false.
bool flag(const VARIANT& parameters, LONG index)
{
    HeldVariant value;
    element(parameters, index, value.v);
    if (value.v.vt == VT_EMPTY) return false;
    // Importers send a boolean or a 32-bit integer (the recorder sends 0 or 1).
    return VUtil::GetBoolElementLoose(parameters, index);
}

/// The login list at index: an array of texts, a single text where allowed,
/// or empty (every login) when absent, VT_EMPTY or empty.
std::list<std::wstring> loginList(const VARIANT& parameters, LONG index, bool singleText)
{
    std::list<std::wstring> logins;
    HeldVariant value;
    element(parameters, index, value.v);
    if (value.v.vt == VT_EMPTY) return logins;
    if (singleText && value.v.vt == VT_BSTR) {
        const std::wstring login = VUtil::GetElementWString(parameters, index);
        if (!login.empty()) logins.push_back(login);
        return logins;
    }
    VUtil::checkType(value.v, VT_ARRAY | VT_VARIANT, L"logins");
    const LONG count = VUtil::GetArrayLength(value.v);
    for (LONG i = 0; i < count; ++i) logins.push_back(VUtil::GetElementWString(value.v, i));
    return logins;
}

/// The service link speaks for one remote user: its requests never act for
/// every user at once (an empty login or login list).
bool refusesEveryUser(const wchar_t* source, bool everyUser)
{
    if (!everyUser || !source || std::wstring(source) != L"myKIVClient") return false;
    logError(L"CVekCtl : a request of %ls names no user", source);
    return true;
}

/// A one-element array holding medium.
void wrapOne(const VARIANT& medium, VARIANT& out)
{
    VUtil::CreateArray(out, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(out, 0, medium);
}

} // namespace

int CVekCtl::GetMediaFromSource(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring source = VUtil::GetElementWString(parameters, 0);
    if (source.empty()) {
        logError(L"[CVekCtl::GetMediaFromSource] source is empty");
        return -1;
    }
    std::wstring login = has(parameters, 1) ? VUtil::GetElementWString(parameters, 1) : std::wstring();
    if (login.empty()) {
        const std::shared_ptr<CKivMediaDBManager> manager = m_app->getDBManager();
        bool failed = !manager;
        const std::vector<std::wstring> users = manager ? manager->getUsers(&failed) : std::vector<std::wstring>();
        if (failed) return -1;
        // A first start has no account yet: a state the caller can tell from a failure.
        if (users.empty()) return kNoAccountYet;
        login = users.front();
    }
    std::wstring name, value;
    HeldVariant filter;
    element(parameters, 2, filter.v);
    if (filter.v.vt != VT_EMPTY) {
        VUtil::checkType(filter.v, VT_ARRAY | VT_VARIANT, L"GetMediaFromSource");
        name = VUtil::GetElementWString(filter.v, 0);
        value = VUtil::GetElementWString(filter.v, 1);
    }
    std::vector<std::wstring> fields;
    HeldVariant names;
    element(parameters, 3, names.v);
    if (names.v.vt != VT_EMPTY) {
        const LONG count = VUtil::GetArrayLength(names.v);
        for (LONG i = 0; i < count; ++i) fields.push_back(VUtil::GetElementWString(names.v, i));
    }
    logDebug(L"[CVekCtl::GetMediaFromSource] source=%ls login=%ls filter=%ls fields=%d", source.c_str(),
             login.c_str(), name.c_str(), static_cast<int>(fields.size()));
    return m_app->GetMediaFromSource(source, login, name, value, fields, result);
}

int CVekCtl::AddMedium(const wchar_t* requester, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring source = VUtil::GetElementWString(parameters, 0);
    HeldVariant medium, media;
    VUtil::GetElement_VARIANT(parameters, 1, medium.v);
    wrapOne(medium.v, media.v);
    const std::list<std::wstring> logins = loginList(parameters, 2, false);
    if (refusesEveryUser(requester, logins.empty())) return 1;
    std::vector<std::wstring> ids;
    const int32_t outcome =
        m_app->AddMedia(source, media.v, logins, flag(parameters, 3), ids, requester ? requester : L"");
    if (outcome == 0 && !ids.empty() && result) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(ids.front().c_str());
    }
    return outcome;
}

int CVekCtl::AddMedia(const wchar_t* requester, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring source = VUtil::GetElementWString(parameters, 0);
    HeldVariant media;
    VUtil::GetElement_VARIANT(parameters, 1, media.v);
    VUtil::checkType(media.v, VT_ARRAY | VT_VARIANT, L"AddMedia");
    const std::list<std::wstring> logins = loginList(parameters, 2, true);
    if (refusesEveryUser(requester, logins.empty())) return 1;
    std::vector<std::wstring> ids;
    const int32_t outcome =
        m_app->AddMedia(source, media.v, logins, flag(parameters, 3), ids, requester ? requester : L"");
    if (outcome == 0 && result) {
        VariantClear(result);
        VUtil::CreateArray(*result, VT_VARIANT, static_cast<LONG>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) VUtil::PutElement_wstring(*result, static_cast<LONG>(i), ids[i]);
    }
    return outcome;
}

int CVekCtl::DeleteMedia(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    HeldVariant list;
    VUtil::GetElement_VARIANT(parameters, 1, list.v);
    VUtil::checkType(list.v, VT_ARRAY | VT_VARIANT, L"DeleteMedia");
    std::vector<std::wstring> ids;
    const LONG count = VUtil::GetArrayLength(list.v);
    for (LONG i = 0; i < count; ++i) ids.push_back(VUtil::GetElementWString(list.v, i));
    if (refusesEveryUser(source, login.empty())) return 1;
    return m_app->DeleteMedia(source ? source : L"", login, ids, flag(parameters, 2), flag(parameters, 3));
}

int CVekCtl::RemoveImportedMedium(const wchar_t* requester, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring source = VUtil::GetElementWString(parameters, 0);
    HeldVariant medium, media;
    VUtil::GetElement_VARIANT(parameters, 1, medium.v);
    VUtil::checkType(medium.v, VT_ARRAY | VT_VARIANT, L"RemoveImportedMedium");
    wrapOne(medium.v, media.v);
    const std::list<std::wstring> logins = loginList(parameters, 2, true);
    if (refusesEveryUser(requester, logins.empty())) return 1;
    return m_app->RemoveImportedMedia(source, media.v, logins, flag(parameters, 3), flag(parameters, 4));
}

int CVekCtl::RemoveImportedMedia(const wchar_t* requester, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring source = VUtil::GetElementWString(parameters, 0);
    HeldVariant media;
    VUtil::GetElement_VARIANT(parameters, 1, media.v);
    VUtil::checkType(media.v, VT_ARRAY | VT_VARIANT, L"RemoveImportedMedia");
    const std::list<std::wstring> logins = loginList(parameters, 2, false);
    if (refusesEveryUser(requester, logins.empty())) return 1;
    return m_app->RemoveImportedMedia(source, media.v, logins, flag(parameters, 3), flag(parameters, 4));
}

int CVekCtl::PushAnalyze(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return CKivMediaApp::queueAnalyze();
}

int CVekCtl::PushCommit(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return CKivMediaApp::queueCommit();
}

int CVekCtl::PushVacuum(const wchar_t*, const VARIANT&, VARIANT*)
{
    // A vacuum that runs already has the library not ready: a second one
    // would only wait for it to end and then do the same work again.
    if (m_app && m_app->isVacuuming()) return 0;
    // Background maintenance: it must not count as a sign of use.
    VekRequestChecker checker(m_app, true, true);
    return m_app->Vacuum();
}
