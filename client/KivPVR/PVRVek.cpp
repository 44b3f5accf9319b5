#include "kiv/pvr/PVRVek.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/RecordingFolders.h"
#include "kiv/wmheader/CWMHeaderQuery.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"
#include "kiv/system/SystemInfo.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace {

std::atomic<PVRVek*> g_instance{nullptr};

/// The default recording folder at index which (0 video, 1 audio), made when missing.
void recordingFolder(std::wstring& path, std::size_t which)
{
    const std::vector<std::wstring> folders = kiv::foundation::defaultRecordingFolders();
    path = which < folders.size() ? folders[which] : std::wstring();
    if (path.empty())
        return;
    // The shared documents folder may not exist yet on a fresh system: each
    // missing level of the whole path is made, owner-only like all state;
    // levels that exist are left as they are (a failure shows when used).
    const std::string target = kiv::platform::wideToUtf8(path);
    for (std::size_t end = target.find('/', 1);; end = target.find('/', end + 1)) {
        const std::string level = target.substr(0, end);
        if (!level.empty() && !kiv::platform::pathEntryExists(level))
            kiv::platform::makePrivateFolder(level);
        if (end == std::string::npos)
            break;
    }
}

} // namespace

PVRVek::PVRVek() : m_satellite(this) {}

PVRVek::~PVRVek()
{
    if (m_initThread)
        m_initThread->join();
}

PVRVek* PVRVek::instance() { return g_instance.load(); }

void PVRVek::setInstance(PVRVek* instance) { g_instance.store(instance); }

void PVRVek::setReadyPolling(int intervalMs, int limitMs)
{
    m_intervalMs = intervalMs;
    m_limitMs = limitMs;
}

void PVRVek::GetAppDataPath(std::wstring& path)
{
    try {
        // The recorder's database folder, owner-only like the data folder.
        path = CFileTools::getDataSubFolder(L"KivPVR");
    } catch (const std::exception&) {
        logDebug(L"PVRVek::GetAppDataPath data folder is not accessible");
        path.clear();
    }
}

bool PVRVek::Initialize(const std::wstring&)
{
    std::wstring folder;
    GetAppDataPath(folder);
    logDebug(L"Initializing db");
    if (!m_db.Initialize(folder)) {
        logError(L"Database not initialized");
        return false;
    }
    m_checker.setReadyCheck([this] {
        if (WaitForKivMedia()) return true;
        // A stop during the wait is no fault of the library's.
        if (!isQuitting()) logError(L"Schedules::Initialize : KivMedia is not ready !!!");
        return false;
    });
    m_checker.Start(m_schedules);
    m_initThread = std::make_unique<PThread>(this, &PVRVek::startUpThread);
    logDebug(L"Initializing vek");
    if (m_satellite.ConnectToDirectory() != 0)
        return false;
    // The recording files' header editor (nothing to prepare here).
    CWMHeaderQuery::Init();
    return true;
}

int PVRVek::startUpThread(PThreadArg)
{
    // The schedule manager's initialisation: it needs the media library.
    return m_schedules.Initialize() ? 0 : 1;
}

bool PVRVek::WaitForKivMedia()
{
    if (m_quitting.isSet())
        return true;
    int elapsed = 0;
    do {
        if (elapsed > m_limitMs)
            return false;
        ++m_readyChecks;
        if (m_satellite.IsKivMediaReady() == 0) {
            logDebug(L"KivMedia is ready, go on");
            break;
        }
        if (m_quitting.waitFor(m_intervalMs))
            return false;
        elapsed += m_intervalMs;
    } while (!m_quitting.isSet());
    return elapsed <= m_limitMs;
}

