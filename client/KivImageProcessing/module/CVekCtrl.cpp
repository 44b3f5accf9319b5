// The satellite's life: construction, the service table, standby control,
// the worker queues and the ordered shutdown.
#include "kiv/imagemodule/CVekCtrl.h"

#include "kiv/image/QtImageProcessing.h"
#include "kiv/imagestore/CThumbnailCache.h"
#include "kiv/power/PowerManagement.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <chrono>
#include <cstring>
#include <new>

namespace {

struct ServiceRow {
    const wchar_t* name;
    const wchar_t* help;
};

const wchar_t kResizeHelp[] = L"Resize the specified image and returns the file in a byte array. "
                              L"inparams(0)=(string)filename; inparams(1)=(int)newWidth; inparams(2)=(int)newHeight";

} // namespace

// The workers start last because their loops use m_cache as soon as a job arrives; the cache, the
// imaging object and the power object all exist before any thread runs. Keep later additions that
// a worker touches above startWorkers.
CVekCtrl::CVekCtrl() : m_tick(&kiv::platform::GetTickCount)
{
    m_imaging = std::make_unique<QtImageProcessing>();
    m_cache = std::make_unique<CThumbnailCache>();
    m_power = kiv::power::PowerManagement::create({}, {});
    startWorkers();
}

// Threads end before the objects they use: Shutdown joins the three workers, then the standby
// timer thread is cancelled and joined, and only then are m_power and m_cache released. Were
// m_power reset earlier, standbyTimerThread could call allowStandby through a null pointer. After
// an explicit Shutdown the joinable tests skip the worker joins here.
CVekCtrl::~CVekCtrl()
{
    m_stop = true;
    Shutdown();
    if (isConnected()) Disconnect();
    {
        PScopedLock lock(m_standbyLock);
        if (m_timerThread.joinable()) {
            m_standbyTimer.cancel();
            m_timerThread.join();
        }
    }
    m_power.reset();
    m_cache.reset();
    m_imaging.reset();
}

int CVekCtrl::connectToDirectory(const std::wstring& host) { return Connect(host.c_str(), L"TzImageProcessor"); }

// Each row ties a service name to a member function, and the loop wraps it in a delegate bound to
// this object. Requests name a service by its string, as this class's own calls to Request do, so
// changing a name here breaks its callers while a change to the help text does not.
void CVekCtrl::DeclareServices()
{
    struct Entry {
        const wchar_t* name;
        const wchar_t* help;
        Handler method;
    };
    static const Entry kServices[] = {
        {L"Resize Image And Get Bytes", kResizeHelp, &CVekCtrl::resizeImageAndGetBytesHandler},
        {L"Resize Image And Get Bytes From Id", kResizeHelp, &CVekCtrl::resizeImageAndGetBytesFromId},
        {L"Resize Image And Get Bytes From Bytes", L"", &CVekCtrl::ResizeImageAndGetBytesFromBytes},
        {L"IsReady", L"Check if the Thumbnail DB is created and ready", &CVekCtrl::IsReady},
        {L"Is Thumbnail In DB", L"", &CVekCtrl::IsThumbnailInDB},
        {L"Are Thumbnails In DB", L"", &CVekCtrl::IsThumbnailInDBList},
        {L"Add To Thumb DB", L"", &CVekCtrl::AddToThumbDB},
        {L"RemoveThumbDB", L"Remove a thumbnail from the database", &CVekCtrl::RemoveThumbDB},
        {L"RefreshThumb", L"Refresh a thumbnail", &CVekCtrl::RefreshThumb},
        {L"ClearDB", L"Remove all the thumbnails from the database", &CVekCtrl::ClearDB},
        {L"Convert Image", L"", &CVekCtrl::ConvertImage},
        {L"Extract Image From Video",
         L"Extract an image from a video. InParams(0) = (string)videoPath; InParams(1) = (string)imagePath",
         &CVekCtrl::ExtractVideoImage},
        {L"Extract Image From Audio",
         L"Extract an image from an audio. InParams(0) = (string)audioPath; InParams(1) = (string)imagePath",
         &CVekCtrl::ExtractAudioImage},
        {L"CropImageFromId", L"Crop an image", &CVekCtrl::CropImageFromId},
        {L"Get Multiple Image Thumbnail", L"Get a thumbnail of mutliple images", &CVekCtrl::GetMultipleImageThumbnail},
        {L"Rotate Image From Id", L"", &CVekCtrl::RotateImageFromId},
        {L"Save bitmap to file", L"", &CVekCtrl::VekServiceSaveBitmapToFile},
        {L"Generate Text Image",
         L"In: [backgroundImage (path, array of data and header, or empty), text, width, height]. Out: RGB24 bytes",
         &CVekCtrl::VekServiceGenerateTextImage},
    };
    for (const Entry& service : kServices)
        AddService(service.name, service.help, new VekSatelliteDelegateMember<CVekCtrl>(this, service.method));
}

