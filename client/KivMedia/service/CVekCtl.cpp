#include "kiv/service/CVekCtl.h"

#include "kiv/service/CKivFileManager.h"
#include "kiv/service/VekRequestChecker.h"

#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/store/CKivMediaApp.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <atomic>
#include <initializer_list>
#include <iterator>

namespace {

/// Requests now inside OnServiceRequested, under their own mutex.
PMutex g_pendingLock;
int g_pending = 0;

/// Broadcasts whose thread still runs; the destructor waits for them.
std::atomic<int> g_broadcasts{0};
PCondMutex g_broadcastsDone{true};

/// Sends texts to service of every satellite that offers it, not waiting
/// for their answers; the bus's failure is thrown.
void sendToAll(VekSatellite& satellite, const wchar_t* service, std::initializer_list<std::wstring> texts)
{
    HeldVariant in, out, codes;
    VUtil::CreateArray(in.v, VT_BSTR, static_cast<LONG>(texts.size()));
    LONG i = 0;
    for (const std::wstring& text : texts) VUtil::PutElement_wstring(in.v, i++, text);
    satellite.Request(L"All", service, in.v, &out.v, VEK_ASYNCHRONOUS, &codes.v);
}

} // namespace

struct CVekCtl::Broadcast {
    CVekCtl* satellite;
    std::wstring first;
    std::wstring second;
};

CVekCtl::CVekCtl(CKivMediaApp* app) : m_app(app)
{
    m_files = std::make_unique<CKivFileManager>(app);
    if (m_app) {
        CKivFileManager* files = m_files.get();
        m_app->setFileDescriber([files](const std::wstring& id, VARIANT* out) { return files->buildFileInfoPairs(id, out); });
        m_app->setUploadFolderLister([files](const std::wstring& login) { return files->uploadFoldersOf(login); });
    }
    VekRequestChecker::clearShuttingDown();
    // Edited properties reach the files through the media handlers, which
    // the application cannot see from below.
    if (m_app)
        m_app->setTagWriter([app](const std::wstring& path, const std::wstring& name, const std::wstring& value) {
            if (auto source = FileSystemMediaSource::create(app)) source->setTag(path, name, value);
        });
}

CVekCtl::~CVekCtl()
{
    m_changeNotice.reset();
    Disconnect();
    if (m_app) m_app->setFileDescriber(nullptr);
    if (m_app) m_app->setUploadFolderLister(nullptr);
    VekRequestChecker::endDelayedRestart();
    // A broadcast thread uses this satellite until its request is handed to the bus.
    while (g_broadcasts.load() > 0) g_broadcastsDone.waitFor(100);
}

