#include "kiv/indexing/ScanListener.h"

#include "kiv/indexing/CVideoThumbnailManager.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/Win32Helper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/UserFolders.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> g_indexingNeeded{false};
/// Counts the news of changes, so that a failed run waiting for room sees one
/// that came while it checked.
std::atomic<uint64_t> g_changesNoted{0};

// Checks come at least this far apart, changes or not: a folder that
// changes all the time must not make a write of every moment.
constexpr int kChangeCheckGapMs = 5000;
constexpr int kStopPollMs = 250;
/// The look at the sink while a run waits for it to drain: each wait of a
/// run would otherwise add up to a tenth of a second to every indexing
/// (two waits in a run of about a second for a few thousand files).
constexpr int kDrainPollMs = 10;

/// Each user's mark of a run that began and has not stored everything yet
/// (the run's start time); a complete run removes it with its stamp, so
/// that a run cut by a crash, a stop or a failed commit is resumed.
constexpr const wchar_t* kRunPending = L"local.files.indexingPending";

const wchar_t* statusName(int32_t status)
{
    switch (status) {
    case IndexingProgress::NOT_SCANNING: return L"NOT_SCANNING";
    case IndexingProgress::SCANNING: return L"SCANNING";
    case IndexingProgress::PRESCANNING: return L"PRESCANNING";
    case IndexingProgress::VIDEO_PROCESSING: return L"VIDEO_PROCESSING";
    case IndexingProgress::PRECACHING: return L"PRECACHING";
    case IndexingProgress::FAILED: return L"FAILED";
    default: return L"COMMIT";
    }
}

bool queueEmpty()
{
    g_propertyQueue.lock();
    const bool empty = g_propertyQueue.empty();
    g_propertyQueue.unlock();
    return empty;
}

} // namespace

ScanListener::ScanListener(CKivMediaApp* app, std::vector<std::unique_ptr<MediaSource>> sources,
                           CMediumManager* manager, IndexingStep* videoStep, IndexingStep* precacheStep,
                           int storeCheckMs)
    : m_app(app), m_manager(manager), m_videoStep(videoStep), m_precacheStep(precacheStep),
      m_storeCheckMs(storeCheckMs), m_sources(std::move(sources))
{
    std::lock_guard<PMutex> lock(IndexingProgress::mutex());
    IndexingProgress::Record& record = IndexingProgress::record();
    for (int k = 0; k < IndexingProgress::KIND_COUNT; ++k)
        record.found[k] = record.processed[k] = 0;
    record.videosQueued = record.videosDone = 0;
}

ScanListener::~ScanListener()
{
    StopIndexing();
    m_sources.clear();
}

void ScanListener::setStatus(int32_t status, const wchar_t* where)
{
    std::lock_guard<PMutex> lock(IndexingProgress::mutex());
    IndexingProgress::record().status = status;
    IndexingProgress::record().previousStatus = status;
    logDebug(L"[ScanListener::%ls] m_status = %ls", where, statusName(status));
}

void ScanListener::StartIndexing()
{
    std::lock_guard<PMutex> control(m_control);
    StopIndexing();
    m_stop.reset();
    setStatus(IndexingProgress::PRESCANNING, L"StartIndexing");
    m_monitorThread = std::make_unique<PThread>(this, &ScanListener::IndexingMonitor);
    m_indexingThread = std::make_unique<PThread>(this, &ScanListener::IndexingThread);
}

void ScanListener::StopIndexing()
{
    std::lock_guard<PMutex> control(m_control);
    logInfo(L" --- ScanListener::StopIndexing");
    m_stop.signal();
    for (const std::unique_ptr<MediaSource>& source : m_sources)
        source->stopScan();
    logDebug(L"[ScanListener::StopIndexing] aborting video thumb manager...");
    if (m_videoStep)
        m_videoStep->abort();
    logDebug(L"[ScanListener::StopIndexing] aborting search cache source...");
    if (m_precacheStep)
        m_precacheStep->abort();
    logDebug(L"[ScanListener::StopIndexing] abort done.");
    if (m_indexingThread) {
        logDebug(L"[ScanListener::StopIndexing] waiting for indexing thread to return...");
        m_indexingThread->join();
        m_indexingThread.reset();
    }
    // A source stopped in the middle of a pass is joined here too.
    for (const std::unique_ptr<MediaSource>& source : m_sources)
        source->joinScanThread();
    if (m_monitorThread) {
        logDebug(L"[ScanListener::StopIndexing] waiting for indexing monitor to return...");
        m_monitorThread->join();
        m_monitorThread.reset();
        logDebug(L"[ScanListener::StopIndexing] indexing monitor returned.");
    }
    // A failed run stays reported as failed until the next run starts.
    if (IndexingProgress::snapshot().status != IndexingProgress::FAILED)
        setStatus(IndexingProgress::NOT_SCANNING, L"StopIndexing");
}

