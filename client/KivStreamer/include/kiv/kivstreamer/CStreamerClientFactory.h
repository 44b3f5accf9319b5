#pragma once
// The owner of the engine processes: the table of running streams, the
// receiver ports they use, reuse of a running engine under a new id, the
// players' count and stop timers, stop threads, one-shot engine jobs, and
// the clean-up of engines and stream cache files left over.

#include "kiv/kivstreamer/StreamRequest.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CPlaylist;
class CStreamerClientInterface;
class CVekAtl;

class CStreamerClientFactory {
public:
    /// What a stop thread is given; also the entries of a stop set.
    struct StopOrder {
        std::wstring reason;
        int delayBeforeMs{0};
    };

    /// Kills left-over engines and empties the stream cache.
    explicit CStreamerClientFactory(CVekAtl* satellite);
    /// Releases every stream, wakes and waits for the stop threads.
    ~CStreamerClientFactory();
    CStreamerClientFactory(const CStreamerClientFactory&) = delete;
    CStreamerClientFactory& operator=(const CStreamerClientFactory&) = delete;

    uint16_t getFirstReceiverPort() const { return m_firstReceiverPort; }
    void setFirstReceiverPort(uint16_t port) { m_firstReceiverPort = port; }
    uint16_t getLastReceiverPort() const { return m_lastReceiverPort; }
    /// Also marks every port of the range not pending.
    void setLastReceiverPort(uint16_t port);
    uint16_t getRtspListenPort() const { return m_rtspListenPort; }
    void setRtspListenPort(uint16_t port) { m_rtspListenPort = port; }
    /// A player that leaves a stream that has run this long or less saves
    /// no play position.
    static constexpr uint32_t kPositionAfterMs = 10000;
    uint32_t getPositionAfterMs() const { return m_positionAfterMs; }
    /// A test of the saved position sets a shorter run than kPositionAfterMs.
    void setPositionAfterMs(uint32_t ms) { m_positionAfterMs = ms; }

    /// Starts (or takes over a reusable engine for) stream id: 0, -1 during
    /// shutdown, E_OUTOFMEMORY without a free port, E_INVALIDARG when
    /// deviceInfo is not a list of pairs, E_FAIL, or the engine's error.
    int StartNewStream(const StreamRequest& request, const CPlaylist* playlist);

    /// A free receiver port, reserved (pending); 0 when none is free.
    uint16_t GetEncoderPort();
    /// The first running stream that a start with these keys may take over; 0 for none.
    int FindReusableStream(const std::wstring& login, const std::wstring& sharer, const std::wstring& thirdKey,
                           const CPlaylist* playlist);
    /// The current item index of the first running stream of login and
    /// sharer that plays playlistId (its engine is asked); -1 for none.
    int findStreamIndex(const std::wstring& login, const std::wstring& sharer, const std::wstring& playlistId);
    bool HasStreamFor(const std::wstring& login, const std::wstring& sharer, const std::wstring& thirdKey);
    /// Removes id from the table; the table's reference passes to the caller. Null when not found.
    CStreamerClientInterface* TakeStream(int id);
    uint16_t GetStreamPort(int id);
    void SetStopTimer(int id, int ms);
    int OnClientConnected(int id);
    /// Marks the streams that a newer one of their requester would have
    /// replaced had they not been in use: each stops when its last player leaves.
    void setSuperseded(const std::vector<int>& ids);
    /// The last player gone: the stop timer runs the disconnection timeout,
    /// or none for a stream a newer one of its requester supersedes.
    int OnClientDisconnected(int id);

    int SetSeekPosition(int id, int ms);
    int Pause(int id);
    int Run(int id, float rate);
    int GetStreamSpecs(int id, VARIANT* out);
    /// The engine's position and the id of the medium it plays; empty text
    /// for an index the playlist does not have.
    int GetStreamInfo(int id, int& positionMs, std::wstring& text);

    /// Stops id on a stop thread of its own: 0, or E_FAIL during module shutdown.
    int StopStream(int id, const std::wstring& reason, int delayBefore, int delayAfter);
    /// One StopStream per entry, in ascending id order; the last result.
    int StopStreams(std::map<int, StopOrder> orders, bool allAudio);
    void SetPortPending(uint16_t port, bool pending);

    int JpegFromVideo(const std::wstring& url, bool flag, int size, VARIANT* out);
    int GetUrlStreamInfo(const std::wstring& url, VARIANT* out);
    int TriggerDeviceDetection(const std::wstring& service, const std::wstring& argument);

    /// Ends the engines of our user left running (ours by /proc/<pid>/exe)
    /// and empties the stream cache; 0.
    int KillClients();
    /// Removes the regular files of the private stream cache folder.
    void deleteStreamCache();
    /// Refuses later starts, stops every stream and kills left-overs.
    int Shutdown();

    void AddClientRef(CStreamerClientInterface* client);
    /// Drops one reference; the last one destroys the client (and its process).
    void ReleaseClient(CStreamerClientInterface* client);

    /// The running clients (each with a reference taken), for admission;
    /// login restricts them to one login when not null.
    std::vector<CStreamerClientInterface*> listClients(const std::wstring* login = nullptr);
    /// The table lock, held by admission across its reads.
    PMutex& tableLock() { return m_tableLock; }
    bool isShuttingDown() const { return m_shuttingDown; }
    /// How many streams the table holds.
    std::size_t streamCount();
    /// How many stops were asked for (the stop timers' callers).
    int stopRequests() const { return m_stopRequests; }
    /// The engine program whose left-over processes KillClients ends: the
    /// configured "KivStreamerClientPath".
    static std::string enginePath();
    /// The stream cache folder with its trailing '/'; empty when unusable.
    static std::wstring streamCacheFolder();

private:
    struct StopThreadOrder;
    static int stopThreadEntry(intptr_t order);
    int doStopStream(int id, const std::wstring& reason, int delayBefore, int delayAfter);
    int stopAfterDelay(int id, const std::wstring& reason, int delayBefore, int delayAfter);
    void stopThreadEnded();
    CStreamerClientInterface* findAndReference(int id);
    /// A leaving player's place in the medium, for the library to resume from.
    void savePlayPosition(int id, CStreamerClientInterface& stream);
    bool isPending(uint16_t port);

    CVekAtl* m_satellite;
    uint16_t m_firstReceiverPort{30001};
    uint16_t m_lastReceiverPort{30006};
    uint16_t m_rtspListenPort{954};
    std::atomic<uint32_t> m_positionAfterMs{kPositionAfterMs};
    PMutex m_tableLock{true};
    std::map<int, CStreamerClientInterface*> m_streams;
    PMutex m_portLock;
    std::map<uint32_t, bool> m_ports;
    PCondMutex m_closeSignal{false};
    /// Stop threads from their start to their end: counted before the
    /// thread exists, so that the destructor awaits one that has not run yet.
    std::mutex m_stopThreadsLock;
    std::condition_variable m_stopThreadsDone;
    int m_stopThreads = 0;
    /// Serialises whole starts, so two starts never reserve or reuse at once.
    PMutex m_startLock{true};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<int> m_stopRequests{0};
};
