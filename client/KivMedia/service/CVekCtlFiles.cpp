// The root folder, extension, scan and file services of the library's
// satellite, and the upload services that the file manager serves.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/CKivFileManager.h"
#include "kiv/service/VekRequestChecker.h"

#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring textAt(const VARIANT& in, LONG index) { return VUtil::GetTypedElementWString(in, index, L"CVekCtl"); }

/// An optional text element: empty when the list is too short.
std::wstring optionalText(const VARIANT& in, LONG index)
{
    return VUtil::GetArrayLength(in) > index ? textAt(in, index) : std::wstring();
}

/// A text-or-list element: one text, or an array of texts, in order.
std::vector<std::wstring> textOrList(const VARIANT& in, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(in, index, element.v);
    if (element.v.vt == VT_BSTR) return {VUtil::GetElementWString(in, index)};
    VUtil::checkType(element.v, VT_ARRAY | VT_VARIANT, L"CVekCtl");
    std::vector<std::wstring> list;
    const LONG count = VUtil::GetArrayLength(element.v);
    for (LONG i = 0; i < count; ++i) list.push_back(textAt(element.v, i));
    return list;
}

/// The element copied whole; it must be an array of VARIANTs.
void arrayAt(const VARIANT& in, LONG index, VARIANT& out)
{
    VUtil::GetElement_VARIANT(in, index, out);
    VUtil::checkType(out, VT_ARRAY | VT_VARIANT, L"CVekCtl");
}

/// The service link speaks for one remote user: its requests never act for
/// every user at once.
bool refusesEveryUser(const wchar_t* source, const std::wstring& login)
{
    if (!login.empty() || !source || std::wstring(source) != L"myKIVClient") return false;
    logError(L"CVekCtl : a request of %ls names no user", source);
    return true;
}

void answer(VARIANT* result, HeldVariant& value)
{
    if (!result) return;
    VariantClear(result);
    *result = value.v;
    VariantInit(&value.v);
}

} // namespace

int CVekCtl::GetRootFolders(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring mediaType = optionalText(parameters, 1);
    CUser user(login, L"", L"", L"", L"");
    const CUser::RootFolders folders = user.getRootFolders(mediaType);
    if (folders.empty()) return 0;
    HeldVariant pairs;
    VUtil::CreateArray(pairs.v, VT_VARIANT, static_cast<LONG>(folders.size()));
    LONG i = 0;
    for (const auto& [path, types] : folders) {
        const std::size_t slash = path.rfind(L'/');
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        const long long id = types.empty() ? 0 : types.begin()->second;
        VUtil::PutPair(pairs.v, i++, path, std::to_wstring(id) + L"/" + name);
    }
    answer(result, pairs);
    return 0;
}

int CVekCtl::AddRootFolder(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::vector<std::wstring> logins = textOrList(parameters, 0);
    const std::vector<std::wstring> paths = textOrList(parameters, 1);
    const std::vector<std::wstring> types = textOrList(parameters, 2);
    return m_app->AddRootFolder(paths, logins, types);
}

int CVekCtl::RemoveRootFolder(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::vector<std::wstring> logins = textOrList(parameters, 0);
    const std::vector<std::wstring> paths = textOrList(parameters, 1);
    const std::vector<std::wstring> types = textOrList(parameters, 2);
    return m_app->RemoveRootFolder(paths, logins, types);
}

int CVekCtl::GetExtensions(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring mediaType = optionalText(parameters, 1);
    std::map<std::wstring, std::wstring> extensions;
    const int32_t code = m_app->getExtensions(login, mediaType, extensions);
    if (code != 0) return code;
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(extensions.size()));
    LONG i = 0;
    for (const auto& extension : extensions) VUtil::PutElement_wstring(list.v, i++, extension.first);
    answer(result, list);
    return 0;
}

int CVekCtl::AddExtension(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring extension = textAt(parameters, 1);
    const std::wstring mimeType = textAt(parameters, 2);
    return m_app->AddExtension(login, extension, mimeType);
}

int CVekCtl::RemoveExtension(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring extension = textAt(parameters, 1);
    const std::wstring mimeType = textAt(parameters, 2);
    return m_app->RemoveExtension(login, {{extension, mimeType}});
}

