#pragma once
// The recorder's core object, one per process: its database, its bus
// satellite and the quitting condition that ends the waits for the media
// library. Start-up opens the database first and connects the satellite
// last; shutdown stops in the reverse order.

#include "kiv/pvr/CVekAtl.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/SeasonPassChecker.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"

#include <atomic>
#include <memory>
#include <string>


class PVRVek {
public:
    PVRVek();
    ~PVRVek();
    PVRVek(const PVRVek&) = delete;
    PVRVek& operator=(const PVRVek&) = delete;

    /// Opens the database, starts the start-up thread and connects the satellite.
    bool Initialize(const std::wstring& host);
    /// Stops everything, in order.
    void Shutdown();
    /// Waits until the media library is ready; false on time-out or quitting.
    bool WaitForKivMedia();
    /// How often and how long WaitForKivMedia asks (10 s, 1,800,000 ms).
    void setReadyPolling(int intervalMs, int limitMs);
    /// How many times WaitForKivMedia asked the media library.
    int readyChecks() const { return m_readyChecks; }

    SQLite& database() { return m_db; }
    CVekAtl& satellite() { return m_satellite; }
    Schedules& schedules() { return m_schedules; }
    SeasonPassChecker& checker() { return m_checker; }
    /// True once shutdown began.
    bool isQuitting() { return m_quitting.isSet(); }

    /// The recorder's data folder, created when missing; empty when the
    /// system data folder is not accessible.
    static void GetAppDataPath(std::wstring& path);

    /// The published instance, or null.
    static PVRVek* instance();
    static void setInstance(PVRVek* instance);

private:
    int startUpThread(PThreadArg);

    SQLite m_db;
    CVekAtl m_satellite;
    Schedules m_schedules{this};
    SeasonPassChecker m_checker;
    PCondMutex m_quitting{false};
    std::unique_ptr<PThread> m_initThread;
    int m_intervalMs{10000};
    int m_limitMs{1800000};
    std::atomic<int> m_readyChecks{0};
};

/// The default recording folders, created when missing.
void GetRecordedTVFolder(std::wstring& path);
void GetRecordedAudioFolder(std::wstring& path);
/// Media Center's recording folder: always empty here, where it is absent.
void GetMediaCenterRecordPath(std::wstring& path);

/// The ID of the season pass (first) or schedule with this KivMediumId; 0 when none.
int GetLocalIdFromKivMediumId(const std::wstring& id);
/// The same without log lines.
int GetLocalIdFromKivMediumIdSilent(const std::wstring& id);
/// 3 season pass, 1 schedule, 2 neither, 0 for a text under 2 characters or a failed query.
int GetType(const std::wstring& id);
std::wstring GetKivMediumIdFromScheduleId(int id);
/// The ID of the schedule (never a season pass) with this KivMediumId; 0 when none.
int GetScheduleIdFromKivMediumId(const std::wstring& id);
std::wstring GetKivMediumIdFromSeasonPassId(int id);
/// "R%d", "RT%d", "RP%d".
std::wstring MakeOldRecordingId(int id);
std::wstring MakeScheduleMediumId(int id);
std::wstring MakeSeasonPassMediumId(int id);
/// The operating system's version text.
std::wstring getSystemOSVersion();
