// The application's file operations that uploads, disk-file ids and folder
// rescans use: synchronous registration and removal of media, virtual paths
// to disk paths, the extension lists, and the queue of folder rescans.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/FolderRescan.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/foundation/RandomText.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/PathFunctions.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {

constexpr unsigned kGateWaitMs = 30000;

std::list<std::wstring> targetLogins(const std::list<std::wstring>& logins)
{
    if (!logins.empty()) return logins;
    std::list<std::wstring> all;
    if (const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager())
        for (const std::wstring& login : manager->getUsers()) all.push_back(login);
    return all;
}

/// The root folder (path) of the login whose id is rootId; empty when unknown.
std::wstring rootOfId(const std::wstring& login, int64_t rootId)
{
    CUser user(login, L"", L"", L"", L"");
    for (const auto& [folder, types] : user.getRootFolders(L""))
        for (const auto& type : types)
            if (type.second == rootId) return folder;
    return std::wstring();
}

} // namespace

/// The queued folder rescans of one application, run one at a time on a worker.
class FolderScanQueue {
public:
    explicit FolderScanQueue(CKivMediaApp* app) : m_app(app), m_worker([this] { run(); }) {}
    ~FolderScanQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
            if (m_current) m_current->stopScan();
        }
        m_wake.notify_all();
        m_worker.join();
    }
    void push(CUser user, std::wstring folder, std::map<std::wstring, int64_t> types)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pending.push_back({std::move(user), std::move(folder), std::move(types)});
        }
        m_wake.notify_all();
    }
    bool waitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_pending.empty() && !m_current; });
    }

private:
    struct Request {
        CUser user;
        std::wstring folder;
        std::map<std::wstring, int64_t> types;
    };
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_stop) return;
            Request request = std::move(m_pending.front());
            m_pending.pop_front();
            auto source = std::make_unique<FolderRescan>(m_app, request.user, request.folder, request.types,
                                                         FolderRescan::KeepVanished);
            m_current = source.get();
            lock.unlock();
            logInfo(L"CKivMediaApp::scanFolder : rescanning %ls", request.folder.c_str());
            source->scan();
            lock.lock();
            m_current = nullptr;
            source.reset();
            m_idle.notify_all();
        }
    }

    CKivMediaApp* m_app;
    std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    std::deque<Request> m_pending;
    FolderRescan* m_current{nullptr};
    bool m_stop{false};
    std::thread m_worker;
};

void CKivMediaApp::setFileDescriber(FileDescriber describer)
{
    std::lock_guard<std::mutex> lock(m_filesLock);
    m_fileDescriber = std::move(describer);
}

std::shared_ptr<CMediumManager> CKivMediaApp::mediumWriter()
{
    // The running medium manager writes when there is one; otherwise a
    // private writer that is never started.
    if (std::shared_ptr<CMediumManager> running = getMediumManager()) return running;
    std::lock_guard<std::mutex> lock(m_filesLock);
    if (!m_directWriter) m_directWriter = std::make_shared<CMediumManager>(this);
    return m_directWriter;
}

int32_t CKivMediaApp::RemoveImportedMedia(const std::wstring& source, const VARIANT& media,
                                          const std::list<std::wstring>& logins, bool deleteFiles, bool synchronous)
{
    const LONG count = VUtil::GetArrayLength(media);
    for (const std::wstring& login : targetLogins(logins)) {
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder || !holder->connection ||
            (synchronous && !holder->connection->BeginTransactionTimed(kGateWaitMs, false))) {
            logError(L"CKivMediaApp::RemoveImportedMedia can' t access to DB !!");
            throw VekAccessDeniedException(L"CKivMediaApp::RemoveImportedMedia can' t access to DB !!");
        }
        logInfo(L"Deleting %d media from source %ls", static_cast<int>(count), source.c_str());
        try {
            for (LONG i = 0; i < count; ++i) {
                HeldVariant description;
                VUtil::GetElement_VARIANT(media, i, description.v);
                VUtil::checkType(description.v, VT_ARRAY | VT_VARIANT, L"RemoveImportedMedia");
                deleteMedium(*holder, source, description.v, deleteFiles, synchronous);
            }
        } catch (...) {
            // Maps already queued stay queued; the direct changes go back.
            if (synchronous) holder->connection->RollbackTransaction();
            throw;
        }
        if (synchronous) {
            if (!holder->connection->CommitTransaction()) {
                logError(L"CKivMediaApp::RemoveImportedMedia can' t access to DB !!");
                return E_FAIL;
            }
        } else {
            restartCommitThread();
        }
    }
    logDebug(L"Deleting of imported media done");
    return 0;
}