int CVekCtl::RemoveExtensions(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    HeldVariant pairs;
    arrayAt(parameters, 1, pairs.v);
    const LONG count = VUtil::GetArrayLength(pairs.v);
    // An empty list is a malformed request: nothing is stopped or changed.
    if (count <= 0) return 1;
    std::vector<std::pair<std::wstring, std::wstring>> list;
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(pairs.v, i, pair.v);
        VUtil::checkArrayType(pair.v, VT_VARIANT, 2, L"CVekCtl::RemoveExtensions");
        list.emplace_back(textAt(pair.v, 0), textAt(pair.v, 1));
    }
    return m_app->RemoveExtension(login, list);
}

int CVekCtl::RefreshFolder(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring virtualPath = textAt(parameters, 1);
    if (virtualPath.compare(0, 8, L"X/iTunes") == 0 || virtualPath.compare(0, 8, L"X/iPhoto") == 0) {
        // Imported media have no folder of their own to rescan: a whole
        // indexing run reads their libraries again.
        setDatabaseUpdatePending(1);
        if (const std::shared_ptr<ScanListener> listener = m_app->getScanListener()) listener->StartIndexing();
        return 0;
    }
    return m_app->RefreshFolder(login, virtualPath);
}

int CVekCtl::ScanFolder(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring virtualPath = textAt(parameters, 1);
    const std::wstring name = textAt(parameters, 2);
    const std::map<std::wstring, std::wstring> map{{name, login}};
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) throw VekNotFoundException(L"CVekCtl::ScanFolder : no database");
    const std::wstring folder = m_app->getPathFromVirtualPath(login, *holder, virtualPath);
    if (folder.empty()) throw VekNotFoundException(L"CVekCtl::ScanFolder : folder not found");
    return m_app->scanFolder(folder, map, std::wstring());
}

int CVekCtl::ScanFile(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring path = textAt(parameters, 0);
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos || path.find(L'\0') != std::wstring::npos) return VEK_R_NOTFOUND;
    const std::wstring folder = slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
    // The file's folder is rescanned for every login whose roots hold it.
    bool queued = false;
    if (const std::shared_ptr<CKivMediaDBManager> manager = m_app->getDBManager())
        for (const std::wstring& login : manager->getUsers())
            queued = m_app->scanFolder(folder, {{L"kivLogin", login}}, std::wstring()) == 0 || queued;
    return queued ? 0 : VEK_R_NOTFOUND;
}

// --- renaming and deleting ---

int CVekCtl::RenameMedium(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring id = textAt(parameters, 1);
    const std::wstring name = textAt(parameters, 2);
    if (refusesEveryUser(source, login)) return 1;
    return m_app->RenameMedium(source ? source : L"", login, id, name);
}

int CVekCtl::DeleteFolders(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    HeldVariant folders;
    arrayAt(parameters, 1, folders.v);
    std::vector<std::wstring> list;
    const LONG count = VUtil::GetArrayLength(folders.v);
    for (LONG i = 0; i < count; ++i) list.push_back(textAt(folders.v, i));
    if (refusesEveryUser(source, login)) return 1;
    return m_app->DeleteFolders(login, list);
}

int CVekCtl::RenameFolder(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    const std::wstring from = textAt(parameters, 1);
    const std::wstring to = textAt(parameters, 2);
    if (refusesEveryUser(source, login)) return 1;
    return m_app->RenameFolder(login, from, to);
}

// --- root folders ---

int CVekCtl::RebuildContentDB(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = textAt(parameters, 0);
    optionalText(parameters, 1);
    return m_app->RebuildContentDB(login);
}

int CVekCtl::ResyncInternetChannels(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->ResyncInternetChannels();
}

int CVekCtl::WebSyncInternetChannels(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->webSyncInternetChannels();
}

int CVekCtl::StartUpload(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    return m_files->StartUpload(parameters, result);
}

int CVekCtl::SendData(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_files->SendData(parameters);
}

int CVekCtl::StopUpload(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_files->StopUpload(parameters);
}
