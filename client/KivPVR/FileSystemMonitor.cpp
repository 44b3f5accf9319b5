#include "kiv/pvr/FileSystemMonitor.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool endsWith(const std::wstring& name, const std::wstring& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// folder/name with doubled separators made single.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name)
{
    std::wstring path = folder + L"/" + name;
    for (size_t at = path.find(L"//"); at != std::wstring::npos; at = path.find(L"//"))
        path.erase(at, 1);
    return path;
}

/// The folder part of a path, without a closing separator.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent.empty() ? "/" : parent;
}

std::string folderKey(const std::wstring& folder)
{
    std::string key = wideToFileName(folder);
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

/// The file's last write, or now when it cannot be read.
int64_t lastWriteOr(const std::wstring& path, int64_t fallback)
{
    struct stat info {};
    if (::stat(wideToFileName(path).c_str(), &info) != 0)
        return fallback;
    return static_cast<int64_t>(info.st_mtime);
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

/// Cuts the number after the last underscore off name.
int GetIntFromFilename(std::wstring& name)
{
    const size_t underscore = name.rfind(L'_');
    if (underscore == std::wstring::npos)
        throw VekException(L"FileSystemMonitor::GetIntFromFilename Could not find underscore");
    const int value = pvrWtoi(name.substr(underscore + 1));
    name.erase(underscore);
    return value;
}

/// value - by, kept in the range of int (such a field makes no date).
int less(int value, int by)
{
    const int64_t result = static_cast<int64_t>(value) - by;
    return result < INT32_MIN ? INT32_MIN : static_cast<int>(result);
}

/// The local time of the fields, or -1 when they make no date of a recording.
int64_t localTimeOf(std::tm fields)
{
    // Out-of-range fields would be carried over into other ones; a date
    // before 1970 is none of a recording either.
    if (fields.tm_sec < 0 || fields.tm_sec > 60 || fields.tm_min < 0 || fields.tm_min > 59 || fields.tm_hour < 0 ||
        fields.tm_hour > 23 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_mon < 0 || fields.tm_mon > 11 ||
        fields.tm_year < 70)
        return -1;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

} // namespace

bool ParseMediaCenterFilename(const std::wstring& folder, const std::wstring& name, std::wstring& channel,
                              std::wstring& title, int64_t& startTime, std::wstring& extension)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    extension = name.substr(dot + 1);
    if (!equalsNoCaseInLocale(extension, L"dvr-ms") && !equalsNoCaseInLocale(extension, L"wtv"))
        return false;
    std::wstring rest = name.substr(0, dot);
    const std::wstring found = joinPath(folder, name);
    std::tm fields{};
    const time_t now = std::time(nullptr);
    if (!localtime_r(&now, &fields))
        logError(L"FileSystemMonitor::ParseMediaCenterFilename::localtime_s");
    channel.clear();
    try {
        fields.tm_sec = GetIntFromFilename(rest);
        fields.tm_min = GetIntFromFilename(rest);
        fields.tm_hour = GetIntFromFilename(rest);
        fields.tm_year = less(GetIntFromFilename(rest), 1900);
        fields.tm_mon = less(GetIntFromFilename(rest), 1);
        fields.tm_mday = GetIntFromFilename(rest);
    } catch (const VekException&) {
        logDebug(L"ParseMediaCenterFilename could not parse %ls", rest.c_str());
        startTime = lastWriteOr(found, nowSeconds());
        title = rest;
        return true;
    }
    startTime = localTimeOf(fields);
    if (startTime == -1)
        startTime = lastWriteOr(found, nowSeconds());
    const size_t underscore = rest.rfind(L'_');
    if (rest.find(L'_', 1) != std::wstring::npos && underscore != std::wstring::npos) {
        channel = rest.substr(underscore + 1);
        title = rest.substr(0, underscore);
    } else {
        title = rest;
    }
    return true;
}

FileSystemMonitor::FileSystemMonitor(Schedules& owner) : FileSystemMonitor(owner, kSettleSeconds) {}

FileSystemMonitor::FileSystemMonitor(Schedules& owner, int settleSeconds) : m_owner(owner), m_settleSeconds(settleSeconds)
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timer < 0)
        logError(L"FileSystemMonitor: CreateWaitableTimer failed");
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FileSystemMonitor::~FileSystemMonitor()
{
    m_running = false;
    m_abort = true;
    if (m_stop >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_inotify, m_timer, m_stop}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void FileSystemMonitor::Start(const std::wstring& kind)
{
    m_running = true;
    SetDirectory(kind);
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "UpdaterProc");
            // Below the recording and the bus threads.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
            Updater();
            logDebug(L"FileSystemMonitor::UpdaterProc - Exited");
        });
    } catch (const std::system_error&) {
        logError(L"FileSystemMonitor: CreateThread failed for %ls (%ls)", L"UpdaterProc", folder().c_str());
        m_running = false;
    }
}