// 0 means ready; -1 covers both a cache that is not ready and no cache at all.
int CVekCtrl::IsReady(const wchar_t*, const VARIANT&, VARIANT*) { return m_cache && m_cache->isReady() ? 0 : -1; }

int CVekCtrl::ClearDB(const wchar_t*, const VARIANT&, VARIANT*)
{
    if (m_cache) m_cache->clearDB();
    return 0;
}

// Holds off standby and restarts the delay after which it is allowed again. Calls closer together
// than kKeepAwakeMinGapMs return early, so a burst of requests does not start a new thread each
// time. The first call passes whatever the tick value is, because m_standbyBlockedOnce is still
// false. m_standbyLock serialises callers and guards the timer thread's handle.
void CVekCtrl::keepAwake()
{
    PScopedLock lock(m_standbyLock);
    // For example, with the last block at tick 4294967290 and now at 4, the 32-bit difference is
    // 10, not a huge or negative number.
    const uint32_t now = m_tick();
    // 32-bit ticks wrap after 49.7 days; the unsigned difference stays right across the wrap.
    if (m_standbyBlockedOnce && static_cast<uint32_t>(now - m_lastStandbyBlock) < kKeepAwakeMinGapMs) return;
    m_lastStandbyBlock = now;
    m_standbyBlockedOnce = true;
    m_power->blockStandby();
    ++m_standbyBlocks;
    // The old thread has to be joined before m_timerThread is assigned again: assigning to a
    // std::thread that is still joinable terminates the program.
    if (m_timerThread.joinable()) {
        m_standbyTimer.cancel();
        m_timerThread.join();
    }
    // Reset only after the join, when no thread waits on the timer any more, so the cancel meant
    // for the old thread does not carry over to the new one.
    m_standbyTimer.clear();
    m_standbyTimer.setDeadline(kStandbyDelayMs);
    m_timerThread = std::thread([this] { standbyTimerThread(); });
}

// Runs while keepAwake or the destructor may be joining it with m_standbyLock held, so it must
// never take that lock itself. Standby is allowed again only when wait returns true.
void CVekCtrl::standbyTimerThread()
{
    if (m_standbyTimer.wait()) m_power->allowStandby();
}

// Stops in a fixed order: flag, wake-ups, disconnect, joins, clearing of the queues, then the
// cache. m_shutdownLock lets one caller through at a time, and a second call finds nothing left to
// join. It must not be called from a worker, which would then try to join itself.
void CVekCtrl::Shutdown()
{
    PScopedLock once(m_shutdownLock);
    logInfo(L" --- CVekCtrl Shutting down ");
    // Set before the broadcasts, because a woken worker tests the flag again in popJob and would
    // go back to waiting if it still read false.
    m_stop = true;
    // Each broadcast under its queue's mutex: a worker between its flag test and its wait cannot miss it.
    for (PCondMutex* queue : {static_cast<PCondMutex*>(&m_audioQueue), static_cast<PCondMutex*>(&m_addQueue),
                              static_cast<PCondMutex*>(&m_videoQueue)}) {
        PScopedLock lock(queue);
        queue->broadcast();
    }
    if (isConnected()) Disconnect();
    // A join waits for the job in progress to finish, since the flag is looked at only between
    // jobs; a long extraction delays the shutdown by that much.
    if (m_videoThread.joinable()) {
        logDebug(L" --- CVekCtrl::Shutdown waiting for video thread");
        m_videoThread.join();
    }
    if (m_audioThread.joinable()) {
        logDebug(L" --- CVekCtrl::Shutdown waiting for audio thread");
        m_audioThread.join();
    }
    if (m_addThread.joinable()) {
        logDebug(L" --- CVekCtrl::Shutdown waiting for add thumb thread");
        m_addThread.join();
    }
    // Jobs still queued are dropped.
    {
        // The workers have ended, but a service call may still be pushing, so the queue is locked
        // all the same. The picture bytes are a separate allocation and are freed before their
        // job.
        PScopedLock lock(m_addQueue);
        for (AddThumbStruct* job : m_addQueue) {
            delete[] job->bytes;
            delete job;
        }
        m_addQueue.clear();
    }
    for (PQueueCondMutex<TEVI*>* queue : {&m_audioQueue, &m_videoQueue}) {
        PScopedLock lock(queue);
        for (TEVI* job : *queue) delete job;
        queue->clear();
    }
    // Comes after the joins because a worker finishing its last job still writes to the cache.
    if (m_cache) m_cache->shutdown();
    logInfo(L" *** CVekCtrl::Shut down");
}

