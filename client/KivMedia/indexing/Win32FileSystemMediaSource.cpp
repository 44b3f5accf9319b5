/*
 * Walks a folder tree depth first and hands each file that passes the filters to processFile as a
 * FileRecord. scanDirectory calls itself for subfolders, and the stop flag is looked at after the
 * listing and before each entry, so a shutdown unwinds the whole recursion. The folder identities
 * in m_entered end loops made by links.
 */
#include "kiv/indexing/Win32FileSystemMediaSource.h"

#include "kiv/indexing/IndexingProgress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/MediaPaths.h"

#include <ctime>
#include <mutex>

using namespace kiv::platform;

Win32FileSystemMediaSource::Win32FileSystemMediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : FileSystemMediaSource(app, std::move(users))
{
    std::wstring value;
    // Only the exact text "true" shows hidden entries; a missing value or any other text hides
    // them.
    m_showHidden = readRegistryString(L"Software\\Dorvane\\Kiv\\KivMedia", L"showHidden", value) && value == L"true";
}

namespace {

// The last write time as the library records it: the UTC calendar fields
// read as local standard time.
std::wstring recordedTime(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields{};
    if (!gmtime_r(&t, &fields))
        return std::wstring();
    fields.tm_isdst = 0;
    // mktime takes the UTC fields as local time: one hour ahead of UTC, fields of 12:00 become the
    // instant 11:00 UTC.
    return formatLocalDateTime(static_cast<int64_t>(std::mktime(&fields)));
}

} // namespace

void Win32FileSystemMediaSource::scanDirectory(const std::wstring& folder)
{
    ++m_stats.folders;
    logDebug(L"Scanning folder : %ls", folder.c_str());
    if (getPass() == 0) {
        // The lock covers just this assignment, not the listing or the recursion below.
        std::lock_guard<PMutex> lock(IndexingProgress::mutex());
        IndexingProgress::record().currentFolder = folder;
    }
    if (folder.size() > kMaxFolderLength) {
        logDebug(L"[Win32FileSystemMediaSource::scanDirectory] not starting because path is too long");
        return;
    }
    std::wstring base = folder;
    if (base.empty() || base.back() != L'/')
        base += L'/';

    std::vector<FolderEntry> entries;
    FolderId id;
    const bool listed = listFolder(wideToFileName(folder), entries, id);
    // Asked before the listing's result is used, so a stop during the listing marks nothing as
    // seen.
    if (isStopped()) {
        logDebug(L"[Win32FileSystemMediaSource::scanDirectory] not starting because of shutdown");
        return;
    }
    if (!listed) {
        // An unplugged disk or an unmounted share is not an empty folder:
        // what the library knows below it stays.
        const uint32_t kept = markSeenUnder(folder);
        logWarn(L"[Win32FileSystemMediaSource::scanDirectory] cannot read folder '%ls', %u known media kept",
                folder.c_str(), kept);
        return;
    }
    // The identity comes from listFolder, so this test can only follow a successful listing.
    if (!m_entered.enter(id)) {
        logDebug(L"[Win32FileSystemMediaSource::scanDirectory] '%ls' was walked already", folder.c_str());
        return;
    }
    for (const FolderEntry& entry : entries) {
        if (isStopped()) {
            logDebug(L"[Win32FileSystemMediaSource::scanDirectory] returning because of shutdown");
            return;
        }
        const std::wstring path = base + fileNameToWide(entry.name);
        // A hidden folder is skipped here too, and with it everything below it.
        if (!m_showHidden && entry.isHidden)
            continue;
        if (path.size() >= kPathLimit) {
            logDebug(L"[Win32FileSystemMediaSource::scanDirectory] file name is too long");
            continue;
        }
        if (entry.isFolder) {
            // A subfolder with a longer path is left out without a log line.
            if (path.size() <= kMaxSubFolderLength)
                scanDirectory(path);
            continue;
        }
        FileRecord record{path, {}};
        if (m_currentUser)
            record.properties[L"kivLogin"] = m_currentUser->getLogin();
        record.properties[L"lastModified"] = recordedTime(entry.lastWriteTime);
        processFile(record);
    }
}