bool ScanListener::writeUserSetting(const wchar_t* name, const std::wstring& value)
{
    bool ok = true;
    for (CUser& user : MediaSource::libraryUsers()) {
        auto holder = MediaAutoReleaseConnection::forLogin(user.getLogin());
        if (!holder || !holder->connection)
            continue;
        // Through the transaction gate: the sink, which keeps a transaction
        // open on this file between maps, commits and steps aside instead of
        // holding its lock while this write waits for it.
        DBConnection* connection = holder->connection;
        connection->AcquireTransactionLock();
        try {
            if (user.setSetting(*holder, name, value) < 0)
                ok = false;
        } catch (const std::exception& e) {
            ok = false;
            logError(L" --- ScanListener::IndexingThread : %ls not stored for %ls: %s", name, user.getLogin().c_str(),
                     e.what());
        }
        connection->ReleaseTransactionLock();
    }
    return ok;
}

bool ScanListener::runWasCut()
{
    for (CUser& user : MediaSource::libraryUsers())
        if (!user.getSettingValue(kRunPending).empty())
            return true;
    return false;
}

bool ScanListener::runCompletedOnce()
{
    for (CUser& user : MediaSource::libraryUsers())
        if (!user.getSettingValue(L"local.files.lastSynchronized").empty())
            return true;
    return false;
}

void ScanListener::fail(const std::wstring& reason)
{
    {
        std::lock_guard<PMutex> lock(IndexingProgress::mutex());
        IndexingProgress::Record& record = IndexingProgress::record();
        record.status = record.previousStatus = IndexingProgress::FAILED;
        record.currentItem = reason;
    }
    logError(L" --- ScanListener::IndexingThread : the run did not store everything: %ls", reason.c_str());
}

std::wstring ScanListener::runStartText() const
{
    std::lock_guard<PMutex> lock(m_textLock);
    return m_startText;
}

int ScanListener::IndexingThread(PThreadArg)
{
    // Room freed on a full disk is seldom announced to this program: the run
    // goes again by itself once the library takes a write again.
    while (runOnce() && waitUntilStorable()) {
        logInfo(L" --- ScanListener::IndexingThread : the library stores again, the run starts again");
        setStatus(IndexingProgress::PRESCANNING, L"IndexingThread");
    }
    return 0;
}

bool ScanListener::waitUntilStorable()
{
    for (;;) {
        const uint64_t changes = g_changesNoted.load();
        const int gap = std::min(kChangeCheckGapMs, m_storeCheckMs);
        for (int waited = 0; waited < gap || (waited < m_storeCheckMs && g_changesNoted.load() == changes);
             waited += kStopPollMs)
            if (m_stop.waitFor(kStopPollMs))
                return false;
        // The failed run's own mark, written again: it takes a page of the
        // journal and of the file, as the run's first changes do.
        if (writeUserSetting(kRunPending, runStartText()))
            return true;
        logDebug(L"[ScanListener::waitUntilStorable] the library still refuses a write");
    }
}

bool ScanListener::runOnce()
{
    {
        std::lock_guard<PMutex> lock(IndexingProgress::mutex());
        IndexingProgress::Record& record = IndexingProgress::record();
        for (int k = IndexingProgress::AUDIO; k <= IndexingProgress::DOCUMENT; ++k)
            record.found[k] = record.processed[k] = 0;
        record.currentFolder.clear();
        record.currentItem.clear();
    }
    const std::wstring started = formatLocalDateTime(static_cast<int64_t>(std::time(nullptr)));
    {
        std::lock_guard<PMutex> lock(m_textLock);
        m_startText = started;
    }
    logInfo(L" --- ScanListener::IndexingThread : start indexing at %ls", started.c_str());
    // From here until the run has stored everything the library is out of
    // date, also for the next start of the process.
    const uint64_t faultsBefore = storeFaultCount();
    g_indexingNeeded = true;
    if (!writeUserSetting(kRunPending, started))
        logWarn(L" --- ScanListener::IndexingThread : the run's mark is not stored; a crash now is not resumed");
    notifyDBOutdated(static_cast<int>(m_sources.size()));

    // Every source owes the sink one DB_UPDATED from its indexing pass; a
    // run stopped before a source's indexing pass began reports for it, so
    // that the sink's count of outstanding sources still reaches zero.
    std::size_t indexingStarted = 0;
    const auto stoppedEarly = [&]() {
        for (std::size_t i = indexingStarted; i < m_sources.size(); ++i)
            notifyDBUpdated();
        return false;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::unique_ptr<MediaSource>& source : m_sources) {
            if (stopped())
                return stoppedEarly();
            source->setPass(pass);
            if (pass == 1)
                source->setVideoThumbnailManager(dynamic_cast<CVideoThumbnailManager*>(m_videoStep));
            source->startScanThread();
            if (pass == 1)
                ++indexingStarted;
        }
        for (const std::unique_ptr<MediaSource>& source : m_sources) {
            source->joinScanThread();
            if (stopped())
                return stoppedEarly();
        }
        if (pass == 0) {
            logInfo(L" --- ScanListener::IndexingThread : pre-scan done");
            setStatus(IndexingProgress::SCANNING, L"IndexingThread");
        }
    }

    const int waited = waitForDBUpdate();
    logDebug(L"[ScanListener::IndexingThread] waitForDBUpdate returned %d", waited);
    if (stopped())
        return false;

    setStatus(IndexingProgress::VIDEO_PROCESSING, L"IndexingThread");
    if (m_videoStep) {
        m_videoStep->start();
        m_videoStep->join();
    }
    if (stopped())
        return false;

    setStatus(IndexingProgress::PRECACHING, L"IndexingThread");
    if (m_precacheStep) {
        m_precacheStep->start();
        m_precacheStep->join();
    }
    if (stopped())
        return false;
    // The run is judged on what is in the files: the sink's open batch is
    // committed first.
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    if (waitForDBUpdate() != 0)
        return false;
    if (storeFaultCount() != faultsBefore) {
        fail(L"the library could not store its changes: " + lastStoreFault(faultsBefore));
        return true;
    }
    pushPropertyQueue({{L"ANALYZE;", L"ANALYZE;"}});

    setStatus(IndexingProgress::NOT_SCANNING, L"IndexingThread");
    logInfo(L" --- ScanListener::IndexingThread : scan done");
    m_stop.signal();
    if (m_monitorThread) {
        m_monitorThread->join();
        m_monitorThread.reset();
    }
    g_indexingNeeded = false;
    // Everything is stored: the mark goes, then the stamp (whose presence
    // tells that the run is complete).
    if (!writeUserSetting(kRunPending, L"") || !writeUserSetting(L"local.files.lastSynchronized", started)) {
        logError(L" --- ScanListener::IndexingThread : the synchronisation stamp failed");
        g_indexingNeeded = true;
    }
    return false;
}

