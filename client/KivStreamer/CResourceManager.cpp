/*
 * Decides whether a new stream may start and which running streams give way to it.
 * GetStreamsToStop first lets HasEnoughStreamResources judge processor load and bitrate, then
 * walks the factory's clients and collects stop orders, keyed by stream id, for the requester's
 * earlier streams and for live TV streams of the same media type. It stops nothing itself: the
 * caller receives the orders, and earlier streams still in use are merely marked as superseded in
 * the factory. A result of 0 admits the stream and any other value refuses it. The manager's lock
 * is taken before the factory's table lock.
 */
#include "kiv/kivstreamer/CResourceManager.h"

#include "kiv/kivstreamer/CPlaylist.h"
#include "kiv/kivstreamer/CStreamerClientInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CPerformancesImpl.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kRefusedBandwidth = 503;
constexpr int kRefusedCpu = 504;
/// A counter with no reading yet (-1) is read again this often, a pause
/// apart that is longer than /proc/stat's 10 ms tick.
constexpr int kCpuReadings = 4;
constexpr std::chrono::milliseconds kCpuReadPause{20};
constexpr int kDeviceInUse = 3;
/// What a viewer whose tuner a recording takes is told, in its stream's
/// error picture, instead of a stream that just stops.
const wchar_t kTakenForRecording[] = L"This device is needed for a recording.";

boost::shared_ptr<kiv::system::CPerformancesImpl::CCPUManagementImpl> cpuManager()
{
    return kiv::system::CPerformances::getInstance()->getCPUManagementImpl();
}

/// The references listClients took, dropped on every way out.
class ClientList {
public:
    // Adds no reference of its own: the pointers must come from listClients, which has already
    // counted one for this list. The factory has to outlive the list.
    ClientList(CStreamerClientFactory& factory, std::vector<CStreamerClientInterface*> clients)
        : m_factory(factory), m_clients(std::move(clients))
    {
    }
    ~ClientList()
    {
        for (CStreamerClientInterface* c : m_clients) m_factory.ReleaseClient(c);
    }
    // A copy would release the same references a second time.
    ClientList(const ClientList&) = delete;
    ClientList& operator=(const ClientList&) = delete;
    const std::vector<CStreamerClientInterface*>& get() const { return m_clients; }

private:
    CStreamerClientFactory& m_factory;
    std::vector<CStreamerClientInterface*> m_clients;
};

// A second order for the same id replaces the first, reason included. The client's prebuffer delay
// becomes the wait before its stop.
void addStop(CResourceManager::StopSet& stops, const CStreamerClientInterface& client,
             const std::wstring& reason = std::wstring())
{
    stops[client.getStreamId()] = CStreamerClientFactory::StopOrder{reason, client.getPrebufferDelay()};
}

} // namespace

CResourceManager::CResourceManager(CStreamerClientFactory* factory, CpuReading cpu)
    : m_factory(factory), m_cpu(std::move(cpu))
{
}

CResourceManager::~CResourceManager()
{
    // The flag is set before the lock is requested, and taking the lock then waits for a
    // GetStreamsToStop in progress to finish.
    m_stopping = true;
    PScopedLock lock(m_lock);
}

int32_t CResourceManager::cpuUsage() { return m_cpu ? m_cpu() : cpuManager()->getCpuUsage(); }

int CResourceManager::HasEnoughStreamResources(const std::wstring& login, const std::wstring& sharer,
                                               const std::wstring& thirdKey, int bitrate, bool audioOnly)
{
    if (!m_factory) return E_FAIL;
    // The load and bitrate limits apply just to a shared stream that comes on top of others: the
    // first stream, one without a sharer, or one whose login, sharer and third key already have a
    // stream passes here.
    if (m_factory->streamCount() == 0 || sharer.empty() || m_factory->HasStreamFor(login, sharer, thirdKey)) return 0;
    // No reading (-1) is no idle machine: read again, and a load that stays
    // unknown admits no new stream.
    int32_t usage = cpuUsage();
    // Counting starts at 1 because one reading is already taken. At most three more follow, so the
    // pauses add up to 60 ms.
    for (int reading = 1; usage < 0 && reading < kCpuReadings; ++reading) {
        std::this_thread::sleep_for(kCpuReadPause);
        usage = cpuUsage();
    }
    if (usage < 0) {
        logWarn(L"CResourceManager::HasEnoughStreamResources : stream for %ls-%ls refused, the processor load cannot "
                L"be read",
                login.c_str(), sharer.c_str());
        return kRefusedCpu;
    }
    const int idle = 100 - usage;
    // A load of 50 leaves 50 idle and passes; 51 leaves 49 and passes for audio alone, which is
    // accepted up to a load of 95. This test precedes the bitrate test, so a request failing both
    // is refused with 504.
    if (!(idle >= 50 || (audioOnly && idle >= 5))) {
        logInfo(L"CResourceManager::HasEnoughStreamResources : stream for %ls-%ls %dbps has been refused because of CPU",
                login.c_str(), sharer.c_str(), bitrate);
        return kRefusedCpu;
    }
    // A bitrate of 15000 is enough for an audio-only playlist and too little for anything else.
    if (!(bitrate >= 20000 || (audioOnly && bitrate >= 10000))) {
        logInfo(L"CResourceManager::HasEnoughStreamResources : stream for %ls-%ls %dbps has been refused because of "
                L"bandwidth",
                login.c_str(), sharer.c_str(), bitrate);
        return kRefusedBandwidth;
    }
    return 0;
}