void FileSystemMonitor::ChangeDirectory(const std::wstring& kind)
{
    SetDirectory(kind);
    arm(0);
}

void FileSystemMonitor::Stop()
{
    logDebug(L"FileSystemMonitor stopping");
    m_running = false;
    arm(0);
    if (m_stop >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
    }
    logDebug(L"FileSystemMonitor stopped");
}

std::wstring FileSystemMonitor::folder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folder;
}

void FileSystemMonitor::setArmListener(ArmListener listener)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_armListener = std::move(listener);
}

void FileSystemMonitor::FireTimer()
{
    itimerspec due{};
    due.it_value.tv_nsec = 1;
    if (m_timer < 0 || ::timerfd_settime(m_timer, 0, &due, nullptr) != 0)
        logError(L"FileSystemMonitor: SetWaitableTimer failed");
}

void FileSystemMonitor::arm(int seconds)
{
    itimerspec due{};
    due.it_value.tv_sec = seconds;
    // A zero value would disarm the timer: "at once" is one nanosecond.
    due.it_value.tv_nsec = seconds == 0 ? 1 : 0;
    if (m_timer < 0 || ::timerfd_settime(m_timer, 0, &due, nullptr) != 0)
        logError(L"FileSystemMonitor: SetWaitableTimer failed");
    ArmListener listener;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        listener = m_armListener;
    }
    if (listener)
        listener(seconds);
}

void FileSystemMonitor::SetDirectory(const std::wstring& kind)
{
    std::wstring folder;
    if (PVRVek::instance()) {
        if (kind == L"video")
            folder = m_owner.videoRecordingDirectory();
        else if (kind == L"audio")
            folder = m_owner.audioRecordingDirectory();
        else
            GetMediaCenterRecordPath(folder);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_kind = kind;
    m_folder = folder;
    if (m_watch >= 0 && m_inotify >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    m_watch = -1;
    watch();
}

bool FileSystemMonitor::watch()
{
    // The caller holds m_lock.
    if (m_inotify < 0 || m_folder.empty())
        return false;
    m_watch = ::inotify_add_watch(m_inotify, wideToFileName(m_folder).c_str(), kWatchMask);
    return m_watch >= 0;
}

void FileSystemMonitor::Updater()
{
    logDebug(L"FileSystemMonitor::Updater - Starting %ls", folder().c_str());
    arm(0);
    while (true) {
        try {
            if (!m_running) {
                logDebug(L"FileSystemMonitor::Updater - Exiting");
                return;
            }
            const std::wstring watched = folder();
            logDebug(L"FileSystemMonitor::Updater waiting on %ls", watched.c_str());
            pollfd fds[3] = {{m_inotify, POLLIN, 0}, {m_timer, POLLIN, 0}, {m_stop, POLLIN, 0}};
            int ready = 0;
            do {
                // A stop is written to m_stop: without it, look at the flag each second.
                ready = ::poll(fds, 3, m_stop >= 0 ? -1 : 1000);
                if (!m_running)
                    return;
            } while (ready == 0 || (ready < 0 && errno == EINTR));
            if (fds[0].revents & POLLIN) {
                // Drain the events: the watch is then ready for the next change.
                // Those of a watch given up (a folder changed) are no changes.
                alignas(inotify_event) char buffer[4096];
                bool changed = false;
                while (true) {
                    const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
                    if (got < 0 && errno == EAGAIN)
                        break;
                    if (got <= 0) {
                        logError(L"FileSystemMonitor::Monitor FindNextChangeNotification failed");
                        return;
                    }
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                        std::lock_guard<std::mutex> lock(m_lock);
                        if (event->wd != m_watch || m_watch < 0)
                            continue;
                        if (event->mask & IN_IGNORED) {
                            m_watch = -1;
                            continue;
                        }
                        changed = true;
                        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                            // The folder went: it is watched again by the next pass.
                            ::inotify_rm_watch(m_inotify, m_watch);
                            m_watch = -1;
                        }
                    }
                }
                if (!changed)
                    continue;
                arm(m_settleSeconds);
                logDebug(L"Wait %d seconds before updating %ls", m_settleSeconds, watched.c_str());
                continue;
            }
            uint64_t count = 0;
            (void)!::read(m_timer, &count, sizeof count);
            (void)!::read(m_stop, &count, sizeof count);
            arm(kDailySeconds);
            logDebug(L"Wait %d seconds before updating %ls", kDailySeconds, watched.c_str());
            RunPass();
        } catch (...) {
            logError(L"FileSystemMonitor::Updater: received exception");
        }
    }
}