std::wstring CKivMediaApp::GetPathFromVPath(const std::wstring& virtualPath, const std::wstring& login)
{
    const std::size_t slash = virtualPath.find(L'/');
    const std::wstring idText = virtualPath.substr(0, slash);
    if (idText.empty() || idText.find_first_not_of(L"0123456789") != std::wstring::npos || idText.size() > 18) {
        logWarn(L"CKivMediaApp::GetPathFromVPath : No Id in this virtual path");
        return std::wstring();
    }
    // An unknown root gives nothing: the rest alone would name any folder.
    const std::wstring root = rootOfId(login, std::stoll(idText));
    if (root.empty()) return root;
    const std::wstring rest = slash == std::wstring::npos ? std::wstring() : virtualPath.substr(slash + 1);
    // Split on "/" only; "..", "." or empty parts, NUL, and links that leave
    // the root all give the empty result.
    return kiv::foundation::confinedJoin(root, rest);
}

std::wstring CKivMediaApp::getPathFromVirtualPath(const std::wstring& login, MediaAutoReleaseConnection&,
                                                  const std::wstring& virtualPath)
{
    // Resolved as GetPathFromVPath does, so that both stay inside the root.
    const std::wstring path = GetPathFromVPath(virtualPath, login);
    if (path.empty() || !kiv::foundation::pathIsDirectory(path)) {
        logWarn(L"CKivMediaApp::getPathFromVirtualPath : path not found !");
        return std::wstring();
    }
    return path;
}

int32_t CKivMediaApp::getExtensions(const std::wstring& login, const std::wstring& mediaType,
                                    std::map<std::wstring, std::wstring>& out)
{
    CUser user(login, L"", L"", L"", L"");
    for (const auto& pair : user.getExtensions(mediaType)) out[pair.first] = pair.second;
    return 0;
}

int32_t CKivMediaApp::scanFolder(const std::wstring& folder, const std::map<std::wstring, std::wstring>& map,
                                 const std::wstring&)
{
    const std::wstring login = map.empty() ? std::wstring() : map.begin()->second;
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    if (login.empty() || !manager) return VEK_R_NOTFOUND;
    const std::vector<std::wstring> users = manager->getUsers();
    if (std::find(users.begin(), users.end(), login) == users.end()) return VEK_R_NOTFOUND;
    CUser user(login, L"", L"", L"", L"");
    for (const auto& [root, types] : user.getRootFolders(L"")) {
        const bool inside = folder == root || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                                               (root.back() == L'/' || folder[root.size()] == L'/'));
        if (!inside) continue;
        std::shared_ptr<FolderScanQueue> queue;
        {
            std::lock_guard<std::mutex> lock(m_filesLock);
            if (!m_folderScans) m_folderScans = std::make_shared<FolderScanQueue>(this);
            queue = std::static_pointer_cast<FolderScanQueue>(m_folderScans);
        }
        setDatabaseUpdatePending(1);
        queue->push(user, folder, types);
        return 0;
    }
    return VEK_R_NOTFOUND;
}

bool CKivMediaApp::waitFolderScans(int timeoutMs)
{
    std::shared_ptr<FolderScanQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_filesLock);
        queue = std::static_pointer_cast<FolderScanQueue>(m_folderScans);
    }
    return !queue || queue->waitIdle(timeoutMs);
}