int CResourceManager::GetStreamsToStop(const std::wstring& login, const std::wstring& sharer,
                                       const std::wstring& thirdKey, int bitrate, const CPlaylist& playlist,
                                       bool recording, bool admission, StopSet& stops)
{
    PScopedLock lock(m_lock);
    if (m_stopping) return 1;
    const int resources = HasEnoughStreamResources(login, sharer, thirdKey, bitrate, playlist.isAllAudio());
    if (resources != 0) return resources;
    if (!m_factory) return E_FAIL;

    // Held until the return, so no stream enters or leaves the table between the two passes and
    // the marking of superseded streams.
    PScopedLock table(m_factory->tableLock());
    std::vector<int> superseded;
    {
        ClientList sameLogin(*m_factory, m_factory->listClients(&login));
        for (CStreamerClientInterface* c : sameLogin.get()) {
            if (c->isRecording()) continue;
            const bool shared = !c->getSharer().empty();
            // A shared stream is replaced by a request for the same sharer and third key. One
            // without a sharer is replaced on the same third key, or on any key when neither the
            // request nor the stream has the admission flag set.
            const bool replaced = shared ? c->getSharer() == sharer && c->getThirdKey() == thirdKey
                                             : c->getThirdKey() == thirdKey || (!admission && !c->getAdmission());
            if (!replaced) continue;
            // One player key or address may play several streams at once (a
            // renderer fetching the next track, two players on one PC, an
            // app loading one item while it plays another): a stream still
            // read, or whose player has yet to connect, keeps playing, and
            // stops as soon as its last player has left.
            if (c->isInUse()) {
                logDebug(L"GetStreamsToStop : keeping %d - same user, still in use", c->getStreamId());
                superseded.push_back(c->getStreamId());
                continue;
            }
            if (shared)
                logDebug(L"GetStreamsToStop : stopping %d - same user - same sharer %ls", c->getStreamId(),
                         sharer.c_str());
            else
                logDebug(L"GetStreamsToStop : stopping %d - same user", c->getStreamId());
            addStop(stops, *c);
        }
    }

    const CMedium* first = playlist.count() > 0 ? playlist.getItem(0) : nullptr;
    int device = 0;
    if (first && first->isLiveTV()) {
        ClientList all(*m_factory, m_factory->listClients());
        for (CStreamerClientInterface* c : all.get()) {
            const CPlaylist* own = c->getPlaylist();
            const CMedium* ownFirst = own && own->count() > 0 ? own->getItem(0) : nullptr;
            if (!ownFirst || ownFirst->getMediaType() != first->getMediaType()) continue;
            // A running recording is not interrupted, even for another recording. The stop set may
            // already hold orders at this point, so the caller has to look at the result first.
            if (c->isRecording()) {
                device = kDeviceInUse;
                break;
            }
            if (!recording && c->isActive() && c->getLogin() == login && c->getSharer() == sharer &&
                c->getThirdKey() == thirdKey) {
                // The same viewer's active stream stays in the table, where the factory's
                // FindReusableStream can consider it; an order from the first pass is withdrawn.
                stops.erase(c->getStreamId());
            } else if (recording) {
                logInfo(L"GetStreamsToStop : stopping %d - its device is needed for a recording", c->getStreamId());
                // Overwrites a plain order from the first pass, so the viewer gets the reason.
                addStop(stops, *c, kTakenForRecording);
            } else {
                addStop(stops, *c);
            }
        }
    }
    if (device != 0) {
        logInfo(L"CResourceManager::HasEnoughStreamResources : stream for %ls-%ls %dkbps has been refused because of "
                L"device resources %d",
                login.c_str(), sharer.c_str(), bitrate, device);
        return device;
    }
    // Only a stream that is admitted supersedes the ones it would have replaced.
    m_factory->setSuperseded(superseded);
    logInfo(L"CResourceManager::HasEnoughStreamResources : stream for %ls-%ls %dkbps has been authorized", login.c_str(),
            sharer.c_str(), bitrate);
    return 0;
}

int CResourceManager::startCpuMonitoring()
{
    logInfo(L" - Start CPU monitoring - ");
    // Samples on the shared CPerformances instance, the one cpuUsage reads when the constructor
    // was given no reading function.
    cpuManager()->startSampling(200, 9);
    return 0;
}

int CResourceManager::stopCpuMonitoring()
{
    logInfo(L" - Stop CPU monitoring - ");
    cpuManager()->stopSampling();
    return 0;
}
