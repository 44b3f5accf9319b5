// The schedule manager's recording folders, record padding and free-space
// setting, and the clearing of old recordings before a recording starts.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_paddingLock;
std::wstring g_paddingText;

std::wstring trimmed(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L" \t\r\n\f\v");
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t\r\n\f\v") - first + 1);
}

std::string bytesOf(const std::wstring& path) { return kiv::platform::wideToFileName(path); }

/// File size in bytes; 0 when it cannot be read.
int64_t sizeOf(const std::wstring& path)
{
    struct stat info {};
    return ::lstat(bytesOf(path).c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'/')
        return folder + name;
    return folder + L"/" + name;
}

} // namespace

void forgetPaddingTime()
{
    std::lock_guard<std::mutex> lock(g_paddingLock);
    g_paddingText.clear();
}

int GetPaddingTime()
{
    std::lock_guard<std::mutex> lock(g_paddingLock);
    if (g_paddingText.empty())
        g_paddingText = Config::GetString(L"RecordPadding");
    if (g_paddingText.empty())
        return 60;
    return pvrWtoi(g_paddingText);
}

void Schedules::SetPaddingTime(int seconds)
{
    const std::wstring text = std::to_wstring(seconds);
    {
        std::lock_guard<std::mutex> lock(g_paddingLock);
        g_paddingText = text;
    }
    Config::SetString(L"RecordPadding", text);
}

void Schedules::LoadRecordingDirectory(std::wstring& out, const std::wstring& fallback, const std::wstring& key)
{
    out = Config::GetString(key);
    if (!out.empty())
        return;
    if (key == L"Video Recording Directory") {
        if (PVRVek::instance())
            GetMediaCenterRecordPath(out);
        if (out.empty()) {
            out = fallback;
            logDebug(L"No Video Directory in DB, initialize it to: %ls", out.c_str());
        } else {
            logDebug(L"No Video Directory in DB, initialize it to media center path: %ls", out.c_str());
        }
    } else {
        out = fallback;
    }
    Config::SetString(key, out);
}

int Schedules::CheckRecordingDirectory(const std::wstring& folder)
{
    const std::string bytes = bytesOf(folder);
    struct stat info {};
    if (bytes.empty() || ::stat(bytes.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return kNotAFolder;
    // A probe file of our own: never truncate or follow what is there.
    std::string probe = bytes + "/__kiv__test__";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        std::string unique = probe + "XXXXXX";
        fd = ::mkostemp(unique.data(), O_CLOEXEC);
        probe = unique;
    }
    if (fd < 0)
        return kNotWritable;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

void Schedules::ChangeDirectoryOfScheduledRecordings(const std::wstring& folder, const std::wstring& kind)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT ID, FilePath FROM Schedules WHERE (Status = 'DVRSTATE_SCHEDULED' OR "
                     L"Status = 'DVRSTATE_SKIP' OR Status = 'DVRSTATE_CONFLICT') AND "
                     L"substr(ChannelMimetype, 1, length(?1)) = ?1",
                     {kind}, L"ChangeDirectoryOfScheduledRecordings"))
        return;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        const std::wstring path = db.GetString(L"FilePath");
        const size_t slash = path.find_last_of(L"/\\");
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        Schedule::Update(db.GetInt(L"ID"), L"FilePath", joined(folder, name));
    }
}

int Schedules::SetVideoRecordingDirectory(std::wstring folder)
{
    folder = trimmed(folder);
    if (equalsNoCase(folder, Config::GetString(L"Audio Recording Directory")))
        return kOtherKindsFolder;
    const int checked = CheckRecordingDirectory(folder);
    if (checked != 0)
        return checked;
    Config::SetString(L"Video Recording Directory", folder);
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_videoRecordingDirectory = folder;
    }
    ChangeDirectoryOfScheduledRecordings(folder, L"video");
    retarget(L"video", folder);
    return 0;
}

int Schedules::SetAudioRecordingDirectory(std::wstring folder)
{
    folder = trimmed(folder);
    if (equalsNoCase(folder, Config::GetString(L"Video Recording Directory")))
        return kOtherKindsFolder;
    const int checked = CheckRecordingDirectory(folder);
    if (checked != 0)
        return checked;
    Config::SetString(L"Audio Recording Directory", folder);
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_audioRecordingDirectory = folder;
    }
    retarget(L"audio", folder);
    ChangeDirectoryOfScheduledRecordings(folder, L"audio");
    return 0;
}