const CVekCtl::Service* CVekCtl::services(std::size_t& count)
{
    // The one table of the library's services, in the order they are declared.
    static const Service kServices[] = {
        {L"SearchMedia", L"search media", &CVekCtl::SearchMedia},
        {L"GetMediumFromId", L"get medium info", &CVekCtl::GetMediumFromId},
        {L"GetMediumInfoFromId", L"get medium info", &CVekCtl::GetMediumInfoFromId},
        {L"GetMediumListInfoFromId", L"get medium info", &CVekCtl::GetMediumListInfoFromId},
        {L"SetMediaAttributes", L"set attributes for media", &CVekCtl::SetMediaAttributes},
        {L"SetMediaAttributeList", L"Set Media attributes (attributes specific for each medium)", &CVekCtl::SetMediaAttributeList},
        {L"SetUserSetting", L"set configuration record for this user", &CVekCtl::SetUserSetting},
        {L"SetUserSettings", L"set configuration records for this user", &CVekCtl::SetUserSettings},
        {L"GetUserSetting", L"get configuration record for this user or for any if not found", &CVekCtl::GetUserSetting},
        {L"GetUserSettings", L"get configuration records for this user or for any if not found", &CVekCtl::GetUserSettings},
        {L"DeleteUserSetting", L"delete configuration record for this user", &CVekCtl::DeleteUserSetting},
        {L"DeleteUserSettings", L"delete configuration records for this user", &CVekCtl::DeleteUserSettings},
        {L"AddShareUser", L"add share public key and email to share users", &CVekCtl::AddShareUser},
        {L"RemoveShareUser", L"remove share user according to public key", &CVekCtl::RemoveShareUser},
        {L"UpdateShareUser", L"Merge multiple users in 1 if optional parameter defined, returns totalcount and unseen count", &CVekCtl::UpdateShareUser},
        {L"ListShareUsers", L"List all share users", &CVekCtl::ListShareUsers},
        {L"AddSharedMedia", L"add media to already existing share user (identified by share public key)", &CVekCtl::AddSharedMedia},
        {L"RemoveSharedMedia", L"remove shared media of share user (identified by share public key)", &CVekCtl::RemoveSharedMedia},
        {L"IsMediumShared", L"control if medium is available for the user, update access count if flag set", &CVekCtl::IsMediumShared},
        {L"GetSharedMedia", L"get all media shared by a specific user", &CVekCtl::GetSharedMedia},
        {L"CreateSharedPlaylist", L"Create a new playlist with the specified items and share it directly", &CVekCtl::CreateSharedPlaylist},
        {L"VideoThumbnailCallback", L"video thumbnail callback", &CVekCtl::VideoThumbnailCallback},
        {L"RequestThumbnails", L"Request a new thumbnail generation", &CVekCtl::RequestThumbnails},
        {L"SetThumbnail", L"Set a new thumbnail for this medium Id", &CVekCtl::SetThumbnail},
        {L"SetThumbnailUrl", L"Set a new thumbnail url for this medium Id", &CVekCtl::SetThumbnailUrl},
        {L"RefreshVideoThumbnail", L"Force regeneration of video thumbnail", &CVekCtl::RefreshVideoThumbnail},
        {L"ResetThumbnails", L"Reset all thubmnails for audio and video", &CVekCtl::ResetThumbnails},
        {L"ResetThumbnail", L"Reset medium thumbnail according to mediaType", &CVekCtl::ResetThumbnail},
        {L"GetSearchMediaThumbnails", L"Get thumbnail paths according to search query", &CVekCtl::GetSearchMediaThumbnails},
        {L"IsThumbnailInDB", L"Check if thumbnail is in database and forward request to KivImageProcessing", &CVekCtl::IsThumbnailInDB},
        {L"NotifyThumbnailNeeded", L"Request a new thumbnail generation for that file", &CVekCtl::NotifyThumbnailNeeded},
        {L"GetMediaFromSource", L"Import API : Get all media according to source", &CVekCtl::GetMediaFromSource},
        {L"AddMedium", L"Import API : add medium to DB", &CVekCtl::AddMedium},
        {L"AddMedia", L"Import API : add media to DB", &CVekCtl::AddMedia},
        {L"DeleteMedia", L"Delete media from the DB, eventually from the disk too", &CVekCtl::DeleteMedia},
        {L"RemoveImportedMedium", L"Import API : remove medium from DB", &CVekCtl::RemoveImportedMedium},
        {L"RemoveImportedMedia", L"Import API : remove media from DB", &CVekCtl::RemoveImportedMedia},
        {L"RebuildContentDB", L"Rebuild the content of the database", &CVekCtl::RebuildContentDB},
        {L"AddUserAccount", L"Add a new user to the database", &CVekCtl::AddUserAccount},
        {L"RemoveUserAccount", L"Remove a user from the database", &CVekCtl::RemoveUserAccount},
        {L"ChangePassword", L"Change the password of a specified user", &CVekCtl::ChangePassword},
        {L"ChangeSHA1Password", L"Change password, when password already encrypted in SHA1", &CVekCtl::ChangeSHA1Password},
        {L"ListUsers", L"List all users in DB", &CVekCtl::ListUsers},
        {L"ListAccountInfo", L"List accounts login, winlogin and passwords", &CVekCtl::ListAccountInfo},
        {L"GetUserLogin", L"Get the windows login of a user", &CVekCtl::GetUserLogin},
        {L"UserLogin", L"Authenticate a user in the LAN", &CVekCtl::UserLogin},
        {L"GetRootFolders", L"Get the root folders of a specified user", &CVekCtl::GetRootFolders},
        {L"AddRootFolder", L"Add a root folder to scan to a user DB", &CVekCtl::AddRootFolder},
        {L"RemoveRootFolder", L"Remove a root folder from a user DB", &CVekCtl::RemoveRootFolder},
        {L"PlaylistGetContent", L"Get the content of a playlist", &CVekCtl::PlaylistGetContent},
        {L"PlaylistCreate", L"Create a new playlist", &CVekCtl::PlaylistCreate},
        {L"PlaylistDelete", L"Delete an existing playlist", &CVekCtl::PlaylistDelete},
        {L"PlaylistClear", L"Clear a playlist", &CVekCtl::PlaylistClear},
        {L"PlaylistAddMedia", L"Add media to a playlist", &CVekCtl::PlaylistAddMedia},
        {L"PlaylistDeleteMedia", L"Delete media from a playlist", &CVekCtl::PlaylistDeleteMedia},
        {L"PlaylistChangePosition", L"Change the tracks positions in a playlist", &CVekCtl::PlaylistChangePosition},
        {L"PushAnalyze", L"Push analyze request", &CVekCtl::PushAnalyze},
        {L"PushCommit", L"Push a commit request to the medium manager", &CVekCtl::PushCommit},
        {L"PushVacuum", L"Push vacuum request", &CVekCtl::PushVacuum},
        {L"GetPCStatus", L"Get info on the current PC and KivMedia status", &CVekCtl::GetPCStatus},
        {L"IsReady", L"Test if KivMedia has started", &CVekCtl::IsReady},
        {L"IsFirstPassPerformed", L"returns true if first scan pass has been performed (first start)", &CVekCtl::IsFirstPassPerformed},
        {L"GetExtensions", L"Get all the extensions associated to a user and a mediaType", &CVekCtl::GetExtensions},
        {L"AddExtension", L"Add an extension for a user, specifying a mediaType", &CVekCtl::AddExtension},
        {L"RemoveExtension", L"Remove an extension for a user, mediaType optional", &CVekCtl::RemoveExtension},
        {L"RemoveExtensions", L"Remove multiple extensions at once", &CVekCtl::RemoveExtensions},
        {L"StartUpload", L"Start a new upload session", &CVekCtl::StartUpload},
        {L"SendData", L"Send data to an existing upload session", &CVekCtl::SendData},
        {L"StopUpload", L"Stop an existing upload session, successfully or not", &CVekCtl::StopUpload},
        {L"EnableTagWriting", L"Enables or disables tag writing", &CVekCtl::EnableTagWriting},
        {L"ResyncInternetChannels", L"Resynchronise Internet channels import", &CVekCtl::ResyncInternetChannels},
        {L"WebSyncInternetChannels", L"Internet channels synchronisation web call", &CVekCtl::WebSyncInternetChannels},
        {L"ClearTags", L"Clear the tags", &CVekCtl::ClearTags},
        {L"GenerateAutoTags", L"regenerate the tags", &CVekCtl::GenerateAutoTags},
        {L"SetPlayPosition", L"Set the last play position of a file", &CVekCtl::SetPlayPosition},
        {L"EditProperties", L"Change a property for every medium of a user that contains this same property", &CVekCtl::EditProperties},
        {L"RemoveProperties", L"Remove a property for every medium of a user that contains this same property", &CVekCtl::RemoveProperties},
        {L"AddSinglePropertyValue", L"Add a sinlge value to a list property for a medium", &CVekCtl::AddSinglePropertyValue},
        {L"RefreshFolder", L"Triggers folder new scan", &CVekCtl::RefreshFolder},
        {L"ScanFolder", L"Force rescan of a folder", &CVekCtl::ScanFolder},
        {L"ScanFile", L"Triggers scan of specific file", &CVekCtl::ScanFile},
        {L"RenameMedium", L"Rename a medium on the Hard Disk Drive", &CVekCtl::RenameMedium},
        {L"DeleteFolders", L"Remove folders from the Hard Disk Drive", &CVekCtl::DeleteFolders},
        {L"RenameFolder", L"Rename a folder on the Hard Disk Drive", &CVekCtl::RenameFolder},
        {L"StartIndexing", L"Start full indexing", &CVekCtl::StartIndexing},
        {L"StopIndexing", L"Stop current indexing", &CVekCtl::StopIndexing},
        {L"GetIndexingState", L"Get the current state of the indexing thread", &CVekCtl::GetIndexingState},
        {L"IsIndexingNeeded", L"Returns true if we should index at the next idle time", &CVekCtl::IsIndexingNeeded},
        {L"GetDiskFolderContent", L"Get the content of a folder (File Browser)", &CVekCtl::GetDiskFolderContent},
    };

    count = std::size(kServices);
    return kServices;
}

