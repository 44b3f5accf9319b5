// The application's medium deletion and the analysis push behind the
// import services.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CFolderMonitor.h"
#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Tick.h"

#include <vector>

namespace {

constexpr unsigned kGateWaitMs = 30000;

/// A recording is kept, marked deleted, so the recorder still knows it.
bool isRecording(const std::wstring& mediaType)
{
    return mediaType.find(L".recorded") != std::wstring::npos && mediaType.find(L"schedule") == std::wstring::npos;
}

} // namespace

int32_t CKivMediaApp::queueAnalyze()
{
    pushPropertyQueue(VectorInfo_s{{L"ANALYZE;", L"ANALYZE;"}});
    return 0;
}

int32_t CKivMediaApp::DeleteMedia(const std::wstring& requester, const std::wstring& login,
                                  const std::vector<std::wstring>& ids, bool deleteFiles, bool synchronous)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) {
        logError(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
        throw VekAccessDeniedException(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
    }
    std::vector<std::wstring> allowed;
    for (const std::wstring& id : ids) {
        CMedium medium(holder.get(), id);
        if (medium.getAuthorization(this, 1, requester, nullptr, login) != 0) {
            logError(L"CKivMediaApp::DeleteMedia : authorization denied %ls", id.c_str());
            continue;
        }
        allowed.push_back(id);
    }
    if (allowed.empty()) throw VekAccessDeniedException(L"CKivMediaApp::DeleteMedia : authorization denied");

    std::shared_ptr<CMediumManager> writer;
    if (synchronous) {
        if (!holder->connection->BeginTransactionTimed(kGateWaitMs, false)) {
            logError(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
            throw VekAccessDeniedException(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
        }
        writer = mediumWriter();
        logInfo(L"Deleting %d media (synchronous)", static_cast<int>(allowed.size()));
    } else {
        logInfo(L"Deleting %d media (asynchronous)", static_cast<int>(allowed.size()));
    }
    try {
        for (const std::wstring& id : allowed) {
            CMedium medium(holder.get(), id);
            const std::wstring mediaType = medium.getProperty(L"mediaType");
            bool fileDeleted = false;
            if (deleteFiles) {
                const std::wstring path = medium.getProperty(L"path");
                // Only a file inside the login's folders is ever removed.
                if (!path.empty() && !holdsFile(login, path)) {
                    logWarn(L"CKivMediaApp::DeleteMedia : delete file failed \n%ls", path.c_str());
                } else if (!path.empty()) {
                    CFolderMonitor::lockFileNotification(path);
                    fileDeleted = CFileTools::removePath(path.c_str());
                    if (fileDeleted)
                        logDebug(L"CKivMediaApp::deleteMedium : file deleted \n%ls", path.c_str());
                    else
                        logWarn(L"CKivMediaApp::DeleteMedia : delete file failed \n%ls", path.c_str());
                    CFolderMonitor::unlockFileNotification(path);
                }
            }
            // Without its file the medium goes for every user.
            VectorInfo_s map{{L"kivMediumId", id}};
            if (!fileDeleted) map[L"kivLogin"] = login;
            if (isRecording(mediaType)) {
                map[L"mediaType"] = L"deleted." + mediaType;
                if (synchronous) {
                    writer->updateMedium(map, holder.get());
                } else {
                    map[L"UPDATE_FILE"] = L"UPDATE_FILE";
                    pushPropertyQueueIfChanged(std::move(map), nullptr, nullptr);
                }
            } else if (synchronous) {
                writer->deleteMedium(map, holder.get());
            } else {
                map[L"DELETE_FILE"] = L"DELETE_FILE";
                pushPropertyQueueIfChanged(std::move(map), nullptr, nullptr);
            }
        }
    } catch (...) {
        if (synchronous) holder->connection->RollbackTransaction();
        throw;
    }
    if (synchronous) {
        if (!holder->connection->CommitTransaction()) {
            logError(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
            throw VekAccessDeniedException(L"CKivMediaApp::DeleteMedia : Can't get access to DB !!!");
        }
    } else {
        queueCommit();
    }
    return 0;
}