// --- queues ------------------------------------------------------------------

int CVekCtrl::pushAddInThumbDB(const std::wstring& key, const unsigned char* bytes, int32_t count)
{
    // Copies the bytes, so the caller may free its buffer as soon as this returns. The result is
    // the queue length with the new job included, or -1 when an exception was caught; the add
    // itself happens later on the worker.
    try {
        auto job = std::make_unique<AddThumbStruct>();
        job->key = key;
        job->count = count;
        // A count of 0 or less still gets a one-byte buffer, so delete[] always has a real array
        // to free; job->count keeps the value passed in.
        job->bytes = new unsigned char[count > 0 ? count : 1];
        if (count > 0) std::memcpy(job->bytes, bytes, static_cast<std::size_t>(count));
        PScopedLock lock(m_addQueue);
        // Waking before the push is fine because the mutex is held: the worker cannot test the
        // queue until this scope ends. A broadcast is needed only for an empty queue, as the
        // single worker waits in no other case.
        if (m_addQueue.empty()) m_addQueue.broadcast();
        m_addQueue.push_back(job.get());
        job.release();
        return static_cast<int>(m_addQueue.size());
    } catch (...) {
        logError(L" *** pushAddInThumbDB threw an exception !!!");
        return -1;
    }
}

int CVekCtrl::pushExtractFromAudio(const std::wstring& source, const std::wstring& key, const std::wstring& requester,
                                   bool callbackFlag)
{
    try {
        auto job = std::make_unique<TEVI>();
        job->sourcePath = source;
        job->imagePath = key;
        job->requester = requester;
        // The flag is only carried along to the callback's arguments; it does not decide whether a
        // callback is sent.
        job->callbackFlag = callbackFlag ? 1 : 0;
        PScopedLock lock(m_audioQueue);
        if (m_audioQueue.empty()) m_audioQueue.broadcast();
        m_audioQueue.push_back(job.release());
        return static_cast<int>(m_audioQueue.size());
    } catch (...) {
        logError(L" *** pushExtractFromAudio threw an exception !!!");
        return -1;
    }
}

int CVekCtrl::pushExtractVideoImage(const std::wstring& source, const std::wstring& key, const std::wstring& requester,
                                    int hasImagePath, bool forceRefresh, bool callbackFlag, bool frameFlag)
{
    try {
        auto job = std::make_unique<TEVI>();
        job->sourcePath = source;
        job->imagePath = key;
        // The worker passes this on, but doExtractVideoImage leaves that parameter unnamed and
        // does not use it.
        job->hasImagePath = hasImagePath;
        job->requester = requester;
        job->forceRefresh = forceRefresh ? 1 : 0;
        job->callbackFlag = callbackFlag ? 1 : 0;
        job->frameFlag = frameFlag ? 1 : 0;
        PScopedLock lock(m_videoQueue);
        if (m_videoQueue.empty()) m_videoQueue.broadcast();
        m_videoQueue.push_back(job.release());
        return static_cast<int>(m_videoQueue.size());
    } catch (...) {
        logError(L" *** pushExtractFromAudio threw an exception !!!");
        return -1;
    }
}