void Schedules::LoadFreeSpaceRequired()
{
    std::wstring text = Config::GetString(L"FreeSpaceRequired");
    if (text.empty()) {
        text = L"200";
        Config::SetString(L"FreeSpaceRequired", text);
    }
    m_freeSpaceRequired = static_cast<int64_t>(std::wcstoll(text.c_str(), nullptr, 10)) * 1000;
}

void Schedules::SetFreeSpaceRequired(int value)
{
    Config::SetString(L"FreeSpaceRequired", std::to_wstring(value));
    m_freeSpaceRequired = static_cast<int64_t>(value) * 1000;
}

int64_t Schedules::SpaceNeeded(const std::wstring& m, int64_t durationSec)
{
    if (m.compare(0, 11, L"video/x-web") == 0)
        return durationSec * 100;
    if (m.compare(0, 5, L"video") == 0)
        return durationSec * 1000;
    return durationSec * 32;
}

bool Schedules::SelectDeletableRecordings(SQLite& db, const std::wstring& folder)
{
    // The folder is compared as a plain prefix with a separator after it:
    // LIKE would read % and _ in a folder name as wildcards.
    const int64_t current = now();
    std::wstring prefix = folder;
    if (prefix.empty() || prefix.back() != L'/')
        prefix += L'/';
    std::wstring statement =
        L"SELECT ID, FilePath FROM Schedules WHERE (Status = 'DVRSTATE_COMPLETE' OR "
        L"Status = 'DVRSTATE_COMPLETE_PARTIAL') AND substr(FilePath, 1, length(?1)) = ?1 AND (KeepUntil = 1";
    for (int days = 1; days <= 7; ++days)
        statement += L" OR (KeepUntil = " + std::to_wstring(10 + days) + L" AND StartTime < " +
                     FormatTime3(current - days * 86400) + L")";
    statement += L") ORDER BY StartTime ASC";
    return db.RunQuery(statement, {prefix}, L"ClearDiskSpace");
}

bool Schedules::ClearDiskSpace(const std::wstring& folder, const std::wstring& m, int64_t durationSec,
                               const std::wstring&)
{
    const int64_t needed = SpaceNeeded(m, durationSec);
    const int64_t available = freeSpaceOf(folder);
    const int64_t required = m_freeSpaceRequired.load();
    logDebug(L"ClearDiskSpace: spaceNeeded %lli", static_cast<long long>(needed));
    logDebug(L"ClearDiskSpace: FreeSpaceRequired %lli", static_cast<long long>(required));
    logDebug(L"ClearDiskSpace: spaceAvail %lli", static_cast<long long>(available));
    if (available == -1)
        return true;
    if (available > required + needed)
        return true;
    logDebug(L"ClearDiskSpace: Not enough disk space");
    SQLite candidates;
    if (!SelectDeletableRecordings(candidates, folder))
        return false;
    return DeleteOldRecordings(folder, candidates, needed, available);
}

bool Schedules::DeleteOldRecordings(const std::wstring& folder, SQLite& candidates, int64_t needed,
                                    int64_t available)
{
    const int64_t required = m_freeSpaceRequired.load() + needed;
    std::vector<std::wstring> paths;
    int64_t sum = 0;
    for (int i = 0; i < candidates.GetRowCount(); ++i, candidates.NextRow()) {
        paths.push_back(candidates.GetString(L"FilePath"));
        if (required > available + sum)
            sum += sizeOf(paths.back()) / 1000;
    }
    if (required > available + sum) {
        logDebug(L"DeleteOldRecordings: Not enough old file to remove");
        return false;
    }
    for (const std::wstring& path : paths) {
        if (!(required > available))
            break;
        if (DVR::DeleteRecordingFile(path)) {
            logDebug(L"DeleteOldRecordings: Deleted %ls", path.c_str());
            const int id = GetIdFromPath(path);
            if (PVRVek* pvr = PVRVek::instance())
                pvr->satellite().DeleteMedia(id, false, true);
            Schedule::Delete(path);
        } else {
            logError(L"DeleteOldRecordings: Could not delete %ls", path.c_str());
        }
        available = freeSpaceOf(folder);
    }
    return required <= available;
}

bool Schedules::MakeRoomForRecording(const std::wstring& m, int id, int64_t durationSec,
                                     const std::wstring& quality)
{
    const std::wstring folder = DVR::GetRecordingDirectory(m);
    if (ClearDiskSpace(folder, m, durationSec, quality))
        return true;
    Schedule::Update(id, L"Status", L"DVRSTATE_DISK_FULL");
    return false;
}