void PVRVek::Shutdown()
{
    m_quitting.signal();
    m_schedules.Shutdown();
    logDebug(L"Send tray icon message that we are quitting");
    if (m_satellite.isConnected())
        m_satellite.NotifyPVRRecordingChangeEmpty();
    // The checker's thread and the follow-up work of the pass store end
    // before the database closes.
    m_checker.Stop();
    logDebug(L"Shutdown db ");
    m_db.Close();
    logDebug(L"Unregister vek");
    m_satellite.Disconnect();
    if (m_initThread) {
        m_initThread->join();
        m_initThread.reset();
    }
    CWMHeaderQuery::Cleanup();
    logDebug(L"PVRVek::Shutdown complete");
}

void GetRecordedTVFolder(std::wstring& path) { recordingFolder(path, 0); }

void GetRecordedAudioFolder(std::wstring& path) { recordingFolder(path, 1); }

void GetMediaCenterRecordPath(std::wstring& path)
{
    // Media Center does not exist on this platform: nothing to read.
    path.clear();
}

namespace {

/// The first row's ID of table with this KivMediumId: >0, 0 none, -1 failed.
int idIn(const wchar_t* table, const std::wstring& id, bool logging)
{
    SQLite db;
    const std::wstring statement = std::wstring(L"SELECT ID FROM ") + table + L" WHERE KivMediumId = ?";
    if (!db.RunQuery(statement, {id}, L"GetLocalIdFromKivMediumId")) {
        if (logging)
            logError(L"GetLocalIdFromKivMediumId failed: %ls", statement.c_str());
        return -1;
    }
    return db.GetRowCount() > 0 ? db.GetInt(L"ID") : 0;
}

int localId(const std::wstring& id, bool logging)
{
    int found = idIn(L"SeasonPasses", id, logging);
    if (found != 0)
        return found < 0 ? 0 : found;
    found = idIn(L"Schedules", id, logging);
    if (found < 0)
        return 0;
    if (found == 0 && logging)
        logError(L"GetLocalIdFromKivMediumId could not find id for kivMediumId: %ls", id.c_str());
    return found;
}

std::wstring mediumIdOf(const wchar_t* table, int id)
{
    SQLite db;
    const std::wstring statement = std::wstring(L"SELECT KivMediumId FROM ") + table + L" WHERE ID = ?";
    if (!db.RunQuery(statement, {id}, L"GetLocalIdFromKivMediumId") || db.GetRowCount() == 0)
        return std::wstring();
    return db.GetString(L"KivMediumId");
}

std::wstring numbered(const wchar_t* prefix, int id) { return prefix + std::to_wstring(id); }

} // namespace

int GetLocalIdFromKivMediumId(const std::wstring& id) { return localId(id, true); }

int GetLocalIdFromKivMediumIdSilent(const std::wstring& id) { return localId(id, false); }

int GetType(const std::wstring& id)
{
    if (id.size() < 2)
        return 0;
    for (const auto& [table, type] : {std::pair<const wchar_t*, int>{L"SeasonPasses", 3}, {L"Schedules", 1}}) {
        SQLite db;
        if (!db.RunQuery(std::wstring(L"SELECT ID FROM ") + table + L" WHERE KivMediumId = ?", {id}, L"GetType"))
            return 0;
        if (db.GetRowCount() > 0)
            return type;
    }
    return 2;
}

std::wstring GetKivMediumIdFromScheduleId(int id) { return mediumIdOf(L"Schedules", id); }

int GetScheduleIdFromKivMediumId(const std::wstring& id)
{
    // A season pass's identifier may equal a schedule's ID by number only.
    if (GetType(id) != 1)
        return 0;
    const int found = idIn(L"Schedules", id, true);
    return found < 0 ? 0 : found;
}

std::wstring GetKivMediumIdFromSeasonPassId(int id) { return mediumIdOf(L"SeasonPasses", id); }

std::wstring MakeOldRecordingId(int id) { return numbered(L"R", id); }

std::wstring MakeScheduleMediumId(int id) { return numbered(L"RT", id); }

std::wstring MakeSeasonPassMediumId(int id) { return numbered(L"RP", id); }

std::wstring getSystemOSVersion() { return kiv::system::SystemInfo::getInstance()->getOSVersion(); }