void FileSystemMonitor::RunPass()
{
    if (m_abort)
        return;
    std::wstring folder, kind;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_watch < 0)
            watch();
        folder = m_folder;
        kind = m_kind;
    }
    logDebug(L"FileSystemMonitor::Updater Running");
    logDebug(L"FileSystemMonitor::Updater waking up on %ls", folder.c_str());
    LoadOldFilenames(folder);
    logDebug(L"FileSystemMonitor::Updater done LoadOldFilenames on %ls", folder.c_str());
    if (m_abort)
        return;
    RemoveDBEntries();
    logDebug(L"FileSystemMonitor::Updater done RemoveOldDBEntries on %ls", folder.c_str());
    m_owner.ChangeRecordingToCompletePartial(kind);
    Schedule::Delete();
    if (m_abort)
        return;
    if (folder == m_owner.videoRecordingDirectory()) {
        logDebug(L"FileSystemMonitor::Updater done ChangeRecordingToCompletePartial on %ls", folder.c_str());
        if (!m_thumbnailsChecked) {
            RemoveOldThumbnails(folder);
            logDebug(L"FileSystemMonitor::Updater done RemoveOldThumbnails on %ls", folder.c_str());
            CheckIfThumbnailsExist();
            logDebug(L"FileSystemMonitor::Updater done CheckIfThumbnailsExist on %ls", folder.c_str());
            m_thumbnailsChecked = true;
        }
    }
    ++m_passes;
}

void FileSystemMonitor::noteDevice(const std::string& folder, dev_t device)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices[folder] = device;
}

void FileSystemMonitor::LoadOldFilenames(const std::wstring& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(wideToFileName(folder)), error);
    if (error || folder.empty())
        return;
    std::vector<std::unique_ptr<HeldVariant>> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error || m_abort)
            break;
        const std::wstring name = fileNameToWide(it->path().filename().string());
        if (name.empty() || name[0] == L'.' || it->is_directory(error))
            continue;
        auto entry = std::make_unique<HeldVariant>();
        if (name.find(L"Kiv.") != std::wstring::npos) {
            try {
                std::wstring channel, program, timeText, extension;
                if (!DVR::ParseRecordingFileName(name, channel, program, timeText, extension)) {
                    logError(L"LoadOldFilenames: parsing failed for %ls", name.c_str());
                    continue;
                }
                if (DVR::IsRecordingExtension(name))
                    AddOldFile(joinPath(folder, name), channel, program, GetTime(timeText), extension, true,
                               entry->v);
            } catch (const std::exception&) {
                logError(L"LoadOldFilenames: problem parsing %ls", name.c_str());
            }
        } else {
            logDebug(L"LoadOldFilenames about to parse non-Kiv file %ls", name.c_str());
            try {
                std::wstring channel, title, extension;
                int64_t start = 0;
                const bool parsed = ParseMediaCenterFilename(folder, name, channel, title, start, extension);
                const std::wstring path = joinPath(folder, name);
                if (parsed || DVR::IsRecordingExtension(name)) {
                    if (!parsed) {
                        channel.clear();
                        title.clear();
                        const size_t dot = name.rfind(L'.');
                        extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
                        start = lastWriteOr(path, nowSeconds());
                    }
                    AddOldFile(path, channel, title, start, extension, false, entry->v);
                }
            } catch (const std::exception&) {
                logError(L"LoadOldFilenames: problem parsing and adding %ls", name.c_str());
            }
        }
        if (DVR::IsRecordingExtension(name)) {
            struct stat info {};
            if (::stat(wideToFileName(joinPath(folder, name)).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                noteDevice(folderKey(folder), info.st_dev);
        }
        if (entry->v.vt != VT_EMPTY)
            entries.push_back(std::move(entry));
    }
    if (m_abort || entries.empty())
        return;
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entries[i]->v);
    Schedule::AddMedia(list.v, 0);
}