LONG CVekCtl::connectToDirectory(const std::wstring& host)
{
    const LONG code = Connect(host.c_str(), kSatelliteName);
    if (code == 0 && !m_changeNotice)
        m_changeNotice = std::make_unique<LibraryChangeNotice>([this](uint64_t writeCount) {
            // Sent past CVekCtl::request: a notice is no request of the
            // library's own, and one that finds no listener is no fault.
            try {
                sendToAll(*this, LibraryChangeNotice::kService, {std::to_wstring(writeCount)});
            } catch (const VekException& e) {
                logDebug(L"CVekCtl : change notice not sent: %ls", e.getMessage());
            }
        });
    return code;
}

void CVekCtl::DeclareServices()
{
    std::size_t count = 0;
    const Service* table = services(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Service& service = table[i];
        AddService(service.name, service.helpText, new VekSatelliteDelegateMember<CVekCtl>(this, service.handler));
    }
}

LONG CVekCtl::OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                                 VARIANT* result, int* returnCode)
{
    const std::wstring name = service ? service : L"";
    const bool logged = name != L"GetIndexingState";
    {
        PScopedLock lock(g_pendingLock);
        ++g_pending;
        if (logged) logDebug(L"Service %ls requested - %d requests pending", name.c_str(), g_pending);
    }
    // The base turns every exception of a handler into the return code.
    const LONG outcome = VekSatelliteSpy::OnServiceRequested(connection, source, service, parameters, result, returnCode);
    {
        PScopedLock lock(g_pendingLock);
        --g_pending;
        if (logged)
            logInfo(L"Service %ls returned 0x%x - %d requests pending", name.c_str(),
                    static_cast<unsigned>(returnCode ? *returnCode : 0), g_pending);
    }
    return outcome;
}

