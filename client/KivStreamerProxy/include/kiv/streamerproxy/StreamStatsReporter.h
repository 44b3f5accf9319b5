#pragma once
// The viewing statistics of one relayed stream: a thread that refreshes the
// web service's session for the profile's refresh address while the player
// watches and reports the watched time once the relay ends, and the record
// of the finished stream for the statistics service. Only https addresses
// of the configured web service are ever called.

#include "kiv/streamerproxy/CKivStatsInterface.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamStatsBook.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/RequestWorkers.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::streamerproxy {

/// The relay's transfer figures, read under its own lock.
struct StreamTransfer {
    int64_t bytesSent{0};
    int64_t totalSize{0}; ///< the encoder's Content-Length; 0 unknown, -1 none
};

/// What the relay tells its statistics once its stream runs.
struct StreamStatsSource {
    std::shared_ptr<ProfileInfo> profile;
    std::wstring mediumId;
    std::wstring token; ///< the medium part of the URL as the player sent it
    int32_t bitrateKbps{0};
    bool directStream{false};
    bool lanStream{false};
    bool fromDisk{false};
    bool audio{false};
    std::function<StreamTransfer()> transfer;
    /// The player side is finished.
    std::function<bool()> clientEnded;
    /// The manager stops.
    std::function<bool()> stopping;
};

class StreamStatsReporter {
public:
    /// The largest duration reported (seven days); longer ones go out as 0.
    static constexpr int32_t kMaxDuration = 604800;
    /// The longest wait for one refresh answer.
    static constexpr int kRefreshTimeoutMs = 30000;

    /// Where finished streams are recorded (the statistics service unless replaced).
    using StatsSink = std::function<int(const std::wstring& user, const std::wstring& mediumId, int64_t start,
                                        int64_t end, int64_t bytes, bool direct,
                                        std::shared_ptr<const StreamProfileSettings> profile)>;

    explicit StreamStatsReporter(StreamStatsSource source, StreamStatsBook& book = StreamStatsBook::shared(),
                                 StatsSink sink = &CKivStatsInterface::StreamInfo);
    /// Ends and joins the statistics thread.
    ~StreamStatsReporter();
    StreamStatsReporter(const StreamStatsReporter&) = delete;
    StreamStatsReporter& operator=(const StreamStatsReporter&) = delete;

    /// Threads kept waiting for the next stream's statistics at most.
    static constexpr std::size_t kMostWaitingThreads = 4;

    /// Runs the statistics thread, except for POST requests; false when the
    /// thread cannot be made.
    bool startStatsThread(bool post);
    /// Before startStatsThread: refreshes every seconds instead of
    /// refreshInterval(the session time-out), for a test of the periodic
    /// refresh that would otherwise wait a minute.
    void setRefreshInterval(int32_t seconds) { m_refreshIntervalSeconds = seconds; }
    /// The relay has ended: the thread makes its final report, and this
    /// returns once it has.
    void endStats();

    /// One refresh of the session with seconds watched: 0 done or skipped,
    /// 1 failed (the thread refreshes no more).
    int32_t refreshSession(const std::string& address, int32_t seconds);
    /// The stream is encoded at about real time.
    bool isRealTimeRate() const;
    /// Less than 80 % of a sized answer was delivered.
    bool isPartialDownload() const;
    /// Logs the finished stream and records it with the sink; the sink's result.
    int32_t logStreamStats(int64_t startTime, int64_t endTime, int64_t bytesSent);

    /// The statistics address: the refresh address and the stream's figures.
    std::string statsAddress() const;
    /// sessionTimeout − 180 s from 239 s on, else 59 s.
    static int32_t refreshInterval(int32_t sessionTimeout);
    /// An https address whose host (and port, 443 when absent) is the web
    /// service's host setting ("host" or "host:port"), without user info.
    static bool isServiceAddress(const std::string& url, const std::wstring& serviceHost);
    /// The web service's host setting ("portalserver" of the launcher).
    static std::wstring serviceHost();

private:
    static kiv::foundation::RequestWorkers& statsThreads();
    void statsThread();
    int32_t finalDuration(int64_t start, int64_t now) const;

    const StreamStatsSource m_source;
    const std::wstring m_refreshUrl;
    StreamStatsBook& m_book;
    const StatsSink m_sink;
    /// Set when the relay ends; the thread's waits end on it.
    PCondMutex m_endSignal{false};
    /// 0: refreshInterval of the session time-out.
    int32_t m_refreshIntervalSeconds{0};
    /// A refused address is warned about once.
    std::atomic<bool> m_warned{false};
    std::mutex m_threadLock;
    std::condition_variable m_threadEnded;
    /// The statistics job is queued or running.
    bool m_threadRuns{false};
};

/// The launcher's settings key that holds "portalserver".
extern const wchar_t* const kTrayIconKey;

} // namespace kiv::streamerproxy
