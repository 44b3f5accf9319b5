// The import from the previous version of the library: accounts, root
// folders, extensions, sharing and upload folders come from its satellite
// "UpgradeMedia"; two settings come from the registry store. No step fails
// the start: each logs its trouble and the next one follows.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CShareUser.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/RootFoldersAnswer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <map>

namespace {

const wchar_t* const kUpgradeMedia = L"UpgradeMedia";
const wchar_t* const kMediaTypes[] = {L"audio", L"photo", L"video", L"document"};
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/// Asks the previous version; true with the list of element 0 of its
/// answer (empty for VT_EMPTY when emptyIsList). A request that cannot be
/// carried out logs failure and answers false; bus parameter errors throw.
bool ask(CKivMediaApp& app, const wchar_t* service, const VARIANT& in, HeldVariant& list, const wchar_t* failure)
{
    HeldVariant out, code;
    const HRESULT sent = app.vekRequest(kUpgradeMedia, service, in, &out.v, VEK_NOFLAGS, &code.v);
    if (sent != 0) {
        logFatal(failure, static_cast<int>(sent));
        return false;
    }
    VUtil::CheckSingleRetcode(code.v, service);
    VUtil::GetElement_VARIANT(out.v, 0, list.v);
    return true;
}

/// [text, text...] as an array of VARIANTs.
void textArray(std::initializer_list<std::wstring> texts, VARIANT& out)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(texts.size()));
    LONG i = 0;
    for (const std::wstring& text : texts) VUtil::PutElement_wstring(out, i++, text);
}

std::vector<std::wstring> libraryLogins()
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

} // namespace

void CKivMediaApp::importUsers()
{
    std::map<std::wstring, std::wstring> accounts;
    try {
        HeldVariant in, list;
        // The failure's log line stays as it stands, its run of tabs too: it
        // is matched whole.
        if (!ask(*this, L"ListAccountInfo", in.v, list,
                 L"[CKivMediaApp::importUsers] Vek error trying to execute\t\t\t\t\t\t\t ListAccountInfo request: %d"))
            return;
        AccountInfoAnswer::visitList(list.v, [&](const AccountInfoAnswer::Account& account) {
            // A later entry of the same login wins.
            std::wstring& kept = accounts[account.login];
            kept.assign(kept.size(), L'\0');
            kept = account.password;
            return true;
        });
    } catch (const VekException& e) {
        // The accounts read so far are still made.
        logFatal(L"[CKivMediaApp::importUsers] Unexpected error: %ls", e.getMessage());
    }
    for (auto& [login, password] : accounts) {
        try {
            buildDBScheme(login);
        } catch (const VekException& e) {
            logError(L"[CKivMediaApp::importUsers] %ls", e.getMessage());
        } catch (const SQLException& e) {
            logError(L"[CKivMediaApp::importUsers] %ls", e.getMessage().c_str());
        }
        // The previous version hands the stored form: kept as it is, never logged.
        createFirstUser(login, password, CUser::PASSWORD_SHA1);
        password.assign(password.size(), L'\0');
    }
}

void CKivMediaApp::importRootPaths()
{
    for (const std::wstring& login : libraryLogins()) {
        for (const wchar_t* type : kMediaTypes) {
            std::vector<std::wstring> paths;
            try {
                HeldVariant in, list;
                textArray({login, type}, in.v);
                if (!ask(*this, L"GetRootFolders", in.v, list,
                         L"[CKivMediaApp::importRootPaths] Vek error trying to execute\t\t\t\t\t\t\t\t\t GetRootFolders "
                         L"request: %d"))
                    return;
                RootFoldersAnswer::visitList(list.v, [&](const std::wstring& path) { paths.push_back(path); });
            } catch (const VekException& e) {
                logFatal(L"[CKivMediaApp::importRootPaths] Unexpected error: %ls", e.getMessage());
            }
            // Also with no folder: the media type's roots are set either way.
            try {
                AddRootFolder(paths, {login}, {type});
            } catch (const VekException& e) {
                logError(L"[CKivMediaApp::importRootPaths] %ls", e.getMessage());
            } catch (const SQLException& e) {
                logError(L"[CKivMediaApp::importRootPaths] %ls", e.getMessage().c_str());
            }
        }
    }
}

void CKivMediaApp::importExtensions()
{
    for (const std::wstring& login : libraryLogins()) {
        for (const wchar_t* type : kMediaTypes) {
            try {
                HeldVariant in, list;
                textArray({login, type}, in.v);
                if (!ask(*this, L"GetExtensions", in.v, list,
                         L"[CKivMediaApp::importExtensions] Vek error trying to execute\t\t\t\t\t\t\t\t\t GetExtensions "
                         L"request: %d"))
                    return;
                const LONG n = VUtil::GetArrayLengthEmpty(list.v);
                for (LONG i = 0; i < n; ++i) AddExtension(login, VUtil::GetElementWString(list.v, i), type);
            } catch (const VekException& e) {
                logFatal(L"[CKivMediaApp::importExtensions] Unexpected error: %ls", e.getMessage());
            } catch (const SQLException& e) {
                logFatal(L"[CKivMediaApp::importExtensions] Unexpected error: %ls", e.getMessage().c_str());
            }
        }
    }
}