HRESULT CVekCtl::request(const std::wstring& destination, const std::wstring& service, const VARIANT* in,
                         VARIANT* out, VEKFLAGS flags, VARIANT* returnCode)
{
    if (VekRequestChecker::isShuttingDown()) {
        logWarn(L"Cannot execute Vek request %ls because KivMedia is shutting down", service.c_str());
        return E_FAIL;
    }
    HeldVariant none;
    HRESULT hr;
    try {
        hr = Request(destination.c_str(), service.c_str(), in ? *in : none.v, out, flags, returnCode);
    } catch (const VekException& e) {
        logError(L"Vek Request threw exception !!! %ls %ls %ls", e.getMessage(), destination.c_str(), service.c_str());
        return E_FAIL;
    }
    if (returnCode) {
        LONG code = 0;
        try {
            VUtil::checkType(*returnCode, VT_ARRAY | VT_I4, nullptr);
            VUtil::GetElement_I4(*returnCode, 0, code);
        } catch (const VekInvalidParameterException& e) {
            logError(L"VEKRequest '%ls' exception in RetCode %ls", service.c_str(), e.getMessage());
            code = E_FAIL;
        }
        if (code != 0) logInfo(L"VEKRequest '%ls' response code: %X", service.c_str(), static_cast<unsigned>(code));
    }
    return hr;
}

void CVekCtl::notifyPlaylistChanged(const std::wstring& first, const std::wstring& second)
{
    auto* broadcast = new Broadcast{this, first, second};
    g_broadcastsDone.reset();
    ++g_broadcasts;
    try {
        PThread thread(&CVekCtl::playlistChangedThread, nullptr, reinterpret_cast<PThreadArg>(broadcast));
        thread.detach();
    } catch (const std::exception&) {
        logError(L"CVekCtl::notifyPlaylistChanged : no thread for the broadcast");
        delete broadcast;
        if (--g_broadcasts == 0) g_broadcastsDone.signal();
    }
}

int CVekCtl::playlistChangedThread(PThreadArg argument)
{
    auto* broadcast = reinterpret_cast<Broadcast*>(argument);
    try {
        sendToAll(*broadcast->satellite, L"KivMediaPlaylistChanged", {broadcast->first, broadcast->second});
    } catch (const VekException& e) {
        logError(L"CVekCtl::playlistChangedThread : %ls", e.getMessage());
    }
    delete broadcast;
    if (--g_broadcasts == 0) g_broadcastsDone.signal();
    return 0;
}

void CVekCtl::shutdown()
{
    VekRequestChecker::setShuttingDown();
    m_changeNotice.reset();
    Disconnect();
}
