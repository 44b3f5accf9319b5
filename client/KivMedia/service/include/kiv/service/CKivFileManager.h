#pragma once
// The library's file manager: upload sessions that write a client's file
// into the PC and register it (StartUpload, SendData, StopUpload), the
// disk folder browser (GetDiskFolderContent) and the description of disk
// files by their "F*" ids.
//
// Every destination of an upload is confined to the uploading login's root
// folders and upload folders: its folder is resolved (links followed) and
// must lie inside one of them, the name is opened relative to that folder
// without following a link, and names holding "..", a NUL or a separator
// are refused (403) before anything on disk is touched. Every write is
// checked; a session whose writes failed loses its file and its medium when
// it stops.
//
// Requests arrive on the bus's threads, several at a time; the session
// table, the open-file list and the extension table each have a mutex,
// taken in that order when two are needed.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKivMediaApp;
class CUser;
namespace kiv::contracts {
struct StartUploadRequest;
}

/// A disk file as an "F*" id describes it.
struct FileDescription {
    std::wstring mimeType;
    std::wstring mediaType;
    std::wstring path;
    std::wstring name;
    std::wstring artist;
    std::wstring album;
    std::wstring duration;
};

class CKivFileManager {
public:
    static constexpr int32_t kUnsupportedType = 415;
    /// The registry key of the browser switch "app.fileBrowser.enabled".
    static constexpr const wchar_t* kConfigKey = L"Software\\Dorvane\\Kiv\\Config";

    /// owner (not owned) registers and removes the uploaded media.
    explicit CKivFileManager(CKivMediaApp* owner);
    /// Abandons the open sessions: their files stay as far as written.
    ~CKivFileManager();
    CKivFileManager(const CKivFileManager&) = delete;
    CKivFileManager& operator=(const CKivFileManager&) = delete;

    // --- uploads ---
    /// The folders into which the login's uploads may go (its root folders
    /// and its default upload folders).
    std::vector<std::wstring> uploadFoldersOf(const std::wstring& login);
    /// Opens a session for the request's StartUploadRequest (read here, once).
    /// 0 or the registration's non-negative result; 403, 404, 415,
    /// E_INVALIDARG, E_FAIL or a failed registration's result otherwise.
    /// out: [medium id, share result].
    int32_t StartUpload(const VARIANT& in, VARIANT* out);
    /// [upload id, unused, bytes]: appends the bytes. 0; E_INVALIDARG without
    /// such a session; 404 without its file; E_FAIL (403 for a permission) when
    /// the bytes could not be written.
    int32_t SendData(const VARIANT& in);
    /// [upload id, status]: ends the session; status 0 finishes it, any other
    /// value (and a session whose writes failed) removes its file and medium.
    int32_t StopUpload(const VARIANT& in);

    // --- browser ---
    /// [login, folder, flags, filter, fields, sort, (first), (count)] ->
    /// [fields, rows, folder count, file count]. 0; 403 when the browser is
    /// switched off; 404 for a server path; 1 when the result cannot be built.
    int32_t GetDiskFolderContent(const VARIANT& in, VARIANT* out);
    /// The [name, value] pairs of a disk-file id; 0 or 404 (out left empty).
    int32_t buildFileInfoPairs(const std::wstring& id, VARIANT* out);
    /// 0, or 404 when the browser is off or the id names no existing regular
    /// file (also for a malformed id).
    int32_t describeFileId(const std::wstring& id, FileDescription& description);
    /// MIME type and media type by the extension table.
    void guessMimeTypeFromExtension(const std::wstring& fileName, std::wstring& mimeType, std::wstring& mediaType);
    /// Adds the login's audio, video, photo and document extensions to the table. True.
    bool loadExtensions(const std::wstring& login);
    /// Appends the pieces of text between separators; the list's length.
    static int splitText(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& list);
    /// False only when "app.fileBrowser.enabled" is "false".
    static bool isBrowserEnabled();

private:
    struct UploadInfo {
        int32_t uploadId{0};
        std::wstring mediumId;
        std::wstring target;
        std::wstring mediaType;
        std::wstring login;
        bool standalone{false};
        int32_t kind{0};
        /// A write failed: the file is incomplete.
        bool failed{false};
    };
    struct TUploadFile {
        std::wstring path;
        int32_t uploadId{0};
        int fd{-1};
    };

    /// StartUpload's work on its read request.
    int32_t startUpload(const kiv::contracts::StartUploadRequest& request, VARIANT* out);
    int32_t openUploadFile(int32_t uploadId, const std::wstring& login, int32_t disposition, const std::wstring& path);
    int32_t writeUploadData(int32_t uploadId, int32_t ignored, std::size_t length, const void* bytes);
    int32_t closeUploadFile(int32_t uploadId, bool remove);
    void resolveDefaultUploadFolder(CUser user, std::wstring& destination, const std::wstring& mediaType);
    /// The folders an upload of the login may write into (resolved, existing or not).
    std::vector<std::wstring> uploadFolders(CUser& user);
    /// The thumbnail and voice-tag finishes of a stopped session.
    void finishThumbnail(const UploadInfo& session, const std::wstring& path);
    void finishVoiceTag(const UploadInfo& session, const std::wstring& path);
    /// Marks the session's writes as failed.
    void markFailed(int32_t uploadId);

    CKivMediaApp* m_owner;
    std::mutex m_sessionsLock;
    std::map<int32_t, UploadInfo> m_sessions;
    std::mutex m_filesLock;
    std::vector<std::unique_ptr<TUploadFile>> m_files;
    std::mutex m_extensionsLock;
    std::map<std::wstring, std::wstring> m_extensions;
};