int ScanListener::IndexingMonitor(PThreadArg)
{
    // Sleeps until the stop: a look every half second woke an idle library.
    m_stop.wait();
    logDebug(L"ScanListener::IndexingMonitor: returning.");
    return 0;
}

int ScanListener::waitForDBUpdate()
{
    // The sink is done when the run's sources have all reported, nothing is
    // queued any more and no map is being applied.
    for (;;) {
        if (m_stop.waitFor(kDrainPollMs)) {
            logDebug(L"##### [ScanListener::waitForDBUpdate] m_stopIndexing has been set #####");
            return -1;
        }
        // The queue first, then the sink: a map taken in between is marked
        // as being applied before the queue shows empty.
        if (getDatabaseUpdatePending() == 0 && queueEmpty() && !(m_manager && m_manager->isProcessing())) {
            logDebug(L"##### [ScanListener::waitForDBUpdate] SCAN SHOULD BE DONE NOW #####");
            return 0;
        }
    }
}

void ScanListener::setCommitState(bool committing)
{
    IndexingProgress::setCommitState(committing);
}

void ScanListener::notifyDBOutdated(int sourceCount)
{
    // Set before the push, so that a wait for the sink sees the run's maps
    // as pending from the first one on.
    setDatabaseUpdatePending(1);
    pushPropertyQueue({{L"DB_OUTDATED", L"DB_OUTDATED"}, {L"TOTAL_INDEXING_SOURCES", std::to_wstring(sourceCount)}});
}

void ScanListener::notifyDBUpdated()
{
    pushPropertyQueue({{L"DB_UPDATED", L"DB_UPDATED"}});
}

void ScanListener::countProcessedAudio()
{
    IndexingProgress::countProcessed(IndexingProgress::AUDIO);
}

void ScanListener::countProcessedPhoto()
{
    IndexingProgress::countProcessed(IndexingProgress::PHOTO);
}

void ScanListener::countProcessedVideo()
{
    IndexingProgress::countProcessed(IndexingProgress::VIDEO);
}

void ScanListener::countProcessedDocument()
{
    IndexingProgress::countProcessed(IndexingProgress::DOCUMENT);
}

void ScanListener::countProcessedMedium(const std::wstring& mediaType)
{
    IndexingProgress::countProcessedMedium(mediaType);
}

void ScanListener::setCurrentItem(const std::wstring& item)
{
    IndexingProgress::setCurrentItem(item);
}

void ScanListener::setIndexingNeededFlag(bool needed)
{
    g_indexingNeeded = needed;
    if (needed)
        ++g_changesNoted;
}

bool ScanListener::getIndexingNeededFlag()
{
    return g_indexingNeeded;
}

bool ScanListener::isIndexingNeeded()
{
    if (!m_app)
        return false;
    // A run that began and did not store everything is owed first.
    if (runWasCut())
        return true;
    for (CUser& user : MediaSource::libraryUsers()) {
        const std::wstring synchronized = user.getSettingValue(L"local.files.lastSynchronized");
        if (user.getSettingValue(L"app.iTunes.enabled") != L"true")
            continue;
        std::wstring library = Win32Helper::GetiTunesLibraryPath();
        if (library.empty())
            library = Win32Helper::getSpecialFolderPath(kiv::platform::kCsidlMyMusic) +
                      L"/iTunes/iTunes Music Library.xml";
        CFileTools file{CStdStr<wchar_t>(library)};
        const int64_t written = file.exists() ? file.getLastWriteTime() : 0;
        if (synchronized < std::wstring(formatLocalDateTime(written)))
            return true;
    }
    return false;
}
