#pragma once
// Keeps the Schedules table in step with the recording files of one folder
// (the video or the audio recording folder). Its thread "UpdaterProc"
// watches the folder (inotify, no subfolders) and runs an update pass at
// start, 30 s after the last of a burst of changes, and otherwise daily:
// recordings on disk that the table lacks become "Recovered" rows, and
// completed rows whose file is gone are removed with their library media
// and thumbnails. The first pass on the video folder also deletes the
// thumbnail files of earlier versions and asks for missing thumbnails.
//
// A row goes only when its file is missing from a folder that is there,
// can be read and is still the file system the monitor found recordings
// on: a drive that is away leaves its rows alone.

#include "kiv/platform/OleAuto.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class Schedules;

class FileSystemMonitor {
public:
    /// The waits in seconds: after a change, and between passes.
    static constexpr int kSettleSeconds = 30;
    static constexpr int kDailySeconds = 86400;

    explicit FileSystemMonitor(Schedules& owner);
    /// The same with another settling time than kSettleSeconds, after a
    /// change and for a file's age (a run that changes the folder from
    /// outside then does not wait 30 s).
    FileSystemMonitor(Schedules& owner, int settleSeconds);
    ~FileSystemMonitor();
    FileSystemMonitor(const FileSystemMonitor&) = delete;
    FileSystemMonitor& operator=(const FileSystemMonitor&) = delete;

    /// Takes the folder of kind ("video", "audio"; any other: Media
    /// Center's, absent here) and starts the thread, whose first pass runs at once.
    void Start(const std::wstring& kind);
    /// Watches the kind's folder anew and runs a pass on it within a second.
    void ChangeDirectory(const std::wstring& kind);
    /// Ends the thread within a second (a pass in progress runs to its end); no wait.
    void Stop();

    /// One update pass on the caller's thread (the thread's own passes call it).
    void RunPass();

    std::wstring folder();
    bool running() const { return m_running.load(); }
    /// Passes completed so far.
    int passes() const { return m_passes.load(); }

    /// Tells of every wait the thread arms (seconds; 0 at once).
    using ArmListener = std::function<void(int seconds)>;
    void setArmListener(ArmListener listener);
    /// Makes the armed wait end now, as if its time had passed.
    void FireTimer();

private:
    void SetDirectory(const std::wstring& kind);
    void Updater();
    bool watch();
    void arm(int seconds);
    void LoadOldFilenames(const std::wstring& folder);
    void AddOldFile(const std::wstring& path, const std::wstring& channel, const std::wstring& title,
                    int64_t startTime, const std::wstring& extension, bool ownName, VARIANT& entry);
    void RemoveDBEntries();
    int CheckThumbnail(const std::wstring& path);
    void RemoveOldThumbnails(const std::wstring& folder);
    void CheckIfThumbnailsExist();
    /// True when the row's missing file is truly gone (see the header).
    bool isGone(const std::wstring& path);
    void noteDevice(const std::string& folder, dev_t device);

    Schedules& m_owner;
    const int m_settleSeconds;
    std::mutex m_lock; // folder, kind, watch and known devices
    std::wstring m_folder;
    std::wstring m_kind;
    int m_inotify{-1};
    int m_watch{-1};
    int m_timer{-1};
    int m_stop{-1};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_abort{false};
    bool m_thumbnailsChecked{false};
    std::atomic<int> m_passes{0};
    std::map<std::string, dev_t> m_devices; // folder -> where its recordings were found
    ArmListener m_armListener;
    std::thread m_thread;
};

/// Reads a Media Center recording name "title_channel_DD_MM_YYYY_hh_mm_ss.ext"
/// (ext "dvr-ms" or "wtv"); false for other names. Fields that do not parse
/// leave the rest as the title and the file's time (of folder/name).
bool ParseMediaCenterFilename(const std::wstring& folder, const std::wstring& name, std::wstring& channel,
                              std::wstring& title, int64_t& startTime, std::wstring& extension);
