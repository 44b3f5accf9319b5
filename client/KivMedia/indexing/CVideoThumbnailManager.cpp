#include "kiv/indexing/CVideoThumbnailManager.h"

#include "kiv/indexing/IndexingProgress.h"

#include "kiv/foundation/AbsoluteTime.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <exception>
#include <map>
#include <mutex>

namespace {

constexpr const wchar_t* kImageProcessor = L"TzImageProcessor";
constexpr const wchar_t* kExtractService = L"Extract Image From Video";

/// Queued requests not answered yet, per video path (a video queued twice
/// is asked, and answered, twice).
std::mutex g_pendingLock;
std::map<std::wstring, int> g_pending;

void addPending(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    ++g_pending[path];
}

bool takePending(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    const auto found = g_pending.find(path);
    if (found == g_pending.end())
        return false;
    if (--found->second == 0)
        g_pending.erase(found);
    return true;
}

void clearPending()
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    g_pending.clear();
}

void pushCommit() { pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}}); }

/// The processor's code from the bus's return codes; 0 when none is readable.
int32_t firstCode(const VARIANT& codes)
{
    try {
        if (codes.vt == (VT_ARRAY | VT_I4) && VUtil::GetArrayLength(codes) > 0)
            return VUtil::GetSingleRetcode(codes);
    } catch (const VekException&) {
    }
    return 0;
}

} // namespace

PStringEvent& videoThumbnailReceived()
{
    static PStringEvent event;
    return event;
}

CVideoThumbnailManager::CVideoThumbnailManager(IKivMediaApp* satellite) : m_satellite(satellite) {}

CVideoThumbnailManager::~CVideoThumbnailManager() { abort(); }

int CVideoThumbnailManager::addVideo(const std::wstring& path)
{
    m_queue.lock();
    if (m_queue.empty())
        m_queue.broadcast();
    m_queue.push_back(path);
    {
        std::lock_guard<PMutex> progress(IndexingProgress::mutex());
        ++IndexingProgress::record().videosQueued;
    }
    m_queue.unlock();
    return 0;
}

void CVideoThumbnailManager::start()
{
    logDebug(L"[CVideoThumbnailManager::start]");
    std::lock_guard<PMutex> lock(m_managerMutex);
    if (m_thread) {
        logWarn(L"[CVideoThumbnailManager::start] already running");
        return;
    }
    clearPending();
    try {
        m_thread = std::make_unique<PThread>(this, &CVideoThumbnailManager::ThumbnailGenerationThread);
    } catch (const std::exception& e) {
        logError(L"********* CVideoThumbnailManager::start : thread not started : %s !!!", e.what());
        m_thread.reset();
    }
}

void CVideoThumbnailManager::WaitForStop()
{
    logDebug(L"CVideoThumbnailManager::WaitForStop");
    addVideo(std::wstring());
    WaitThread();
    logDebug(L"CVideoThumbnailManager::WaitForStop done");
}

void CVideoThumbnailManager::WaitThread()
{
    std::lock_guard<PMutex> lock(m_managerMutex);
    m_queue.lock();
    m_queue.broadcast();
    m_queue.unlock();
    if (m_thread) {
        logDebug(L"[CVideoThumbnailManager::WaitThread] waiting...");
        m_thread->join();
        m_thread.reset();
    }
    // An end marker that no thread took (a stopped or never started run)
    // would end the next run before its own videos.
    m_queue.lock();
    for (auto it = m_queue.begin(); it != m_queue.end();)
        it = it->empty() ? m_queue.erase(it) : it + 1;
    m_queue.unlock();
    m_stop = false;
    logDebug(L"[CVideoThumbnailManager::WaitThread] done");
}

void CVideoThumbnailManager::abort()
{
    m_stop = true;
    videoThumbnailReceived().signal();
    WaitThread();
}

bool CVideoThumbnailManager::nextVideo(std::wstring& path)
{
    m_queue.lock();
    while (m_queue.empty()) {
        if (m_stop) {
            m_queue.unlock();
            return false;
        }
        // The stop broadcasts under the queue's lock (WaitThread), after
        // m_stop is set: a wait without limit cannot miss it.
        m_queue.waitCondition();
        if (m_stop && m_queue.empty()) {
            m_queue.unlock();
            return false;
        }
    }
    path = m_queue.front();
    m_queue.pop_front();
    m_queue.unlock();
    return !path.empty();
}

int CVideoThumbnailManager::ThumbnailGenerationThread(PThreadArg)
{
    logDebug(L"[CVideoThumbnailManager::ThumbnailGenerationThread]");
    PStringEvent& received = videoThumbnailReceived();
    std::wstring path;
    while (!m_stop && nextVideo(path)) {
        logDebug(L"[CVideoThumbnailManager::ThumbnailGenerationThread] in while");
        if (m_stop) {
            logDebug(L"[CVideoThumbnailManager::ThumbnailGenerationThread] shutdown");
            break;
        }
        // Cleared before the request: a callback that comes before the wait still ends it.
        received.resetWith(path);
        {
            std::lock_guard<PMutex> progress(IndexingProgress::mutex());
            ++IndexingProgress::record().videosDone;
            IndexingProgress::record().currentItem = path;
        }
        HeldVariant out;
        HeldVariant codes;
        const int32_t result =
            requestThumbnail(m_satellite, path, path + L".jpg", 1, false, false, true, &out.v, &codes.v);
        if (result != 0) {
            // Nothing will call back: the next video at once.
            logWarn(L"CVideoThumbnailManager::ThumbnailGenerationThread %ls refused (%X)", path.c_str(),
                    static_cast<unsigned>(result));
        } else if (!m_stop) {
            if (received.waitFor(kCallbackWaitMs))
                logInfo(L"CVideoThumbnailManager::ThumbnailGenerationThread %ls received", path.c_str());
            else
                logWarn(L"CVideoThumbnailManager::ThumbnailGenerationThread %ls timed out", path.c_str());
        }
        received.setString(std::wstring());
        if (m_stop)
            break;
    }
    pushCommit();
    logDebug(L"[CVideoThumbnailManager::ThumbnailGenerationThread] returning");
    return 0;
}

