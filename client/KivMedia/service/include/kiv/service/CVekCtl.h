#pragma once
// The media library's bus satellite, "KivMediaV2". It declares the library's
// 89 services from one table, counts and logs every incoming request around
// the base dispatch, and carries the library's outgoing requests and its
// playlist-changed broadcast. Each service handler admits its request with a
// VekRequestChecker, reads its parameters, calls the application object and
// answers; handlers run on the bus's connection threads, several at once.

#include "kiv/service/LibraryChangeNotice.h"
#include "kiv/store/ILibrarySatellite.h"

#include "kiv/vek/VekSatelliteSpy.h"

#include "kiv/foundation/PThreadDelegate.h"

#include <cstddef>
#include <memory>
#include <string>

class CKivMediaApp;
class CKivFileManager;

class CVekCtl : public VekSatelliteSpy, public ILibrarySatellite {
public:
    using Handler = int (CVekCtl::*)(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// One declared service.
    struct Service {
        const wchar_t* name;
        const wchar_t* helpText;
        Handler handler;
    };
    /// The satellite name the library connects under.
    static constexpr const wchar_t* kSatelliteName = L"KivMediaV2";

    /// Not connected; app (not owned) serves the requests. A new satellite
    /// starts a new lifetime of the module: admission is open again.
    explicit CVekCtl(CKivMediaApp* app);
    /// Leaves the bus, ends a waiting delayed restart, waits for broadcasts in flight.
    ~CVekCtl() override;

    /// The declared services in their order; count receives their number.
    static const Service* services(std::size_t& count);

    LONG connectToDirectory(const std::wstring& host) override;
    /// The library's road for outgoing requests. E_FAIL without
    /// sending once shut down, and when the bus call throws; otherwise the
    /// bus call's result. A non-zero remote code is logged; the caller
    /// reads it from returnCode.
    HRESULT request(const std::wstring& destination, const std::wstring& service, const VARIANT* in, VARIANT* out,
                    VEKFLAGS flags, VARIANT* returnCode) override;
    /// Sends [first, second] to "KivMediaPlaylistChanged" of "All" from a
    /// detached thread and returns at once (also during shutdown).
    void notifyPlaylistChanged(const std::wstring& first, const std::wstring& second) override;
    /// Admission refuses everything from now on; outgoing requests fail; the
    /// satellite leaves the bus.
    void shutdown() override;

protected:
    void DeclareServices() override;
    /// Counts and logs the request around the base dispatch, whose result it returns.
    LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                            VARIANT* result, int* returnCode) override;

    // --- media, search and properties --------------------------------------
    int SearchMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetMediumFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetMediumInfoFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetMediumListInfoFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetMediaAttributes(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetMediaAttributeList(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetPlayPosition(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int EditProperties(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveProperties(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddSinglePropertyValue(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ClearTags(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GenerateAutoTags(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int EnableTagWriting(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // --- playlists ---
    int PlaylistGetContent(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistCreate(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistDelete(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistClear(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistAddMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistDeleteMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PlaylistChangePosition(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // --- thumbnails ---
    int VideoThumbnailCallback(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RequestThumbnails(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetThumbnail(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetThumbnailUrl(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RefreshVideoThumbnail(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ResetThumbnails(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ResetThumbnail(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetSearchMediaThumbnails(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int IsThumbnailInDB(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int NotifyThumbnailNeeded(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // --- files ---
    int GetRootFolders(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddRootFolder(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveRootFolder(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetExtensions(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddExtension(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveExtension(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveExtensions(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RefreshFolder(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ScanFolder(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ScanFile(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RenameMedium(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int DeleteFolders(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RenameFolder(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int StartUpload(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SendData(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int StopUpload(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetDiskFolderContent(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    // --- accounts ---
    int SetUserSetting(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int SetUserSettings(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetUserSetting(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetUserSettings(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int DeleteUserSetting(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int DeleteUserSettings(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddUserAccount(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveUserAccount(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ChangePassword(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ChangeSHA1Password(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ListUsers(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ListAccountInfo(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetUserLogin(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int UserLogin(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // --- sharing ---
    int AddShareUser(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveShareUser(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int UpdateShareUser(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ListShareUsers(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddSharedMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveSharedMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int IsMediumShared(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetSharedMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int CreateSharedPlaylist(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    // --- indexing control ---
    int IsReady(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int IsFirstPassPerformed(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetPCStatus(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int StartIndexing(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int StopIndexing(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int GetIndexingState(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int IsIndexingNeeded(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    // --- import ---
    int GetMediaFromSource(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddMedium(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int AddMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int DeleteMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveImportedMedium(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int RemoveImportedMedia(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PushAnalyze(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PushCommit(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int PushVacuum(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    // --- root folders ---
    int RebuildContentDB(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int ResyncInternetChannels(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int WebSyncInternetChannels(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

private:
    struct Broadcast;
    static int playlistChangedThread(PThreadArg argument);

    CKivMediaApp* m_app;

    // --- files ---
    std::unique_ptr<CKivFileManager> m_files;
    /// Announces the library's writes while the satellite is on the bus.
    std::unique_ptr<LibraryChangeNotice> m_changeNotice;
};