void CKivMediaApp::importSharing()
{
    for (const std::wstring& login : libraryLogins()) {
        HeldVariant in;
        textArray({login}, in.v);
        try {
            HeldVariant list;
            if (!ask(*this, L"ListShareUsers", in.v, list,
                     L"[CKivMediaApp::importSharing] Vek error trying to execute\t\t\t\t\t\t\t\t ListShareUsers request: %d"))
                return;
            const LONG n = VUtil::GetArrayLengthEmpty(list.v);
            for (LONG i = 0; i < n; ++i) {
                HeldVariant user, emails;
                VUtil::GetElement_VARIANT(list.v, i, user.v);
                const std::wstring key = VUtil::GetElementWString(user.v, 0);
                VUtil::GetElement_VARIANT(user.v, 1, emails.v);
                AddShareUser(login, key, VUtil::GetElementWString(emails.v, 0));
            }
        } catch (const VekException& e) {
            logFatal(L"[CKivMediaApp::importSharing] Unexpected error1: %ls", e.getMessage());
        } catch (const SQLException& e) {
            logFatal(L"[CKivMediaApp::importSharing] Unexpected error1: %ls", e.getMessage().c_str());
        }
        try {
            HeldVariant list;
            if (!ask(*this, L"ListSharings", in.v, list,
                     L"[CKivMediaApp::importSharing] Vek error trying to execute\t\t\t\t\t\t\t\t ListSharings request: %d"))
                return;
            const LONG n = VUtil::GetArrayLengthEmpty(list.v);
            for (LONG i = 0; i < n; ++i) {
                HeldVariant share;
                VUtil::GetElement_VARIANT(list.v, i, share.v);
                const std::wstring key = VUtil::GetElementWString(share.v, 0);
                const std::wstring mediumId = VUtil::GetElementWString(share.v, 1);
                VUtil::GetElement_long(share.v, 2); // must be an integer; not stored
                VUtil::GetElementWString(share.v, 3);
                const std::wstring date = VUtil::GetElementWString(share.v, 4);
                CShareUser user(login, key, L"");
                std::unique_ptr<MediaAutoReleaseConnection> holder;
                try {
                    holder = MediaAutoReleaseConnection::forLogin(login);
                } catch (const SQLException&) {
                    holder.reset();
                }
                if (!holder || !holder->connection || !holder->connection->BeginTransaction()) {
                    logError(L"CKivMediaApp::importSharing : can't get access to database !!!!");
                    return;
                }
                try {
                    user.addMedium(*holder, mediumId, date);
                } catch (...) {
                    holder->connection->RollbackTransaction();
                    throw;
                }
                holder->connection->CommitTransaction();
            }
        } catch (const VekException& e) {
            logFatal(L"[CKivMediaApp::importSharing] Unexpected error2: %ls", e.getMessage());
        } catch (const SQLException& e) {
            logFatal(L"[CKivMediaApp::importSharing] Unexpected error2: %ls", e.getMessage().c_str());
        }
    }
}

void CKivMediaApp::importUserSettings()
{
    const std::vector<std::wstring> names{L"upload.folder.photo", L"upload.folder.audio", L"upload.folder.video",
                                          L"upload.folder.document"};
    for (const std::wstring& login : libraryLogins()) {
        try {
            HeldVariant in, nameList, list;
            textArray({names[0], names[1], names[2], names[3]}, nameList.v);
            VUtil::CreateArray(in.v, VT_VARIANT, 2);
            VUtil::PutElement_wstring(in.v, 0, login);
            VUtil::PutElement_VARIANT(in.v, 1, nameList.v);
            if (!ask(*this, L"GetUserSettings", in.v, list,
                     L"[CKivMediaApp::importUserSettings] Vek error trying to execute\t\t\t\t\t\t\t\t GetUserSetting "
                     L"request: %d"))
                return;
            std::vector<std::wstring> values;
            for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
                HeldVariant value;
                VUtil::GetElement_VARIANT(list.v, i, value.v);
                values.push_back(VUtil::GetElementWString(value.v, 0));
            }
            SetUserSettings(login, names, values);
        } catch (const VekException& e) {
            logFatal(L"[CKivMediaApp::importUserSettings] Unexpected error: %ls", e.getMessage());
        } catch (const SQLException& e) {
            logFatal(L"[CKivMediaApp::importUserSettings] Unexpected error: %ls", e.getMessage().c_str());
        }
    }
}

void CKivMediaApp::importRegistrySettings()
{
    DWORD autoUpdate = 0;
    if (readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"AutoUpdate", autoUpdate) && autoUpdate > 0)
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"preferences.autoUpdates.enabled",
                                            L"true");

    // The user's own Run value says whether the previous version started at
    // log-on; the machine-wide one, with its autostart entry, takes over.
    const kiv::platform::Registry user(kiv::platform::Hive::CurrentUser);
    uint32_t type = 0;
    std::string data;
    std::wstring installDir;
    if (user.getValue(kiv::platform::wideToUtf8(kRunKey), "Kiv", type, data) && type == kiv::platform::kRegSz &&
        data.size() <= 2048 && !kiv::platform::Registry::decodeString(data).empty() &&
        CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", installDir) &&
        !installDir.empty()) {
        const std::wstring program = AutoStartEntry::launcherProgram(installDir);
        if (CRegistry::getInstance()->setString(kRunKey, L"Kiv", AutoStartEntry::runValue(program)) &&
            AutoStartEntry::write(program))
            return;
    }
    logWarn(L"[CKivMediaApp::importRegistrySettings] can't retrieve auto start setting");
}
