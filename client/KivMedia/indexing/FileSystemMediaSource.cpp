/*
 * Walks the root folders of each library user and offers the media files found there to onMedium.
 * scan takes the users in turn, scanRootFolders their roots, and processFile one file, whose
 * extension must belong to a type wanted for that root. m_currentUser, m_extensions and
 * m_rootTypes carry the choice from one level to the next, so they must be set before
 * scanDirectory runs. In pass 1 files are indexed and vanished ones queued for deletion; the
 * prescan only counts. A stop request is looked at between users, roots and files.
 */
#include "kiv/indexing/FileSystemMediaSource.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/indexing/Win32FileSystemMediaSource.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaTextHelpers.h"

#include <chrono>
#include <mutex>
#include <thread>

using kiv::platform::GetTickCount;

FileSystemMediaSource::FileSystemMediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : MediaSource(app, std::move(users))
{
}

FileSystemMediaSource::~FileSystemMediaSource()
{
    // The walk calls virtual functions of this object: end it first.
    stopScan();
    // The MediaSource destructor repeats both calls; m_thread is empty by then, so the second join
    // does nothing.
    joinScanThread();
}

// Uses the users found by libraryUsers; without a database manager that list is empty and scan has
// nothing to walk.
std::unique_ptr<FileSystemMediaSource> FileSystemMediaSource::create(CKivMediaApp* app)
{
    return create(app, libraryUsers());
}

std::unique_ptr<FileSystemMediaSource> FileSystemMediaSource::create(CKivMediaApp* app, std::vector<CUser> users)
{
    return std::make_unique<Win32FileSystemMediaSource>(app, std::move(users));
}

void FileSystemMediaSource::scan()
{
    const bool indexing = getPass() == 1;
    // With an empty map, classify calls a file NEW. pushDeletions drains the map after each user,
    // so no user is compared with the paths of the one before.
    setKnownMedia({});
    for (CUser& user : m_users) {
        if (isStopped())
            break;
        m_currentUser = &user;
        m_stats.addedPerUser = m_stats.updatedPerUser = m_stats.folders = 0;
        const uint32_t started = GetTickCount();
        logInfo(L"----------\t\tSTART SCAN USER %ls\t\t----------", user.getLogin().c_str());
        if (!indexing)
            logInfo(L"----------\t\t\tPRESCAN\t\t\t----------");
        // A full rescan asked for (RebuildContentDB): no file counts as known,
        // so every file's facts are read and stored again, as on a first run.
        if (indexing && user.getSettingValue(L"FullScan").empty())
            setKnownMedia(readKnownMedia(user.getLogin(), L"local"));
        if (isStopped())
            break;
        scanRootFolders();
        logInfo(L"--------------- SCAN USER %ls DONE ---------------", user.getLogin().c_str());
        if (m_stats.addedPerUser)
            logInfo(L"-\t%d files pushed for addition -", static_cast<int>(m_stats.addedPerUser));
        if (m_stats.updatedPerUser)
            logInfo(L"-\t%d files pushed for update\t-", static_cast<int>(m_stats.updatedPerUser));
        logInfo(L"-\tin %d folders\t\t-", static_cast<int>(m_stats.folders));
        logInfo(L"-\t      in %u ms\t\t\t\t -", GetTickCount() - started);
        // A stopped walk has not met all files, and pushDeletions would queue the unvisited ones
        // as gone. The FullScan setting also stays, so the next scan is a full one again.
        if (isStopped())
            break;
        if (indexing) {
            logInfo(L"--------------- LOOKING FOR DELETED FILES ---------------");
            pushDeletions(user.getLogin());
            // Queued behind the user's files, once the walk has run to its end.
            pushPropertyQueue({{L"DELETE_USER_SETTING", L"DELETE_USER_SETTING"},
                               {L"SETTING_NAME", L"FullScan"},
                               {L"kivLogin", user.getLogin()}});
        }
    }
    logInfo(L"--------------------\t- SCAN DONE -\t-----------------------");
    if (!isStopped())
        setKnownMedia({});
    // It points into m_users and is valid only during the walk; processFile tests it for null.
    m_currentUser = nullptr;
    if (indexing)
        ScanListener::notifyDBUpdated();
}