void FileSystemMonitor::AddOldFile(const std::wstring& path, const std::wstring& channel, const std::wstring& title,
                                   int64_t startTime, const std::wstring&, bool ownName, VARIANT& entry)
{
    if (m_abort)
        return;
    SQLite known;
    if (!known.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ? AND Status NOT IN ('DVRSTATE_DELETED', "
                        L"'DVRSTATE_MISSED')",
                        {path}, L"FileSystemMonitor::AddOldFile") ||
        known.GetRowCount() > 0)
        return;
    if (IsRecordingFilePending(path)) {
        logDebug(L"Recording pending %ls", path.c_str());
        return;
    }
    struct stat info {};
    const bool readable = ::stat(wideToFileName(path).c_str(), &info) == 0;
    // A file changed within the settling time may still be being written.
    if (readable && nowSeconds() - static_cast<int64_t>(info.st_mtime) < m_settleSeconds) {
        logDebug(L"Recording still changing %ls", path.c_str());
        return;
    }
    if (m_abort)
        return;
    const bool hasThumbnail = CheckThumbnail(path) == 1;
    const bool isVideo = folder() != m_owner.audioRecordingDirectory();
    const std::wstring mime = GetKivMimetype(path, isVideo);
    Schedule record;
    if (!record.PopulateFromFile(path, channel, title, startTime, mime)) {
        logError(L"PopulateFromFile failed on %ls", path.c_str());
        record = Schedule();
        record.ChannelMimetype = mime;
        record.StartTime = startTime;
        record.EndTime = startTime;
        record.Duration = -1;
        record.Name = title;
        record.Quality = mime.compare(0, 10, L"video/x-tv") == 0 ? L"3" : L"high";
        record.Status = L"DVRSTATE_COMPLETE";
        record.FilePath = path;
        record.Type = L"Recovered";
    }
    // Only the recorder's own recordings may go to make room; a file the
    // user put there stays until the user deletes it.
    record.KeepUntil = ownName ? 1 : 2;
    if (readable)
        record.FileSize = static_cast<int64_t>(info.st_size);
    if (m_abort)
        return;
    // One row per file: a deleted or missed schedule of the same path gives way.
    SQLite stale;
    stale.RunQuery(L"DELETE FROM Schedules WHERE FilePath = ? AND Status IN ('DVRSTATE_DELETED', 'DVRSTATE_MISSED')",
                   {path}, L"FileSystemMonitor::AddOldFile");
    record.Insert();
    SQLite inserted;
    if (inserted.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ? AND Status = 'DVRSTATE_COMPLETE'", {path},
                          L"VideoThumbnailCallback") &&
        inserted.GetRowCount() > 0) {
        record.ID = inserted.GetInt(L"ID");
        SetThumbnailEntry(record.ID, hasThumbnail);
    }
    record.AddMediumPrepare(entry);
}

int FileSystemMonitor::CheckThumbnail(const std::wstring& path)
{
    std::wstring kind;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        kind = m_kind;
    }
    if ((kind != L"video" && kind != L"MediaCenter") || endsWith(path, L"jpg"))
        return 0;
    if (Schedules::DoesThumbnailExist(path) || Schedules::HasThumbnailAlreadyBeenRequested(path))
        return 1;
    Schedules::CreateThumbnail(path);
    return 0;
}