// Blocks until there is a job or the stop flag is set; null means stop and ends the worker's loop.
// The caller owns the job returned, and must delete it and then lower m_busyJobs.
template <typename T>
T* CVekCtrl::popJob(PQueueCondMutex<T*>& queue, int& line)
{
    PScopedLock lock(queue);
    while (queue.empty() && !m_stop) queue.waitCondition();
    // Stop wins over waiting jobs: with five queued, the worker gets null and Shutdown deletes the
    // five.
    if (m_stop) return nullptr;
    // Taken before the pop, so the count includes this job: a lone job reports 1.
    line = static_cast<int>(queue.size());
    T* job = queue.front();
    queue.pop_front();
    // Raised under the same lock as the pop, so waitIdle cannot see the queue empty while the job
    // taken from it is not yet counted.
    ++m_busyJobs;
    return job;
}

// Polls every 10 ms until the three queues are empty and no job is running. A timeout of 0 or less
// gives false without looking, even when everything is idle.
bool CVekCtrl::waitIdle(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        bool empty = true;
        {
            PScopedLock a(m_addQueue);
            empty = empty && m_addQueue.empty();
        }
        {
            PScopedLock a(m_audioQueue);
            empty = empty && m_audioQueue.empty();
        }
        {
            PScopedLock a(m_videoQueue);
            empty = empty && m_videoQueue.empty();
        }
        // Read after the queues: a job that has left its queue is already counted here.
        if (empty && m_busyJobs == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void CVekCtrl::startWorkers()
{
    m_addThread = std::thread([this] { threadAddToThumbDB(); });
    m_audioThread = std::thread([this] { threadExtractFromAudio(); });
    m_videoThread = std::thread([this] { threadExtractVideoImage(); });
}

// One bad job must not stop a worker for the rest of the run: each job is
// caught on its own, and only the stop flag ends the loop.
void CVekCtrl::threadAddToThumbDB()
{
    int line = 0;
    while (AddThumbStruct* job = popJob(m_addQueue, line)) {
        try {
            // Delete then add makes the new picture replace what was stored under the key. The
            // time recorded is the moment of adding, as the job carries bytes and no source file
            // to take a time from.
            m_cache->DeleteFiles(job->key);
            logDebug(L" >> Adding thumb for %ls... (Queue line is %d)", job->key.c_str(), line);
            m_cache->AddFileBytes(job->key, 0, 0, static_cast<int64_t>(std::time(nullptr)), job->bytes, job->count,
                                  false, L"");
        } catch (...) {
            logError(L" **** CVekCtrl::threadAddToThumbDB threw exception !!");
        }
        // Outside the try, so the job is freed and the counter lowered after a caught exception
        // too. Without the decrement waitIdle could never return true again.
        delete[] job->bytes;
        delete job;
        --m_busyJobs;
    }
}

void CVekCtrl::threadExtractFromAudio()
{
    int line = 0;
    while (TEVI* job = popJob(m_audioQueue, line)) {
        try {
            // The key is deleted before doExtractFromAudio looks it up, so a queued job is set to
            // extract anew; the synchronous route goes to that look-up directly.
            m_cache->DeleteFiles(job->imagePath);
            logDebug(L" >> Extracting  thumb for audio %ls... (Queue line is %d)", job->sourcePath.c_str(), line);
            doExtractFromAudio(job->sourcePath, job->imagePath, job->requester, false, job->callbackFlag != 0);
        } catch (...) {
            logError(L" **** CVekCtrl::threadExtractFromAudio threw exception !!");
        }
        delete job;
        --m_busyJobs;
    }
}

void CVekCtrl::threadExtractVideoImage()
{
    int line = 0;
    while (TEVI* job = popJob(m_videoQueue, line)) {
        try {
            logInfo(L">>Extracting video from %ls... (Queue line is %d)", job->sourcePath.c_str(), line);
            // A queued job has no caller waiting for an output value, so the result lives here and
            // reaches the requester only through the callback sent inside doExtractVideoImage. It
            // is cleared after that call has returned.
            VARIANT result;
            VariantInit(&result);
            const int hr = doExtractVideoImage(job->sourcePath, job->imagePath, job->requester, result,
                                               job->hasImagePath, false, job->forceRefresh != 0,
                                               job->callbackFlag != 0, job->frameFlag != 0);
            if (hr != 0) logWarn(L"doExtractVideoImage failed : hr=0x%x", static_cast<unsigned>(hr));
            VariantClear(&result);
        } catch (...) {
            logError(L" **** CVekCtrl::threadExtractVideoImage threw exception !!");
        }
        delete job;
        --m_busyJobs;
    }
}