int32_t CVideoThumbnailManager::requestThumbnail(IKivMediaApp* satellite, const std::wstring& path,
                                                 const std::wstring& destination, int32_t option, bool synchronous,
                                                 bool option2, bool option3, VARIANT* out, VARIANT* returnCode)
{
    HeldVariant parameters;
    VUtil::CreateArray(parameters.v, VT_VARIANT, 6);
    VUtil::PutElement_wstring(parameters.v, 0, path);
    VUtil::PutElement_wstring(parameters.v, 1, destination);
    VUtil::PutElement_long(parameters.v, 2, option);
    VUtil::PutElement_bool(parameters.v, 3, synchronous);
    VUtil::PutElement_bool(parameters.v, 4, option2);
    VUtil::PutElement_bool(parameters.v, 5, option3);

    // Ahead of the indexing backlog: the medium manager notes the pending picture first.
    pushPropertyQueueIfChanged({{L"SET_THUMBNAIL_GENERATED", destination}}, nullptr, nullptr);
    logInfo(synchronous ? L"CVideoThumbnailManager: Requesting thumbnail for %ls (synchronous)"
                        : L"CVideoThumbnailManager: Requesting thumbnail for %ls (asynchronous)",
            path.c_str());

    HeldVariant ownOut;
    HeldVariant ownCodes;
    VARIANT* const result = out ? out : &ownOut.v;
    VARIANT* const codes = returnCode ? returnCode : &ownCodes.v;
    // A queued request is answered at once by the processor; its answer is
    // waited for (bounded) so that a refusal is known and nobody waits for a
    // callback that will not come.
    const VEKFLAGS flags = synchronous ? VEK_NOFLAGS : VEK_REPLYLIMIT;
    if (!synchronous)
        addPending(path);
    const HRESULT sent = satellite
                             ? satellite->vekRequest(kImageProcessor, kExtractService, parameters.v, result, flags, codes)
                             : kivMediaVekRequest(kImageProcessor, kExtractService, parameters.v, result, flags, codes);
    const int32_t code = sent != 0 ? sent : firstCode(*codes);
    if (code != 0 && !synchronous)
        takePending(path);
    return code;
}

int32_t CVideoThumbnailManager::VideoThumbnailCallback(const std::wstring& path, const VARIANT& answer, int32_t code)
{
    logInfo(L"CVideoThumbnailManager::VideoThumbnailCallback %ls", path.c_str());
    if (!takePending(path)) {
        logWarn(L"CVideoThumbnailManager::VideoThumbnailCallback : no frame was asked for %ls, ignored", path.c_str());
        return S_FALSE;
    }
    if (code == 0) {
        // Read whole before anything is pushed: a malformed answer leaves no partial maps.
        try {
            VectorInfo_s update{{L"UPDATE_FILE", L"UPDATE_FILE"}};
            readMediumInfo(path, answer, update);
            pushPropertyQueue({{L"SET_THUMBNAIL", path}, {L"isGenerated", L"1"}});
            pushPropertyQueue(std::move(update));
        } catch (const VekException& e) {
            logError(L"Failed to process video thumbnail results for %ls - %ls", path.c_str(), e.getMessage());
        } catch (const std::exception& e) {
            logError(L"Failed to process video thumbnail results for %ls - %s", path.c_str(), e.what());
        }
    }
    // A late answer, or one the thread does not wait for, gets its own commit.
    if (!videoThumbnailReceived().signalIfString(path))
        pushCommit();
    return 0;
}

void CVideoThumbnailManager::readMediumInfo(const std::wstring& path, const VARIANT& answer, VectorInfo_s& map)
{
    map[L"path"] = path;
    if (answer.vt == VT_EMPTY)
        return;
    const LONG count = VUtil::GetArrayLength(answer);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(answer, i, pair.v);
        const std::wstring name = VUtil::GetElementWString(pair.v, 0);
        if (name == L"x") {
            map[L"width"] = std::to_wstring(VUtil::GetElement_longOrZero(pair.v, 1));
        } else if (name == L"y") {
            map[L"height"] = std::to_wstring(VUtil::GetElement_long(pair.v, 1));
        } else if (name == L"bitrate") {
            map[L"bitrate"] = std::to_wstring(VUtil::GetElement_long(pair.v, 1));
        } else if (name == L"duration") {
            const LONG duration = VUtil::GetElement_long(pair.v, 1);
            if (duration >= 1)
                map[L"duration"] = std::to_wstring(duration);
        } else if (name == L"seekable") {
            map[L"seekable"] = VUtil::GetElement_boolLenient(pair.v, 1) ? L"1" : L"0";
        } else if (name == L"vcodec") {
            map[L"vcodec"] = VUtil::GetElementWString(pair.v, 1);
        } else if (name == L"acodec") {
            map[L"acodec"] = VUtil::GetElementWString(pair.v, 1);
        }
    }
}