bool FileSystemMonitor::isGone(const std::wstring& path)
{
    const std::string bytes = wideToFileName(path);
    const std::string parent = parentOf(bytes);
    struct stat info {};
    if (::stat(bytes.c_str(), &info) == 0) {
        noteDevice(parent, info.st_dev);
        return false;
    }
    if (errno != ENOENT)
        return false;
    struct stat folderInfo {};
    if (::stat(parent.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return false;
    DIR* listing = ::opendir(parent.c_str());
    if (!listing)
        return false;
    ::closedir(listing);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto known = m_devices.find(parent);
    return known != m_devices.end() && known->second == folderInfo.st_dev;
}

void FileSystemMonitor::RemoveDBEntries()
{
    SQLite db;
    if (!db.RunQuery(L"SELECT ID, KivMediumId, FilePath FROM Schedules WHERE Status IN ('DVRSTATE_COMPLETE_PARTIAL', "
                     L"'DVRSTATE_COMPLETE')",
                     L"FileSystemMonitor::RemoveDBEntries"))
        return;
    struct Gone {
        int id;
        std::wstring path;
    };
    std::vector<Gone> gone;
    std::vector<std::wstring> media;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        if (m_abort)
            return;
        const std::wstring path = db.GetString(L"FilePath");
        if (DVR::IsRecordingExtension(path) && !isGone(path))
            continue;
        const std::wstring medium = db.GetString(L"KivMediumId");
        logInfo(L"RemoveOldDBEntries: removing #%ls %ls", medium.c_str(), path.c_str());
        if (!medium.empty())
            media.push_back(medium);
        gone.push_back({db.GetInt(L"ID"), path});
    }
    PVRVek* pvr = PVRVek::instance();
    if (pvr)
        pvr->satellite().DeleteMedia(media, false, true);
    for (const Gone& row : gone) {
        if (m_abort)
            return;
        Schedule::Delete(row.id);
        // The thumbnail beside a recording goes only inside the recording folders.
        if (GetThumbnailEntry(row.id) && DVR::IsFileOfRecordingFolder(row.path))
            DVR::DeleteThumbnail(row.path);
    }
}

void FileSystemMonitor::RemoveOldThumbnails(const std::wstring& folder)
{
    if (folder.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_kind != L"video")
            return;
    }
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(wideToFileName(folder)), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (m_abort)
            return;
        const std::wstring name = fileNameToWide(it->path().filename().string());
        if (it->is_directory(error))
            continue;
        const std::wstring path = joinPath(folder, name);
        bool old = endsWith(name, L".my-kivthumb") || endsWith(name, L".ms-dvr.jpg");
        if (endsWith(name, L"Kiv.rm.jpg") || endsWith(name, L"Kiv.asf.jpg")) {
            // The recorder's own thumbnails lie beside their recording: only
            // one whose recording is gone is left over.
            struct stat info {};
            old = ::lstat(wideToFileName(path.substr(0, path.size() - 4)).c_str(), &info) != 0 && errno == ENOENT;
        }
        if (!old)
            continue;
        if (!DVR::IsFileOfRecordingFolder(path)) {
            logWarn(L"RemoveOldThumbnails: %ls is no file of the recording folders", path.c_str());
            continue;
        }
        if (::unlink(wideToFileName(path).c_str()) == 0)
            logDebug(L"RemoveOldThumbnails: deleted %ls", path.c_str());
    }
}

void FileSystemMonitor::CheckIfThumbnailsExist()
{
    SQLite db;
    if (!db.RunQuery(L"SELECT ID, FilePath, ChannelMimetype FROM Schedules WHERE ChannelMimetype <> "
                     L"'video/x-videomail' AND Status IN ('DVRSTATE_COMPLETE', 'DVRSTATE_COMPLETE_PARTIAL')",
                     L"CheckIfThumbnailsExist"))
        return;
    std::vector<std::wstring> paths;
    std::vector<int> ids;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        if (m_abort)
            return;
        if (db.GetString(L"ChannelMimetype").compare(0, 5, L"video") != 0)
            continue;
        paths.push_back(db.GetString(L"FilePath"));
        ids.push_back(db.GetInt(L"ID"));
    }
    std::vector<bool> exist;
    if (!Schedules::DoThumbnailsExistInDB(paths, exist) || exist.size() < paths.size())
        return;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (m_abort)
            return;
        if (Schedules::HasThumbnailAlreadyBeenRequested(paths[i]))
            continue;
        SetThumbnailEntry(ids[i], exist[i]);
        if (!exist[i])
            Schedules::CreateThumbnail(paths[i]);
    }
}