void FileSystemMediaSource::scanRootFolders()
{
    const bool indexing = getPass() == 1;
    const CUser::RootFolders roots = m_currentUser->getRootFolders(L"");
    m_extensions = m_currentUser->getAllExtensions();
    for (const auto& [folder, types] : roots) {
        if (isStopped())
            break;
        m_stats.addedPerRoot = m_stats.updatedPerRoot = m_stats.foundPerRoot = 0;
        m_rootStart = GetTickCount();
        m_rootTypes = types;
        std::wstring names;
        for (const auto& type : types)
            names += type.first + L" ";
        logInfo(L"-\tScanning folder %ls\t-\n-\tfor %ls\t-", folder.c_str(), names.c_str());
        // m_stats.folders runs on over all roots of a user, so a root's own number is the
        // difference: 12 before and 20 after make 8.
        const uint32_t foldersBefore = m_stats.folders;
        beginRoot();
        scanDirectory(folder);
        m_rootEnd = GetTickCount();
        if (indexing) {
            if (m_stats.addedPerRoot)
                logInfo(L"-\t%d files pushed for addition -", static_cast<int>(m_stats.addedPerRoot));
            if (m_stats.updatedPerRoot)
                logInfo(L"-\t%d files pushed for update\t-", static_cast<int>(m_stats.updatedPerRoot));
            logInfo(L"-\t%d folders\t\t-", static_cast<int>(m_stats.folders - foldersBefore));
            logInfo(L"-\t      in %u ms\t\t\t\t -", m_rootEnd - m_rootStart);
        } else {
            logInfo(L"-\t%d files found in %u ms\t -", static_cast<int>(m_stats.foundPerRoot), m_rootEnd - m_rootStart);
        }
    }
    // Also reached after the early break, so files queued before a stop still get their commit.
    if (indexing)
        pushCommit();
}

// Fills in the owner, media type and modification time where the record lacks them, then hands it
// to onMedium. A file without an extension, or with one not wanted for this root, is dropped
// silently.
void FileSystemMediaSource::processFile(FileRecord& record)
{
    // The walk rests while a commit runs. The lock ends with the inner block, before the sleep;
    // held any longer it would keep setCommitState from ending the COMMIT state.
    for (;;) {
        {
            std::lock_guard<PMutex> lock(IndexingProgress::mutex());
            if (IndexingProgress::record().status != IndexingProgress::COMMIT)
                break;
        }
        if (isStopped())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const uint32_t started = GetTickCount();
    const std::wstring extension = lowerExtension(record.path);
    if (extension.empty())
        return;
    const auto range = m_extensions.equal_range(extension);
    // One extension may stand for several types. If two of them are wanted here, the record is
    // offered twice, and this loop keeps the mediaType set the first time.
    for (auto it = range.first; it != range.second; ++it) {
        if (!m_rootTypes.count(it->second))
            continue;
        if (!record.properties.count(L"kivLogin") && m_currentUser)
            record.properties[L"kivLogin"] = m_currentUser->getLogin();
        if (record.value(L"mediaType").empty()) {
            std::wstring type = it->second;
            fileMediaType(record.path, type);
            record.properties[L"mediaType"] = type;
        }
        // classify needs this time: without it a file counts as NEW even when the library knows
        // it.
        if (record.value(L"lastModified").empty())
            record.properties[L"lastModified"] =
                formatLocalDateTime(CFileTools(CStdStr<wchar_t>(record.path)).getLastWriteTime());
        ++m_stats.foundPerRoot;
        onMedium(record);
    }
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 gives
    // 16. The time spent waiting for a commit is not included, that for queue room is.
    const uint32_t took = GetTickCount() - started;
    if (took > 500)
        logWarn(L"[FileSystemMediaSource::processFile] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                static_cast<int>(took));
}

// The first handler that accepts the file and finds a picture ends the search, so the order of the
// handler list decides.
bool FileSystemMediaSource::findThumbnail(const std::wstring& path, CThumbnail& thumbnail)
{
    FileRecord record{path, {}};
    std::wstring type;
    fileMediaType(path, type);
    record.properties[L"mediaType"] = type;
    for (const std::unique_ptr<MediaHandler>& handler : handlers())
        if (handler->canHandle(record) && handler->findThumbnail(path, thumbnail))
            return true;
    return false;
}

// Unlike findThumbnail, this does not end at the first match: each handler that accepts the file
// gets the tag.
void FileSystemMediaSource::setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    FileRecord record{path, {}};
    std::wstring type;
    fileMediaType(path, type);
    record.properties[L"mediaType"] = type;
    for (const std::unique_ptr<MediaHandler>& handler : handlers())
        if (handler->canHandle(record))
            handler->setTag(path, name, value);
}
